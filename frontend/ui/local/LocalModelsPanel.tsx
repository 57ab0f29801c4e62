// The local model server: setup, model browser and recommendation (settings tab and onboarding).
import { AlertTriangle, Download, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useServices } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import { errorText } from '../../platform/utils';
import type { InstallProgress, LocalServerStatus } from '../../platform/types';
import { safeOpen } from '../kit/safeOpen';
import { ModelBrowser } from './ModelBrowser';
import { installView, type SetupPhase } from './localView';
import './local.css';

export const DOWNLOAD_PAGE = 'https://ollama.com/download';
export const INSTALL_COMMAND = 'curl -fsSL https://ollama.com/install.sh | sh';

interface SetupState {
  phase: SetupPhase;
  status: LocalServerStatus | null;
  progress: InstallProgress | null;
  error: string | null;
}

/** The setup steps: check (status, then start when installed), and install on request. */
function useSetup() {
  const { platform, localModels, localServer } = useServices();
  const [state, setState] = useState<SetupState>({ phase: 'checking', status: null, progress: null, error: null });
  // Answers that arrive after the panel closed, or after a newer check began, are dropped.
  const run = useRef(0);
  useEffect(() => () => void (run.current += 1), []);
  const update = (id: number, patch: Partial<SetupState>) => {
    if (run.current === id) setState((s) => ({ ...s, ...patch }));
  };
  // A refresh after the server became ready never shows an error.
  const sync = () => localModels.syncLocalModels().catch(() => undefined);

  const check = useCallback(async () => {
    const id = ++run.current;
    update(id, { phase: 'checking', error: null });
    try {
      // through the shared status, so that the router learns what this screen finds
      const status = await localServer.refresh();
      update(id, { status });
      if (status.running) {
        await sync();
      } else if (status.installed) {
        update(id, { phase: 'starting' });
        const version = await platform.ollama.start();
        update(id, { status: { ...status, running: true, version } });
        await sync();
      } else {
        update(id, { phase: 'missing' });
        return;
      }
      update(id, { phase: 'ready' });
    } catch (e) {
      update(id, { phase: 'error', error: errorText(e) });
    }
  }, [platform, localModels, localServer]);

  const install = useCallback(async () => {
    const id = ++run.current;
    update(id, { phase: 'installing', error: null, progress: { phase: 'download', received: 0, total: 0, message: null } });
    try {
      const version = await platform.ollama.install((progress) => update(id, { progress }));
      void localServer.refresh().catch(() => undefined);
      await sync();
      update(id, { phase: 'ready', status: { installed: true, running: true, version, path: null, canAutoInstall: true } });
    } catch (e) {
      update(id, { phase: 'error', error: errorText(e) });
    }
  }, [platform, localModels, localServer]);

  useEffect(() => {
    void check();
  }, [check]);

  return { state, check, install };
}

/** The Linux release archive of the Ollama server weighs about this much (GPU libraries included). */
const OLLAMA_DOWNLOAD_GB = 2;

