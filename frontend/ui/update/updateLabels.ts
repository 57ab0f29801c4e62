// What the settings' update button shows in each phase (no React: tested as plain data).
import type { UpdaterState } from './updater';

type Translate = (text: string, values?: Record<string, string | number>) => string;

export interface UpdateButtonView {
  label: string;
  accent: boolean;
  disabled: boolean;
  action: 'check' | 'install' | null;
  /** The failure's text, as the button's tooltip. */
  tooltip: string | null;
}

export function updateButtonView(s: Pick<UpdaterState, 'phase' | 'version' | 'progress' | 'error'>, t: Translate): UpdateButtonView {
  const plain = { accent: false, disabled: false, tooltip: null };
  switch (s.phase) {
    case 'ready':
      return { ...plain, label: t('Redémarrer pour passer à {v}', { v: s.version ?? '' }), accent: true, action: 'install' };
    case 'installing':
      return { ...plain, label: t('Installation…'), accent: true, disabled: true, action: null };
    case 'checking':
      return { ...plain, label: t('Recherche…'), disabled: true, action: null };
    case 'downloading':
      return { ...plain, label: t('Téléchargement {p} %', { p: Math.round(s.progress * 100) }), disabled: true, action: null };
    case 'uptodate':
      return { ...plain, label: t('À jour ✓ · Vérifier'), action: 'check' };
    case 'unconfigured':
      return { ...plain, label: t('Mises à jour non configurées dans cette version'), disabled: true, action: null };
    case 'error':
      return { ...plain, label: t('Échec · Réessayer'), action: 'check', tooltip: s.error };
    default:
      return { ...plain, label: t('Rechercher une mise à jour'), action: 'check' };
  }
}
