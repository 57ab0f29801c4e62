// The Thread's task list above the composer: progress, the task in hand, the items on demand.
import { ChevronRight, ListTodo } from 'lucide-react';
import { useState } from 'react';
import { useChat } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import { useIsRunning } from './hooks';
import { TodoItems } from './parts/ToolDetails';

export function TaskBar({ threadId }: { threadId: string }) {
  const t = useTranslate();
  const todos = useChat((s) => s.threads[threadId]?.todos);
  const running = useIsRunning(threadId);
  const [open, setOpen] = useState(false);
  if (!todos || todos.length === 0) return null;
  const done = todos.filter((x) => x.status === 'completed').length;
  if (done === todos.length && !running) return null;
  const current = todos.find((x) => x.status === 'in_progress');
  return (
    <div className="task-bar" data-testid="task-bar">
      <button type="button" className="task-head" aria-expanded={open} onClick={() => setOpen((o) => !o)} data-testid="task-toggle">
        <ListTodo size={14} aria-hidden="true" />
        <span>{t('Tâches {done}/{total}', { done, total: todos.length })}</span>
        {current && <span className="task-current">· {current.activeForm || current.content}</span>}
        <span className="task-progress" aria-hidden="true">
          <span style={{ width: `${(done / todos.length) * 100}%` }} />
        </span>
        <ChevronRight size={14} className={`chevron${open ? ' open' : ''}`} aria-hidden="true" />
      </button>
      {open && <TodoItems todos={todos} />}
    </div>
  );
}