export function LocalModelsPanel({ variant = 'settings', onFinish }: { variant?: 'settings' | 'onboarding'; onFinish?: () => void }) {
  const t = useTranslate();
  const { platform } = useServices();
  const { state, check, install } = useSetup();
  const openDownloadPage = () => safeOpen((url) => platform.openExternal(url), DOWNLOAD_PAGE);

  if (state.phase === 'ready') return <ModelBrowser variant={variant} version={state.status?.version ?? null} onFinish={onFinish} />;

  let body;
  switch (state.phase) {
    case 'checking':
    case 'starting':
      body = (
        <>
          <h3 className="local-setup-title">{state.phase === 'checking' ? t('Recherche d’Ollama…') : t('Démarrage d’Ollama…')}</h3>
          <p className="local-setup-sub">{state.phase === 'checking' ? t('On vérifie si Ollama est déjà sur votre PC.') : t('Ollama est installé, on le lance pour vous.')}</p>
          <span className="spinner" role="progressbar" aria-label={t('Patientez…')} />
        </>
      );
      break;
    case 'missing':
      // A browser tab can neither find nor start a local server on the machine.
      body = platform.kind === 'web' ? (
        <>
          <h3 className="local-setup-title">{t('Modèles locaux dans l’application de bureau')}</h3>
          <p className="local-setup-sub" data-testid="local-desktop-only">
            {t('L’aperçu navigateur ne peut ni détecter ni démarrer Ollama. L’application de bureau le trouve, l’installe et le lance pour vous : 100 % hors ligne, gratuit et privé.')}
          </p>
        </>
      ) : (
        <>
          <h3 className="local-setup-title">{t('Ollama n’est pas installé')}</h3>
          <p className="local-setup-sub">{t('Ollama fait tourner les modèles directement sur votre PC : 100 % hors ligne, gratuit et privé.')}</p>
          {state.status?.canAutoInstall !== false ? (
            <>
              <p className="local-setup-sub" data-testid="local-install-note">
                {state.status?.installDir
                  ? t('Téléchargement d’environ {n} Go depuis ollama.com, installé dans {dir}.', { n: OLLAMA_DOWNLOAD_GB, dir: state.status.installDir })
                  : t('Téléchargement d’environ {n} Go depuis ollama.com.', { n: OLLAMA_DOWNLOAD_GB })}
              </p>
              <button type="button" className="button primary" onClick={() => void install()} data-testid="local-install">
                <Download size={16} aria-hidden="true" />
                {t('Installer Ollama automatiquement')}
              </button>
            </>
          ) : (
            <>
              <code className="local-command" data-testid="local-command" tabIndex={0}>
                {INSTALL_COMMAND}
              </code>
              <button type="button" className="button" onClick={openDownloadPage} data-testid="local-download-page">
                {t('Ouvrir la page de téléchargement')}
              </button>
            </>
          )}
          <button type="button" className="button ghost small" onClick={() => void check()} data-testid="local-recheck">
            <RefreshCw size={14} aria-hidden="true" />
            {t('Revérifier')}
          </button>
        </>
      );
      break;
    case 'installing': {
      const view = installView(state.progress, t);
      body = (
        <>
          <h3 className="local-setup-title">{view.title}</h3>
          {view.subtitle && <p className="local-setup-sub">{view.subtitle}</p>}
          <ProgressBar percent={view.percent} label={view.title} testId="local-install-progress" />
          {view.amount && (
            <p className="local-setup-amount" data-testid="local-install-amount">
              <span>{view.amount}</span>
              <span>{`${Math.round(view.percent ?? 0)} %`}</span>
            </p>
          )}
        </>
      );
      break;
    }
    case 'error':
      body = (
        <>
          <AlertTriangle size={28} className="local-setup-icon err" aria-hidden="true" />
          <h3 className="local-setup-title">{t('Un problème est survenu')}</h3>
          <p className="error-text local-setup-error" role="alert" data-testid="local-error">
            {state.error}
          </p>
          <div className="local-setup-actions">
            <button type="button" className="button primary" onClick={() => void check()} data-testid="local-retry">
              {t('Réessayer')}
            </button>
            <button type="button" className="button" onClick={openDownloadPage} data-testid="local-manual">
              {t('Installer manuellement')}
            </button>
          </div>
        </>
      );
      break;
  }
  return (
    <div className="local-setup" data-testid="local-setup" data-phase={state.phase} aria-live="polite">
      {body}
    </div>
  );
}

/** A bar filled to `percent`, or an endless sweep when the amount is unknown. */
export function ProgressBar({ percent, label, testId }: { percent: number | null; label: string; testId?: string }) {
  const value = percent === null ? undefined : Math.round(percent);
  return (
    <div
      className={`local-bar${percent === null ? ' sweep' : ''}`}
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={value}
      data-testid={testId}
    >
      <span style={percent === null ? undefined : { width: `${percent}%` }} />
    </div>
  );
}
