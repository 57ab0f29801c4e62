import { describe, expect, it } from 'vitest';
import { translate } from '../../i18n/translate';
import type { PageRecovery } from '../../platform/types';
import { memoryBackend } from '../../stores/persist';
import { createLayoutStore } from './layoutStore';
import { followWindowNotices } from './windowNotices';

function setup(recovery: PageRecovery | null) {
  const timers: number[] = [];
  const layout = createLayoutStore({ backend: memoryBackend(), setTimer: (_fn, ms) => timers.push(ms) });
  const saving = new Set<() => void>();
  const platform = {
    window: {
      takeRecovery: () => recovery,
      onSaving: (fn: () => void) => {
        saving.add(fn);
        return () => saving.delete(fn);
      },
    },
  } as unknown as Parameters<typeof followWindowNotices>[0];
  const stop = followWindowNotices(platform, layout, (text, values) => translate(text, values, 'fr'));
  const texts = () => layout.getState().toasts.map((t) => [t.tone, t.text]);
  return { layout, timers, saving, stop, texts };
}

describe('window notices', () => {
  it.each<[PageRecovery, RegExp]>([
    ['unresponsive', /^La fenêtre ne répondait plus, sans doute à cause d’un artefact/],
    ['crashed', /^La page de l’application s’est arrêtée/],
  ])('tells why the page was loaded again (%s), until dismissed', (reason, text) => {
    const { texts, timers } = setup(reason);
    expect(texts()).toEqual([['error', expect.stringMatching(text)]]);
    expect(timers).toEqual([]);
  });

  it('says nothing after an ordinary start', () => {
    expect(setup(null).texts()).toEqual([]);
  });

  it('shows that the page saves while the window closes, once however often the host asks', () => {
    const { texts, saving, stop, timers } = setup(null);
    for (const fn of saving) fn();
    for (const fn of saving) fn();
    expect(texts()).toEqual([['neutral', 'Enregistrement avant fermeture…']]);
    expect(timers).toEqual([]);
    stop();
    expect(saving.size).toBe(0);
  });
});
