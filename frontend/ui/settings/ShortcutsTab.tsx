// The keyboard shortcuts, as a list of actions and key caps.
import { useTranslate } from '../../i18n/useTranslate';
import { modifierLabel } from '../../platform/utils';
import { TabHeading } from './TabHeading';

const MOD = 'mod';

/** Actions and their keys; "mod" stands for Ctrl (⌘ on Apple systems); keys in quotes are translated. */
export const SHORTCUTS: readonly { action: string; keys: readonly string[] }[] = [
  { action: 'Palette de commandes', keys: [MOD, 'K'] },
  { action: 'Nouvelle conversation', keys: [MOD, 'N'] },
  { action: 'Conversation suivante', keys: [MOD, 'Tab'] },
  { action: 'Conversation précédente', keys: [MOD, 'Shift', 'Tab'] },
  { action: 'Afficher / masquer la barre latérale', keys: [MOD, 'B'] },
  { action: 'Paramètres', keys: [MOD, ','] },
  { action: 'Routeur d’API', keys: [MOD, 'Shift', 'R'] },
  { action: 'Changer de mode de permission', keys: ['Shift', 'Tab'] },
  { action: 'Arrêter l’agent', keys: ['Échap'] },
  { action: 'Nouvelle ligne', keys: ['Shift', 'Entrée'] },
  { action: 'Commandes', keys: ['/'] },
  { action: 'Mentionner un fichier', keys: ['@'] },
  { action: 'Mémoriser une note', keys: ['#'] },
];

const TRANSLATED_KEYS = new Set(['Échap', 'Entrée']);

export function ShortcutsTab() {
  const t = useTranslate();
  const cap = (key: string) => (key === MOD ? modifierLabel : TRANSLATED_KEYS.has(key) ? t(key) : key);
  return (
    <>
      <TabHeading title={t('Raccourcis')} description={t('Tout est accessible au clavier.')} />
      <dl className="shortcut-list">
        {SHORTCUTS.map((s) => (
          <div key={s.action} className="shortcut-row">
            <dt>{t(s.action)}</dt>
            <dd>
              {s.keys.map((k) => (
                <kbd key={k}>{cap(k)}</kbd>
              ))}
            </dd>
          </div>
        ))}
      </dl>
    </>
  );
}
