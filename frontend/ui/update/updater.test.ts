import { afterEach, describe, expect, it, vi } from 'vitest';
import { createBrowserPlatform } from '../../platform/browser';
import { createDesktopPlatform } from '../../platform/desktop';
import { FakeHost } from '../../platform/fakeHost';
import { CHECK_EVERY_MS, createUpdater, FIRST_CHECK_MS, UPDATES_NOT_CONFIGURED } from './updater';
import { translate } from '../../i18n/translate';
import { updateButtonView } from './updateLabels';

const fr = (text: string, values?: Record<string, string | number>) => translate(text, values, 'fr');

afterEach(() => {
  vi.useRealTimers();
});

const found = { version: '0.2.0', body: 'Corrections', date: null };

/** The desktop platform over a fake host whose download sends `events` and then answers. */
function setup(events: unknown[] = [], check: () => unknown = () => found) {
  const host = new FakeHost();
  host.handlers.update_check = check;
  host.handlers.update_download = () => {
    for (const e of events) host.emit('update-download', e);
    return null;
  };
  host.handlers.update_install = () => ({ handedOff: false });
  host.handlers.update_restart = () => null;
  const notes: string[] = [];
  const updater = createUpdater({ platform: createDesktopPlatform(host), notify: (text) => notes.push(text) });
  return { host, updater, notes, state: () => updater.store.getState() };
}

describe('checkForUpdate', () => {
  it('ends up to date when no newer version is offered', async () => {
    const { updater, state } = setup([], () => null);
    await updater.checkForUpdate();
    expect(state()).toMatchObject({ phase: 'uptodate', version: null, error: null });
    expect(updateButtonView(state(), fr).label).toBe('À jour ✓ · Vérifier');
  });

  it('downloads with progress and becomes ready', async () => {
    const seen: number[] = [];
    const events = [
      { event: 'Started', data: { contentLength: 400 } },
      { event: 'Progress', data: { chunkLength: 100 } },
      { event: 'Progress', data: { chunkLength: 300 } },
      { event: 'Progress', data: { chunkLength: 50 } },
      { event: 'Finished', data: {} },
    ];
    const { updater, state, host } = setup(events);
    updater.store.subscribe((s) => s.phase === 'downloading' && seen.push(s.progress));
    await updater.checkForUpdate();
    expect(seen).toEqual([0, 0.25, 1, 1]);
    expect(state()).toMatchObject({ phase: 'ready', version: '0.2.0', notes: 'Corrections', progress: 1 });
    expect(host.listenerCount('update-download')).toBe(0);
  });

  it('keeps 0 % while the size is unknown, then shows the card', async () => {
    const seen: number[] = [];
    const events = [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 100 } }, { event: 'Finished', data: {} }];
    const { updater, state } = setup(events);
    updater.store.subscribe((s) => s.phase === 'downloading' && seen.push(s.progress));
    await updater.checkForUpdate();
    expect(seen).toEqual([0]);
    expect(updateButtonView({ ...state(), phase: 'downloading', progress: 0 }, fr).label).toBe('Téléchargement 0 %');
    expect(state().phase).toBe('ready');
  });

  it('shows the host’s refusal as the error phase, and a new check starts over', async () => {
    const { host, updater, state } = setup();
    host.handlers.update_download = () => {
      throw 'Signature de la mise à jour invalide : le fichier a été modifié ou n’est pas celui signé.';
    };
    await updater.checkForUpdate();
    expect(state()).toMatchObject({ phase: 'error', error: 'Signature de la mise à jour invalide : le fichier a été modifié ou n’est pas celui signé.' });
    expect(updateButtonView(state(), fr)).toMatchObject({ label: 'Échec · Réessayer', tooltip: state().error, action: 'check' });
    host.handlers.update_check = () => null;
    await updater.checkForUpdate();
    expect(state()).toMatchObject({ phase: 'uptodate', error: null });
  });

  it('says plainly that a build without an update channel has no updates, and never retries', async () => {
    const { host, updater, state } = setup([], () => {
      throw UPDATES_NOT_CONFIGURED;
    });
    await updater.checkForUpdate();
    expect(state().phase).toBe('unconfigured');
    expect(updateButtonView(state(), fr)).toMatchObject({ label: 'Mises à jour non configurées dans cette version', disabled: true, action: null });
    host.handlers.update_check = () => found;
    await updater.checkForUpdate();
    expect(state().phase).toBe('unconfigured');
  });

  it('never overlaps, and leaves a ready update untouched', async () => {
    let release: (v: unknown) => void = () => {};
    const { host, updater, state } = setup([], () => new Promise((r) => (release = r)));
    const first = updater.checkForUpdate();
    await updater.checkForUpdate();
    expect(host.calls.filter((c) => c.command === 'update_check')).toHaveLength(1);
    release(found);
    await first;
    expect(state().phase).toBe('ready');
    await updater.checkForUpdate();
    expect(host.calls.filter((c) => c.command === 'update_check')).toHaveLength(1);
    expect(state()).toMatchObject({ phase: 'ready', version: '0.2.0' });
  });

  it('does nothing in the browser preview', async () => {
    vi.useFakeTimers();
    const updater = createUpdater({ platform: createBrowserPlatform() });
    const stop = updater.scheduleUpdateChecks();
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS * 2);
    await updater.checkForUpdate();
    expect(updater.store.getState().phase).toBe('idle');
    stop();
  });
});

