// Places where the chat view and the router dashboard plug in.
import { useChat } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';

export function ChatPlaceholder({ threadId }: { threadId: string }) {
  const t = useTranslate();
  const summary = useChat((s) => s.summaries[threadId]);
  return (
    <div className="placeholder" data-testid="chat-placeholder">
      <h2>{summary?.title}</h2>
      <p>{t('La conversation s’affichera ici.')}</p>
    </div>
  );
}

export function RouterPlaceholder() {
  const t = useTranslate();
  return (
    <div className="placeholder" data-testid="router-placeholder">
      <p>{t('Le tableau de bord du routeur s’affichera ici.')}</p>
    </div>
  );
}
