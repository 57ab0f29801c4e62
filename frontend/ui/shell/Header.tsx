import { Download, Layers, PanelLeftOpen, Settings, SquarePen } from 'lucide-react';
import type { ReactNode } from 'react';
import { useChat, useLayout, useServices } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import { errorText, modifierLabel } from '../../platform/utils';
import { EXPORT_TYPE, exportFileName, exportMarkdown } from '../chat/exportMarkdown';
import { IconButton } from '../kit/IconButton';
import { ModelPicker } from '../router/ModelPicker';
import { newConversation } from '../sidebar/workspace';
import { shownTitle } from '../threadTitle';
import { dragWindow, WindowButtons } from '../TitleBar';
import { toggleTarget } from './artifactToggle';
import { saveExport } from './exportFile';
import { MascotFigure, useActiveRunState } from './MascotFigure';

/** A header button whose label gives way to its icon when the header is narrow; the name stays. */
function LabelButton({ label, icon, onClick, testId }: { label: string; icon: ReactNode; onClick(): void; testId: string }) {
  return (
    <button type="button" className="button ghost header-button" aria-label={label} title={label} onClick={onClick} data-testid={testId}>
      {icon}
      <span className="header-label" aria-hidden="true">
        {label}
      </span>
    </button>
  );
}

/** The Thread's artifacts: "Artefacts · {n}" opens the newest in the side panel, or closes it. */
function ArtifactToggle({ threadId }: { threadId: string }) {
  const t = useTranslate();
  const { chat, layout } = useServices();
  const count = useChat((s) => Object.keys(s.threads[threadId]?.artifacts ?? {}).length);
  const right = useLayout((s) => s.right);
  const pressed = useChat((s) => right?.kind === 'artifact' && Boolean(s.threads[threadId]?.artifacts[right.id]));
  if (count === 0) return null;
  const toggle = () => {
    const artifacts = chat.getState().threads[threadId]?.artifacts ?? {};
    layout.getState().openRight(toggleTarget(artifacts, layout.getState().right));
  };
  const label = t('Artefacts · {n}', { n: String(count) });
  // Narrow, the count stands for the label.
  return (
    <button
      type="button"
      className={`button ghost header-button header-artifacts${pressed ? ' on' : ''}`}
      aria-label={label}
      title={label}
      aria-pressed={pressed}
      onClick={toggle}
      data-testid="artifacts-toggle"
    >
      <Layers size={16} aria-hidden="true" />
      <span className="header-label" aria-hidden="true">
        {label}
      </span>
      <span className="header-count" aria-hidden="true">
        {count}
      </span>
    </button>
  );
}

/** The main panel's header: the window's drag region, its view title and the window buttons. */
export function Header() {
  const t = useTranslate();
  const services = useServices();
  const { layout, platform } = services;
  const sidebarOpen = useLayout((s) => s.sidebarOpen);
  const view = useLayout((s) => s.view);
  const activeThreadId = useChat((s) => s.activeThreadId);
  const mascotState = useActiveRunState();
  const title = useChat((s) => (s.activeThreadId ? s.summaries[s.activeThreadId]?.title : undefined));
  const canExport = useChat((s) => (s.activeThreadId ? (s.summaries[s.activeThreadId]?.messages ?? 0) > 0 : false));
  const exportThread = async () => {
    const s = services.chat.getState();
    const thread = s.activeThreadId ? s.threads[s.activeThreadId] : undefined;
    if (!thread) return;
    const toast = layout.getState().toast;
    try {
      const saved = await saveExport(platform, exportFileName(thread.title), exportMarkdown(thread), EXPORT_TYPE);
      if (saved.kind === 'browser') toast(t('{name} est dans les téléchargements du navigateur.', { name: saved.name }), 'ok');
      else toast(t('Exporté dans {path}', { path: saved.path }), 'ok', { action: { label: t('Ouvrir le dossier'), run: () => void platform.system.open(saved.folder).catch((e: unknown) => toast(errorText(e), 'error')) } });
    } catch (error) {
      toast(t('Export impossible : {message}', { message: errorText(error) }), 'error');
    }
  };
  return (
    <header className="header drag-region" data-testid="titlebar" onMouseDown={(e) => dragWindow(e, platform.window)}>
      {!sidebarOpen && (
        <div className="header-group">
          <IconButton label={t('Afficher la barre latérale')} shortcut={`${modifierLabel} B`} onClick={() => layout.getState().toggleSidebar()} data-testid="show-sidebar">
            <PanelLeftOpen size={20} />
          </IconButton>
          <IconButton label={t('Nouvelle conversation')} shortcut={`${modifierLabel} N`} onClick={() => newConversation(services)}>
            <SquarePen size={20} />
          </IconButton>
        </div>
      )}
      <div className="header-title">
        {view === 'router' ? (
          <h1>{t('Routeur d’API')}</h1>
        ) : (
          <>
            <MascotFigure size={28} state={mascotState} />
            <span className="header-thread" data-testid="header-thread">{title === undefined ? 'Skerrow' : shownTitle(title, t)}</span>
            {activeThreadId && <ModelPicker threadId={activeThreadId} />}
          </>
        )}
      </div>
      <div className="header-drag" />
      <div className="header-group">
        {view === 'chat' && activeThreadId && <ArtifactToggle threadId={activeThreadId} />}
        <LabelButton label={t('Paramètres')} icon={<Settings size={16} aria-hidden="true" />} onClick={() => layout.getState().openSettings()} testId="header-settings" />
        {view === 'chat' && canExport && (
          <LabelButton label={t('Exporter')} icon={<Download size={16} aria-hidden="true" />} onClick={() => void exportThread()} testId="export-thread" />
        )}
      </div>
      <WindowButtons />
    </header>
  );
}
