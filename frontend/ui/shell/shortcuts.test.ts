import { describe, expect, it } from 'vitest';
import { createChatStore } from '../../agent/chatStore';
import { memoryBackend } from '../../stores/persist';
import { createLayoutStore } from './layoutStore';
import { SHORTCUTS } from '../settings/ShortcutsTab';
import { runShortcut, shortcutFor, type KeyLike } from './shortcuts';

const key = (k: string, mods: Partial<KeyLike> = {}): KeyLike => ({ key: k, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods });

describe('shortcuts', () => {
  it.each([
    [key('k', { ctrlKey: true }), false, 'palette'],
    [key('K', { ctrlKey: true }), false, 'palette'],
    [key('k', { metaKey: true }), true, 'palette'],
    [key('k', { metaKey: true }), false, null],
    [key('n', { ctrlKey: true }), false, 'newThread'],
    [key('b', { ctrlKey: true }), false, 'sidebar'],
    [key(',', { ctrlKey: true }), false, 'settings'],
    [key('R', { ctrlKey: true, shiftKey: true }), false, 'routerView'],
    [key('r', { ctrlKey: true }), false, null],
    [key('Tab', { ctrlKey: true }), false, 'nextThread'],
    [key('Tab', { ctrlKey: true, shiftKey: true }), false, 'previousThread'],
    [key('k', { ctrlKey: true, altKey: true }), false, null],
    [key('Escape'), false, 'stop'],
    [key('Escape', { isComposing: true }), false, null],
    [key('Escape', { keyCode: 229 }), false, null],
    [key('Escape', { defaultPrevented: true }), false, null],
  ] as const)('%o (apple %s) → %s', (event, apple, want) => {
    expect(shortcutFor(event, apple)).toBe(want);
  });

  function world() {
    let clock = 0;
    const chat = createChatStore({ backend: null, now: () => ++clock });
    const layout = createLayoutStore({ backend: memoryBackend(), setTimer: () => undefined });
    const stopped: string[] = [];
    const deps = { chat, layout, newThread: () => chat.getState().createThread(), stop: (id: string) => void stopped.push(id), isRunning: () => true };
    return { chat, layout, stopped, deps };
  }

  it('alternates between two Threads and does nothing with one', () => {
    const w = world();
    const a = w.chat.getState().createThread();
    runShortcut('nextThread', w.deps);
    expect(w.chat.getState().activeThreadId).toBe(a);
    const b = w.chat.getState().createThread();
    runShortcut('nextThread', w.deps);
    expect(w.chat.getState().activeThreadId).toBe(a);
    runShortcut('nextThread', w.deps);
    expect(w.chat.getState().activeThreadId).toBe(b);
    runShortcut('previousThread', w.deps);
    expect(w.chat.getState().activeThreadId).toBe(a);
  });

  it('Escape stops the active run only when no overlay is open', () => {
    const w = world();
    const a = w.chat.getState().createThread();
    w.layout.getState().openSettings();
    expect(runShortcut('stop', w.deps)).toBe(false);
    w.layout.getState().closeSettings();
    w.layout.getState().setPalette(true);
    expect(runShortcut('stop', w.deps)).toBe(false);
    w.layout.getState().setPalette(false);
    const menu = document.createElement('div');
    menu.setAttribute('role', 'menu');
    document.body.append(menu);
    expect(runShortcut('stop', w.deps)).toBe(false);
    menu.remove();
    expect(w.stopped).toEqual([]);
    expect(runShortcut('stop', w.deps)).toBe(true);
    expect(w.stopped).toEqual([a]);
  });

  it('toggles the palette, the sidebar and the router view', () => {
    const w = world();
    runShortcut('palette', w.deps);
    runShortcut('sidebar', w.deps);
    runShortcut('routerView', w.deps);
    expect(w.layout.getState()).toMatchObject({ paletteOpen: true, sidebarOpen: false, view: 'router' });
    runShortcut('routerView', w.deps);
    expect(w.layout.getState().view).toBe('chat');
  });
});

describe('the shortcuts tab', () => {
  // Every combination the tab lists with the modifier does something in the window.
  it.each(SHORTCUTS.filter((s) => s.keys[0] === 'mod').map((s) => [s.action, s.keys] as const))('%s is handled', (_, keys) => {
    const last = keys.at(-1)!;
    expect(shortcutFor(key(last.toLowerCase() === 'tab' ? 'Tab' : last, { ctrlKey: true, shiftKey: keys.includes('Shift') }), false)).not.toBeNull();
  });
});
