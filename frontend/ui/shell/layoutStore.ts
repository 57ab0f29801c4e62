// What the window shows: the view, the panels and their sizes, the overlays and the toasts.
// Only `sidebarOpen` and `rightWidth` survive a restart.
import { create, type StoreApi, type UseBoundStore } from 'zustand';
import { persist } from 'zustand/middleware';
import { envelopeStorage, localBackend, type StringBackend } from '../../stores/persist';
import { STORAGE_KEYS } from '../../stores/storageKeys';

export type View = 'chat' | 'router';
export type RightTarget = { kind: 'artifact'; id: string; version?: number } | { kind: 'file'; path: string };
export type ToastTone = 'neutral' | 'ok' | 'error';

/** A button on a toast: its label (already translated) and what it does. */
export interface ToastAction {
  label: string;
  run(): void;
}

export interface Toast {
  id: number;
  text: string;
  tone: ToastTone;
  action?: ToastAction;
}

export const RIGHT_MIN = 360;
export const RIGHT_MAX = 900;
export const TOAST_MS = 3800;
const TOAST_LIMIT = 4;

export function clampRightWidth(px: number): number {
  if (!Number.isFinite(px)) return 520;
  return Math.round(Math.min(RIGHT_MAX, Math.max(RIGHT_MIN, px)));
}

/** The draft once a fill request is applied: replaced, or appended after a blank when needed. */
export function applyComposerFill(draft: string, fill: { text: string; append: boolean }): string {
  if (!fill.append || draft === '') return fill.text;
  return /\s$/.test(draft) ? draft + fill.text : `${draft} ${fill.text}`;
}

export interface LayoutState {
  view: View;
  sidebarOpen: boolean;
  right: RightTarget | null;
  rightWidth: number;
  settingsOpen: boolean;
  settingsTab: string;
  paletteOpen: boolean;
  toasts: Toast[];
  composerFocusTick: number;
  /** Text to put into a Thread's composer (start-screen chips, palette); `seq` makes each request new. */
  composerFill: { threadId: string; text: string; append: boolean; seq: number } | null;
  /** Counts the agent's calls that may have changed files; views that list files list them again. */
  filesTick: number;

  setView(view: View): void;
  toggleSidebar(): void;
  openRight(target: RightTarget | null): void;
  setRightWidth(px: number): void;
  openSettings(tab?: string): void;
  closeSettings(): void;
  setPalette(open: boolean): void;
  /** Shows a toast for TOAST_MS; a `sticky` one stays until it is dismissed. */
  toast(text: string, tone?: ToastTone, options?: { sticky?: boolean; action?: ToastAction }): number;
  dismissToast(id: number): void;
  focusComposer(): void;
  /** Puts text into the Thread's draft (in place of it, or after it) and focuses the composer. */
  fillComposer(threadId: string, text: string, options?: { append?: boolean }): void;
  filesChanged(): void;
}

export type LayoutStore = UseBoundStore<StoreApi<LayoutState>>;

interface PersistedLayout {
  sidebarOpen: boolean;
  rightWidth: number;
}

export interface LayoutDeps {
  backend?: StringBackend;
  setTimer?: (fn: () => void, ms: number) => unknown;
}

function sanitize(raw: Record<string, unknown>): { state: PersistedLayout; problems: string[] } {
  const problems: string[] = [];
  const state: PersistedLayout = { sidebarOpen: true, rightWidth: 520 };
  if (typeof raw.sidebarOpen === 'boolean') state.sidebarOpen = raw.sidebarOpen;
  else if (raw.sidebarOpen !== undefined) problems.push('sidebarOpen');
  if (typeof raw.rightWidth === 'number' && Number.isFinite(raw.rightWidth)) state.rightWidth = clampRightWidth(raw.rightWidth);
  else if (raw.rightWidth !== undefined) problems.push('rightWidth');
  return { state, problems };
}

export function createLayoutStore(deps: LayoutDeps = {}): LayoutStore {
  const setTimer = deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  let counter = 0;
  return create<LayoutState>()(
    persist(
      (set, get) => ({
        view: 'chat',
        sidebarOpen: true,
        right: null,
        rightWidth: 520,
        settingsOpen: false,
        settingsTab: 'providers',
        paletteOpen: false,
        toasts: [],
        composerFocusTick: 0,
        composerFill: null,
        filesTick: 0,

        setView: (view) => set({ view }),
        toggleSidebar: () => set((s) => ({ sidebarOpen: !s.sidebarOpen })),
        openRight: (right) => set({ right }),
        setRightWidth: (px) => set({ rightWidth: clampRightWidth(px) }),
        openSettings: (tab) => set((s) => ({ settingsOpen: true, settingsTab: tab ?? s.settingsTab })),
        closeSettings: () => set({ settingsOpen: false }),
        setPalette: (paletteOpen) => set({ paletteOpen }),
        toast: (text, tone = 'neutral', options) => {
          const id = ++counter;
          const action = options?.action;
          set((s) => ({ toasts: [...s.toasts.slice(-(TOAST_LIMIT - 1)), { id, text, tone, ...(action ? { action } : {}) }] }));
          if (!options?.sticky) setTimer(() => get().dismissToast(id), TOAST_MS);
          return id;
        },
        dismissToast: (id) =>
          set((s) => (s.toasts.some((t) => t.id === id) ? { toasts: s.toasts.filter((t) => t.id !== id) } : s)),
        focusComposer: () => set((s) => ({ composerFocusTick: s.composerFocusTick + 1 })),
        fillComposer: (threadId, text, options) =>
          set((s) => ({
            composerFill: { threadId, text, append: options?.append === true, seq: (s.composerFill?.seq ?? 0) + 1 },
            composerFocusTick: s.composerFocusTick + 1,
          })),
        filesChanged: () => set((s) => ({ filesTick: s.filesTick + 1 })),
      }),
      {
        name: STORAGE_KEYS.ui,
        version: 1,
        storage: envelopeStorage<PersistedLayout>(deps.backend ?? localBackend(), { version: 1, sanitize }),
        partialize: (s) => ({ sidebarOpen: s.sidebarOpen, rightWidth: s.rightWidth }),
      },
    ),
  );
}
