// Where the browser preview keeps API keys: in memory until the page reloads, unless the user
// asks to keep them, encrypted, in this browser.
import { ShieldAlert } from 'lucide-react';
import { useState } from 'react';
import { useServices } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import { errorText } from '../../platform/utils';
import { Toggle } from '../kit/Toggle';

export function BrowserKeysNotice() {
  const t = useTranslate();
  const { platform } = useServices();
  const keep = platform.secrets.keep;
  const [kept, setKept] = useState(() => keep?.enabled() ?? false);
  const [problem, setProblem] = useState<string | null>(null);
  const change = async (next: boolean) => {
    try {
      await keep?.set(next);
      setKept(next);
      setProblem(null);
    } catch (error) {
      setProblem(errorText(error));
    }
  };
  return (
    <div className="notice warn browser-keys" data-testid="keys-note">
      <ShieldAlert size={16} aria-hidden="true" />
      <div className="browser-keys-body">
        <p>
          {kept
            ? t('Aperçu navigateur : les clés API sont gardées dans ce navigateur, chiffrées.')
            : t('Aperçu navigateur : les clés API restent en mémoire et sont oubliées au rechargement de la page.')}{' '}
          {t('L’application de bureau les chiffre dans le trousseau du système (Windows Credential Manager, Keychain, Secret Service).')}
        </p>
        {keep && (
          <div className="setting-row">
            <span className="setting-label">{t('Garder les clés entre deux visites (chiffrées dans ce navigateur)')}</span>
            <Toggle checked={kept} label={t('Garder les clés entre deux visites (chiffrées dans ce navigateur)')} onChange={(next) => void change(next)} testId="keys-keep" />
          </div>
        )}
        {problem && (
          <p className="error-text" role="alert">
            {problem}
          </p>
        )}
      </div>
    </div>
  );
}
