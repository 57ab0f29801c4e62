import { Download, PanelLeftOpen, Settings, SquarePen } from 'lucide-react';
import { useChat, useLayout, useServices } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import { downloadText, modifierLabel } from '../../platform/utils';
import { EXPORT_TYPE, exportFileName, exportMarkdown } from '../chat/exportMarkdown';
import { IconButton } from '../kit/IconButton';
import { ModelPicker } from '../router/ModelPicker';
import { newConversation } from '../sidebar/workspace';
import { shownTitle } from '../threadTitle';
import { dragWindow, WindowButtons } from '../TitleBar';
import { MascotFigure, useActiveRunState } from './MascotFigure';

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
  const exportThread = () => {
    const s = services.chat.getState();
    const thread = s.activeThreadId ? s.threads[s.activeThreadId] : undefined;
    if (thread) downloadText(exportFileName(thread.title), exportMarkdown(thread), EXPORT_TYPE);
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
        {view === 'chat' && canExport && (
          <button type="button" className="button ghost" onClick={exportThread} data-testid="export-thread">
            <Download size={16} aria-hidden="true" />
            <span>{t('Exporter')}</span>
          </button>
        )}
        <button type="button" className="button ghost" onClick={() => layout.getState().openSettings()} data-testid="header-settings">
          <Settings size={16} aria-hidden="true" />
          <span>{t('Paramètres')}</span>
        </button>
      </div>
      <WindowButtons />
    </header>
  );
}
