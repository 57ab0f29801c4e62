// What a message shows when it cannot be drawn: its text as plain text, so that one message
// the view cannot handle leaves the rest of the conversation, and the composer, usable.
import { nodeText } from '../../../agent/tree';
import { useTranslate } from '../../../i18n/useTranslate';
import { useNode } from '../hooks';

export function MessageFallback({ threadId, nodeId }: { threadId: string; nodeId: string }) {
  const t = useTranslate();
  const node = useNode(threadId, nodeId);
  if (!node) return null;
  return (
    <div className={`message ${node.role} message-fallback`} data-testid="message-fallback">
      <p className="muted message-fallback-note">{t('Ce message n’a pas pu être mis en forme ; voici son texte brut.')}</p>
      <p className="message-fallback-text">{nodeText(node)}</p>
    </div>
  );
}
