// Places where the chat view, the router dashboard and the settings dialog plug in.
import { useChat, useLayout, useServices } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import { Composer } from '../composer/Composer';
import { Dialog } from '../kit/Dialog';

export function ChatPlaceholder({ threadId }: { threadId: string }) {
  const t = useTranslate();
  const summary = useChat((s) => s.summaries[threadId]);
  return (
    <div className="placeholder" data-testid="chat-placeholder">
      <h2>{summary?.title}</h2>
      <p>{t('La conversation s’affichera ici.')}</p>
      <Composer threadId={threadId} />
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

export function SettingsPlaceholder() {
  const t = useTranslate();
  const { layout } = useServices();
  const open = useLayout((s) => s.settingsOpen);
  return (
    <Dialog open={open} onOpenChange={(o) => !o && layout.getState().closeSettings()} title={t('Paramètres')} testId="settings-dialog">
      <p className="muted">{t('Les réglages s’afficheront ici.')}</p>
    </Dialog>
  );
}
