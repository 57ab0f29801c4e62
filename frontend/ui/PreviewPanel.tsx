import { useState } from 'react';
import { useChat, useServices } from '../app/ServicesProvider';
import { useTranslate } from '../i18n/useTranslate';
import { errorText } from '../platform/utils';
import { DEMO_ROOT } from '../platform/webfs/demoProject';

// What the browser preview offers until the sidebar and settings take these over: the demo
// project, the choice to keep keys across reloads, and a desktop-only action that says so.
export function PreviewPanel() {
  const t = useTranslate();
  const { platform, chat } = useServices();
  const projects = useChat((s) => s.projects);
  const open = Object.values(projects).filter((p) => !p.closed);
  const hasDemo = open.some((p) => p.root.startsWith('demo://'));
  const granted = open.filter((p) => p.root.startsWith('web://'));
  const keep = platform.secrets.keep;
  const [kept, setKept] = useState(() => keep?.enabled() ?? false);
  const [problem, setProblem] = useState<string | null>(null);

  const toggleKeep = async (next: boolean) => {
    try {
      await keep?.set(next);
      setKept(next);
      setProblem(null);
    } catch (error) {
      setProblem(errorText(error));
    }
  };
  // The browser asks for a folder's access only during a user's click.
  const grantAgain = async (root: string) => {
    try {
      const ok = (await platform.fs.grantAgain?.(root)) ?? false;
      setProblem(ok ? null : t('Accès refusé : {root}', { root }));
    } catch (error) {
      setProblem(errorText(error));
    }
  };
  const startOllama = async () => {
    try {
      await platform.ollama.start();
    } catch (error) {
      setProblem(errorText(error));
    }
  };

  return (
    <section className="preview" data-testid="preview-panel">
      <p className="preview-badge">{t('Aperçu navigateur — le terminal et MCP stdio nécessitent l’application de bureau.')}</p>
      {!hasDemo && (
        <button type="button" onClick={() => chat.getState().createProject('tolva-demo', DEMO_ROOT)}>
          {t('Ouvrir le projet de démo')}
        </button>
      )}
      {hasDemo && <p data-testid="demo-open">{t('Projet de démo ouvert')}</p>}
      {granted.map((p) => (
        <button key={p.id} type="button" onClick={() => void grantAgain(p.root)}>
          {t('Autoriser l’accès : {name}', { name: p.name })}
        </button>
      ))}
      <p className="preview-keys" data-testid="keys-note">
        {kept
          ? t('Aperçu navigateur : les clés API sont gardées dans ce navigateur, chiffrées.')
          : t('Aperçu navigateur : les clés API restent en mémoire et sont oubliées au rechargement de la page.')}
      </p>
      <label>
        <input type="checkbox" checked={kept} onChange={(e) => void toggleKeep(e.target.checked)} />
        {t('Garder les clés entre deux visites (chiffrées dans ce navigateur)')}
      </label>
      <button type="button" onClick={() => void startOllama()}>
        {t('Démarrer Ollama')}
      </button>
      {problem && (
        <p className="preview-problem" role="alert">
          {problem}
        </p>
      )}
    </section>
  );
}
