import { AnimatePresence, m } from 'motion/react';
import { useEffect, useState } from 'react';
import { useChat, useLayout, useServices, useSettingsValue } from '../../app/ServicesProvider';
import { setCurrentLanguage, translate } from '../../i18n/translate';
import { useTranslate } from '../../i18n/useTranslate';
import { Sidebar } from '../sidebar/Sidebar';
import { needsOnboarding } from '../sidebar/onboarding/steps';
import { newConversation } from '../sidebar/workspace';
import { loadMarkdown } from '../chat/markdown/MarkdownView';
import { ThreadView } from '../chat/ThreadView';
import { followComposition } from '../chat/cards/cardFocus';
import { DropOverlay } from '../composer/DropOverlay';
import { Header } from './Header';
import { afterPaint, MountOnce, onboarding, palette, preloadViews, routerView, settingsDialog } from './lazyViews';
import { MascotFigure } from './MascotFigure';
import { PanelBoundary } from './PanelBoundary';
import { listenShortcuts } from './shortcuts';
import { SidePanel } from './SidePanel';
import { ensureActiveThread } from './startup';
import { Toasts } from './Toasts';
import { followWindowIcon } from './windowIcon';
import { followWindowNotices } from './windowNotices';

const EASE = [0.32, 0.72, 0, 1] as const;

/** The side panel's target when it may show: chat view, an active Thread, a file or one of its artifacts. */
function useShownRight() {
  const right = useLayout((s) => s.right);
  const view = useLayout((s) => s.view);
  const artifactExists = useChat((s) => {
    if (right?.kind !== 'artifact' || !s.activeThreadId) return false;
    return Boolean(s.threads[s.activeThreadId]?.artifacts[right.id]);
  });
  const hasThread = useChat((s) => s.activeThreadId !== null);
  if (view !== 'chat' || !hasThread || !right) return null;
  return right.kind === 'file' || artifactExists ? right : null;
}

export function AppShell() {
  const services = useServices();
  const { chat, layout, settings, agent, runs } = services;
  const t = useTranslate();
  const hydrated = useChat((s) => s.hydrated);
  const activeThreadId = useChat((s) => s.activeThreadId);
  const language = useSettingsValue((s) => s.language);
  const onboarded = useSettingsValue((s) => s.onboarded);
  const sidebarOpen = useLayout((s) => s.sidebarOpen);
  const view = useLayout((s) => s.view);
  const settingsOpen = useLayout((s) => s.settingsOpen);
  const paletteOpen = useLayout((s) => s.paletteOpen);
  const right = useShownRight();
  const [ready, setReady] = useState(false);

  setCurrentLanguage(language);

  useEffect(
    () =>
      listenShortcuts({
        chat,
        layout,
        newThread: () => newConversation(services),
        stop: (id) => agent.stop(id),
        isRunning: (id) => id in runs.getState().running,
      }),
    [services, chat, layout, agent, runs],
  );

  // The Markdown renderer right after the first frame (the waiting mascot), while the conversations
  // load, so that the stored Thread is drawn as Markdown when it shows.
  useEffect(() => afterPaint(() => void loadMarkdown().catch(() => undefined)), []);

  useEffect(() => followWindowIcon(settings, services.platform.window), [settings, services.platform]);
  useEffect(() => followWindowNotices(services.platform, layout, translate), [services.platform, layout]);
  useEffect(() => followComposition(document), []);
  useEffect(() => services.updater.scheduleUpdateChecks(), [services.updater]);

  useEffect(() => {
    let live = true;
    void settings
      .getState()
      .loadKeySecrets()
      .finally(() => live && setReady(true));
    void settings.getState().loadMcpSecrets().catch(() => undefined);
    return () => {
      live = false;
    };
  }, [settings]);

  useEffect(() => {
    if (hydrated) ensureActiveThread(chat);
  }, [hydrated, activeThreadId, chat]);

  const shown = hydrated && ready;
  useEffect(() => (shown ? preloadViews() : undefined), [shown]);

  if (!shown) {
    return (
      <div className="waiting" data-testid="waiting">
        <MascotFigure size={72} mood="waiting" />
      </div>
    );
  }

  return (
    <m.div className="shell" data-testid="app-shell" initial={{ opacity: 0 }} animate={{ opacity: 1, transition: { duration: 0.35 } }}>
      <AnimatePresence initial={false}>
        {sidebarOpen && (
          <m.div
            key="sidebar"
            className="sidebar-slot"
            initial={{ width: 0, opacity: 0 }}
            animate={{ width: 276, opacity: 1 }}
            exit={{ width: 0, opacity: 0 }}
            transition={{ type: 'spring', stiffness: 420, damping: 40 }}
          >
            <Sidebar />
          </m.div>
        )}
      </AnimatePresence>
      <div className={`main-area${sidebarOpen ? ' with-sidebar' : ''}`}>
        <main className="panel" aria-label={t('Conversation')}>
          <Header />
          <div className="panel-content">
            {/* A new view rises and fades in; keyed so that each switch replays it. Not per Thread: the
                window paints without a GPU, and fading the whole view repaints it each frame. */}
            <m.div
              key={view === 'router' ? 'router' : 'chat'}
              className="view"
              initial={{ opacity: 0, y: 6 }}
              animate={{ opacity: 1, y: 0, transition: { duration: 0.2, ease: EASE } }}
            >
              <PanelBoundary resetKey={view === 'router' ? view : activeThreadId}>
                {view === 'router' ? <routerView.View /> : activeThreadId ? <ThreadView key={activeThreadId} threadId={activeThreadId} /> : null}
              </PanelBoundary>
            </m.div>
            {right && (
              <PanelBoundary resetKey={JSON.stringify(right)}>
                <SidePanel target={right} />
              </PanelBoundary>
            )}
          </div>
        </main>
      </div>
      <MountOnce when={paletteOpen}>
        <palette.View />
      </MountOnce>
      {needsOnboarding(onboarded, language) && <onboarding.View />}
      <MountOnce when={settingsOpen}>
        <settingsDialog.View />
      </MountOnce>
      <DropOverlay />
      <Toasts />
    </m.div>
  );
}
