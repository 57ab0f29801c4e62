// A message of the user: attachments, the bubble (with its command chip), and its actions.
import { FileText, Pencil } from 'lucide-react';
import { memo, useState } from 'react';
import { useServices } from '../../../app/ServicesProvider';
import type { UserNode } from '../../../agent/types';
import { useTranslate } from '../../../i18n/useTranslate';
import { IconButton } from '../../kit/IconButton';
import { useIsRunning, useNode } from '../hooks';
import { isDataImage } from '../parts/ToolDetails';
import { BranchSwitcher } from './BranchSwitcher';
import { CopyButton } from './CopyButton';
import { userBubble } from './userDisplay';
import { visibleText } from '../../../platform/visibleText';

export const UserMessageView = memo(function UserMessageView({ threadId, nodeId }: { threadId: string; nodeId: string }) {
  const node = useNode(threadId, nodeId);
  if (node?.role !== 'user') return null;
  return <UserBody threadId={threadId} node={node} />;
});

function UserBody({ threadId, node }: { threadId: string; node: UserNode }) {
  const t = useTranslate();
  const { agent } = useServices();
  const running = useIsRunning(threadId);
  const [editing, setEditing] = useState(false);
  const images = node.attachments.filter((a) => a.kind === 'image' && a.dataUrl && isDataImage(a.dataUrl));
  const files = node.attachments.filter((a) => a.kind !== 'image');
  const bubble = userBubble(node);
  return (
    <article className="message user" data-testid="user-message" data-node-id={node.id}>
      {(images.length > 0 || files.length > 0) && (
        <div className="user-attachments">
          {images.map((a) => (
            <img key={a.id} src={a.dataUrl} alt={visibleText(a.name)} title={visibleText(a.name)} className="attachment-thumb" />
          ))}
          {files.map((a) => (
            <span key={a.id} className="attachment-chip" title={visibleText(a.name)}>
              <FileText size={12} aria-hidden="true" />
              {visibleText(a.name)}
            </span>
          ))}
        </div>
      )}
      {editing ? (
        <EditBox
          initial={node.text}
          onClose={() => setEditing(false)}
          onSend={(text) => {
            setEditing(false);
            void agent.editAndResend(threadId, node.id, text);
          }}
        />
      ) : (
        <div className="bubble" data-testid="user-bubble">
          {bubble.chip && <span className="command-chip">{bubble.chip}</span>}
          {bubble.text && <span className="bubble-text">{bubble.text}</span>}
        </div>
      )}
      {!editing && (
        <div className="message-actions user-actions">
          <BranchSwitcher threadId={threadId} nodeId={node.id} />
          {!running && (
            <IconButton label={t('Modifier')} onClick={() => setEditing(true)} data-testid="edit-message">
              <Pencil size={14} />
            </IconButton>
          )}
          <CopyButton text={() => node.text} testId="copy-message" />
        </div>
      )}
    </article>
  );
}

function EditBox({ initial, onClose, onSend }: { initial: string; onClose(): void; onSend(text: string): void }) {
  const t = useTranslate();
  const [text, setText] = useState(initial);
  const send = () => {
    if (!text.trim() || text === initial) onClose();
    else onSend(text);
  };
  return (
    <div className="edit-box">
      <textarea
        className="edit-text"
        value={text}
        autoFocus
        aria-label={t('Modifier')}
        data-testid="edit-text"
        rows={Math.min(12, Math.max(2, text.split('\n').length))}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
            e.preventDefault();
            send();
          } else if (e.key === 'Escape') {
            e.preventDefault();
            onClose();
          }
        }}
      />
      <div className="edit-actions">
        <button type="button" className="button ghost" onClick={onClose} data-testid="edit-cancel">
          {t('Annuler')}
        </button>
        <button type="button" className="button primary" onClick={send} data-testid="edit-send">
          {t('Envoyer')}
        </button>
      </div>
    </div>
  );
}
