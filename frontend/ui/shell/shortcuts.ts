// The window's keyboard shortcuts: which combination means what, and the listener.
import type { ChatStore } from '../../agent/chatStore';
import type { LayoutStore } from './layoutStore';

export type ShortcutAction = 'palette' | 'newThread' | 'sidebar' | 'settings' | 'routerView' | 'nextThread' | 'previousThread' | 'stop';

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  isComposing?: boolean;
  keyCode?: number;
  defaultPrevented?: boolean;
}

export const isApple = typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform ?? '');

export function shortcutFor(e: KeyLike, apple = isApple): ShortcutAction | null {
  if (e.key === 'Escape') {
    const noModifier = !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey;
    // A composition (IME) or an overlay had it first.
    if (!noModifier || e.isComposing || e.keyCode === 229 || e.defaultPrevented) return null;
    return 'stop';
  }
  const modifier = apple ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
  if (!modifier || e.altKey) return null;
  if (e.key === 'Tab') return e.shiftKey ? 'previousThread' : 'nextThread';
  const key = e.key.toLowerCase();
  if (e.shiftKey) return key === 'r' ? 'routerView' : null;
  switch (key) {
    case 'k':
      return 'palette';
    case 'n':
      return 'newThread';
    case 'b':
      return 'sidebar';
    case ',':
      return 'settings';
    default:
      return null;
  }
}

/** The Thread after (or before) the active one in the order of most recent update, wrapping round. */
export function neighbourThread(chat: ChatStore, delta: 1 | -1): string | null {
  const s = chat.getState();
  const ordered = Object.values(s.summaries).sort((a, b) => b.updatedAt - a.updatedAt);
  if (ordered.length < 2) return null;
  const at = ordered.findIndex((t) => t.id === s.activeThreadId);
  const next = at < 0 ? 0 : (at + delta + ordered.length) % ordered.length;
  return ordered[next]!.id;
}

/** An overlay (dialog, menu, palette) that Escape belongs to is open. */
export function overlayOpen(layout: LayoutStore, doc: Document = document): boolean {
  const s = layout.getState();
  return s.paletteOpen || s.settingsOpen || doc.querySelector('[role="dialog"], [role="alertdialog"], [role="menu"], [data-editing="true"]') !== null;
}

export interface ShortcutDeps {
  chat: ChatStore;
  layout: LayoutStore;
  newThread(): void;
  stop(threadId: string): void;
  isRunning(threadId: string): boolean;
}

export function runShortcut(action: ShortcutAction, deps: ShortcutDeps): boolean {
  const layout = deps.layout.getState();
  switch (action) {
    case 'palette':
      layout.setPalette(!layout.paletteOpen);
      return true;
    case 'newThread':
      deps.newThread();
      return true;
    case 'sidebar':
      layout.toggleSidebar();
      return true;
    case 'settings':
      layout.openSettings();
      return true;
    case 'routerView':
      layout.setView(layout.view === 'router' ? 'chat' : 'router');
      return true;
    case 'nextThread':
    case 'previousThread': {
      const id = neighbourThread(deps.chat, action === 'nextThread' ? 1 : -1);
      if (id) {
        layout.setView('chat');
        deps.chat.getState().setActiveThread(id);
      }
      return true;
    }
    case 'stop': {
      if (overlayOpen(deps.layout)) return false;
      const id = deps.chat.getState().activeThreadId;
      if (!id || !deps.isRunning(id)) return false;
      deps.stop(id);
      return true;
    }
  }
}

/** Listens on the window; returns the removal. Escape is heard last, after overlays had their turn. */
export function listenShortcuts(deps: ShortcutDeps, target: Window = window): () => void {
  const onKey = (event: KeyboardEvent) => {
    const action = shortcutFor(event);
    if (!action) return;
    if (runShortcut(action, deps)) event.preventDefault();
  };
  target.addEventListener('keydown', onKey);
  return () => target.removeEventListener('keydown', onKey);
}