describe('installUpdate', () => {
  it('installs, then restarts', async () => {
    const { host, updater, state } = setup();
    await updater.installUpdate();
    expect(host.calls).toHaveLength(0); // nothing pending yet
    await updater.checkForUpdate();
    await updater.installUpdate();
    expect(host.calls.map((c) => c.command)).toEqual(['update_check', 'update_download', 'update_install', 'update_restart']);
    expect(state().phase).toBe('installing');
  });

  it('says so when the package went to the system’s installer, and then only restarts', async () => {
    const { host, updater, state, notes } = setup();
    host.handlers.update_install = () => ({ handedOff: true, message: 'confié à l’installateur' });
    await updater.checkForUpdate();
    await updater.installUpdate();
    expect(notes).toEqual(['confié à l’installateur']);
    expect(state().phase).toBe('ready');
    await updater.installUpdate();
    expect(host.calls.map((c) => c.command)).toEqual(['update_check', 'update_download', 'update_install', 'update_restart']);
  });

  it('reports a failed install', async () => {
    const { host, updater, state } = setup();
    host.handlers.update_install = () => {
      throw 'Le dossier d’installation /opt/skerrow n’est pas modifiable.';
    };
    await updater.checkForUpdate();
    await updater.installUpdate();
    expect(state()).toMatchObject({ phase: 'error', error: 'Le dossier d’installation /opt/skerrow n’est pas modifiable.' });
  });
});

describe('scheduleUpdateChecks', () => {
  it('checks 6 s after the call, then every 4 hours, until stopped', async () => {
    vi.useFakeTimers();
    const { host, updater } = setup([], () => null);
    const checks = () => host.calls.filter((c) => c.command === 'update_check').length;
    const stop = updater.scheduleUpdateChecks();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS - 1);
    expect(checks()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks()).toBe(1);
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS);
    expect(checks()).toBe(2);
    stop();
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS * 3);
    expect(checks()).toBe(2);
  });
});

describe('the settings button', () => {
  it('reads each phase as the updater says', () => {
    const base = { version: '0.2.0', progress: 0.426, error: null };
    const rows = (['idle', 'checking', 'downloading', 'ready', 'installing', 'uptodate', 'error'] as const).map((phase) => {
      const v = updateButtonView({ ...base, phase }, fr);
      return [phase, v.label, v.accent, v.disabled, v.action];
    });
    expect(rows).toEqual([
      ['idle', 'Rechercher une mise à jour', false, false, 'check'],
      ['checking', 'Recherche…', false, true, null],
      ['downloading', 'Téléchargement 43 %', false, true, null],
      ['ready', 'Redémarrer pour passer à 0.2.0', true, false, 'install'],
      ['installing', 'Installation…', true, true, null],
      ['uptodate', 'À jour ✓ · Vérifier', false, false, 'check'],
      ['error', 'Échec · Réessayer', false, false, 'check'],
    ]);
  });
});
