import { Ellipsis, LoaderCircle, Star } from 'lucide-react';
import { useStore } from 'zustand';
import type { ThreadSummary } from '../../agent/chatStore';
import { useServices } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import { formatAgo } from '../../platform/utils';
import { IconButton } from '../kit/IconButton';
import { shownTitle } from '../threadTitle';
import { Menu } from '../kit/Menu';
import { InlineRename } from './InlineRename';

export interface ThreadRowProps {
  thread: ThreadSummary;
  nested: boolean;
  active: boolean;
  focused: boolean;
  editing: boolean;
  onEdit(editing: boolean): void;
  onDelete(): void;
  onFocusRow(): void;
}

export function ThreadRow({ thread, nested, active, focused, editing, onEdit, onDelete, onFocusRow }: ThreadRowProps) {
  const t = useTranslate();
  const { chat, layout, runs } = useServices();
  const running = useStore(runs, (s) => thread.id in s.running);
  const title = shownTitle(thread.title, t);
  const open = () => {
    layout.getState().setView('chat');
    chat.getState().setActiveThread(thread.id);
  };
  return (
    <div
      role="treeitem"
      aria-selected={active}
      aria-level={nested ? 2 : 1}
      tabIndex={focused ? 0 : -1}
      data-testid="thread-row"
      data-thread-id={thread.id}
      className={`row thread-row${nested ? ' nested' : ''}${active ? ' active' : ''}`}
      title={`${title} · ${formatAgo(thread.updatedAt)}`}
      onClick={open}
      onFocus={onFocusRow}
      onKeyDown={(e) => {
        if (editing || e.target !== e.currentTarget) return;
        if (e.key === 'Enter') open();
        else if (e.key === 'F2') onEdit(true);
        else if (e.key === 'Delete') onDelete();
        else return;
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      <span className="row-icon">
        {running ? <LoaderCircle size={14} className="spin" aria-label={t('En cours')} /> : thread.starred ? <Star size={14} className="star" aria-label={t('Favori')} /> : null}
      </span>
      {editing ? (
        <InlineRename
          initial={title}
          label={t('Renommer')}
          onDone={(name) => {
            // Saving the title as shown is no rename: the Thread keeps its automatic naming.
            if (name !== null && name !== title) chat.getState().renameThread(thread.id, name);
            onEdit(false);
          }}
        />
      ) : (
        <span className="row-title">{title}</span>
      )}
      {!editing && (
        <span className="row-actions" onClick={(e) => e.stopPropagation()}>
          <Menu
            align="end"
            trigger={
              <IconButton label={t('Options')} tabIndex={-1} data-testid="thread-options">
                <Ellipsis size={16} />
              </IconButton>
            }
            entries={[
              { label: thread.starred ? t('Retirer des favoris') : t('Ajouter aux favoris'), onSelect: () => chat.getState().toggleStar(thread.id) },
              { label: t('Renommer'), testId: 'thread-rename', onSelect: () => setTimeout(() => onEdit(true), 0) },
              'separator',
              { label: t('Supprimer'), danger: true, testId: 'thread-delete', onSelect: onDelete },
            ]}
          />
        </span>
      )}
    </div>
  );
}
