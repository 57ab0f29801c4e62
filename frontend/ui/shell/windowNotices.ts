// What the window shell tells the user about the page itself: that it was loaded again after
// its process stopped, and that it saves before the window closes. Both stay until the user
// dismisses them (or the window goes): they explain something that just happened to the app.
import type { Translate } from '../../i18n/translate';
import type { PageRecovery, Platform } from '../../platform/types';
import type { LayoutStore } from './layoutStore';

export function recoveryText(reason: PageRecovery, t: Translate): string {
  return reason === 'unresponsive'
    ? t('La fenêtre ne répondait plus, sans doute à cause d’un artefact : elle a été rechargée et le panneau latéral fermé. Vos conversations sont conservées.')
    : t('La page de l’application s’est arrêtée : elle a été rechargée. Vos conversations sont conservées.');
}

/** Shows the recovery notice, if any, and the saving notice whenever the host closes the window. */
export function followWindowNotices(platform: Pick<Platform, 'window'>, layout: LayoutStore, t: Translate): () => void {
  const reason = platform.window.takeRecovery();
  if (reason) layout.getState().toast(recoveryText(reason, t), 'error', { sticky: true });
  let shown: number | null = null;
  return platform.window.onSaving(() => {
    if (shown !== null && layout.getState().toasts.some((toast) => toast.id === shown)) return;
    shown = layout.getState().toast(t('Enregistrement avant fermeture…'), 'neutral', { sticky: true });
  });
}
