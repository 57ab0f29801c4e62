import { describe, expect, it } from 'vitest';
import { memoryBackend } from '../../stores/persist';
import { createLayoutStore } from './layoutStore';

function withTimers() {
  const timers: { fn: () => void; ms: number }[] = [];
  const backend = memoryBackend();
  const store = createLayoutStore({ backend, setTimer: (fn, ms) => timers.push({ fn, ms }) });
  return { store, timers, backend };
}

describe('layout store', () => {
  it.each([
    [100, 360],
    [1200.4, 900],
    [515.6, 516],
    [360, 360],
    [Number.NaN, 520],
  ])('setRightWidth(%s) keeps %s', (px, want) => {
    const { store } = withTimers();
    store.getState().setRightWidth(px);
    expect(store.getState().rightWidth).toBe(want);
  });

  it('keeps a sticky toast until it is dismissed', () => {
    const { store, timers } = withTimers();
    const id = store.getState().toast('reste', 'error', { sticky: true });
    expect(timers).toEqual([]);
    store.getState().dismissToast(id);
    expect(store.getState().toasts).toEqual([]);
  });

  it('keeps the last four toasts, numbered from 1, each leaving 3800 ms after its own creation', () => {
    const { store, timers } = withTimers();
    for (const text of ['a', 'b', 'c', 'd', 'e']) store.getState().toast(text, text === 'e' ? 'error' : undefined);
    expect(store.getState().toasts).toEqual([
      { id: 2, text: 'b', tone: 'neutral' },
      { id: 3, text: 'c', tone: 'neutral' },
      { id: 4, text: 'd', tone: 'neutral' },
      { id: 5, text: 'e', tone: 'error' },
    ]);
    expect(timers.map((t) => t.ms)).toEqual([3800, 3800, 3800, 3800, 3800]);
    timers[2]!.fn();
    expect(store.getState().toasts.map((t) => t.id)).toEqual([2, 4, 5]);
    store.getState().dismissToast(5);
    expect(store.getState().toasts.map((t) => t.id)).toEqual([2, 4]);
  });

  it('opens settings on a tab or the last one, and counts composer focus requests', () => {
    const { store } = withTimers();
    store.getState().openSettings();
    expect(store.getState()).toMatchObject({ settingsOpen: true, settingsTab: 'providers' });
    store.getState().openSettings('agent');
    store.getState().closeSettings();
    store.getState().openSettings();
    expect(store.getState().settingsTab).toBe('agent');
    store.getState().focusComposer();
    store.getState().focusComposer();
    expect(store.getState().composerFocusTick).toBe(2);
  });

  it('stores only the sidebar flag and the side panel width, and restores them', () => {
    const { store, backend } = withTimers();
    store.getState().toggleSidebar();
    store.getState().setRightWidth(600);
    store.getState().setView('router');
    store.getState().setPalette(true);
    const raw = JSON.parse(backend.data.get('tolva.ui.v1')!);
    expect(raw).toEqual({ state: { sidebarOpen: false, rightWidth: 600 }, version: 1 });
    const again = createLayoutStore({ backend });
    expect(again.getState()).toMatchObject({ sidebarOpen: false, rightWidth: 600, view: 'chat', paletteOpen: false });
  });

  it('clamps a stored width out of range', () => {
    const backend = memoryBackend({ 'tolva.ui.v1': JSON.stringify({ state: { sidebarOpen: true, rightWidth: 5000 }, version: 1 }) });
    expect(createLayoutStore({ backend }).getState().rightWidth).toBe(900);
  });
});
