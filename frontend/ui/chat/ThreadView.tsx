// The active Thread: its messages, task bar and composer, or the start screen when it is empty.
import { useChat } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import { Composer } from '../composer/Composer';
import './chat.css';
import { EmptyState } from './EmptyState';
import { visibleBranch } from './hooks';
import { MessageList } from './MessageList';
import { TaskBar } from './TaskBar';

export function ThreadView({ threadId }: { threadId: string }) {
  const t = useTranslate();
  // A stored Thread whose messages are still being read shows nothing rather than the start screen.
  const shown = useChat((s) => {
    const thread = s.threads[threadId];
    if (!thread) return (s.summaries[threadId]?.messages ?? 0) > 0 ? 'loading' : 'empty';
    return visibleBranch(thread).length === 0 ? 'empty' : 'list';
  });
  if (shown === 'loading') return <div className="thread-view" data-testid="thread-view" />;
  if (shown === 'empty') {
    return (
      <div className="thread-view" data-testid="thread-view">
        <EmptyState threadId={threadId} />
      </div>
    );
  }
  return (
    <div className="thread-view" data-testid="thread-view">
      <MessageList threadId={threadId} />
      <div className="thread-bottom">
        <TaskBar threadId={threadId} />
        <Composer threadId={threadId} />
        <p className="disclaimer">{t('Skerrow peut se tromper. Vérifiez les actions importantes.')}</p>
      </div>
    </div>
  );
}
