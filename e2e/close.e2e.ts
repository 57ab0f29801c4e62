// Closing the window lets the page finish its last write (globalThis.__skerrowBeforeClose),
// once, shows that it is saving, and waits for it as long as it takes on a busy machine, but
// never forever: through the title bar's close facility and through the window manager
// (WM_DELETE_WINDOW).
import { execFile } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { processTree, waitForExit } from './support/process';
import { until } from './support/until';
import { AttachableApp, type AppSession } from './support/webdriver';

const X_WINDOW = join(import.meta.dirname, 'support/x-window.py');
// A slow write, as on a loaded machine: the page's hook is held at least this long (on the
// page's own clock) before it writes. Longer than the short waits a host might be tempted by.
const SLOW_SAVE_MS = 3000;

// The driver may end its session as the window starts closing: the tests start the app
// themselves and attach to it, so that it is theirs to watch until it ends.
let target: AttachableApp | undefined;
let app: AppSession | undefined;

afterEach(async () => {
  await app?.close();
  await target?.stop();
  app = target = undefined;
});

type Hook = 'saves' | 'never settles' | 'throws' | 'none';
type Via = 'close button' | 'window manager';

/** Defines the page's hook. `saves` waits until the test releases it (releaseSave), then
 *  writes {calls} to IndexedDB and resolves once the transaction is complete; `calls` counts
 *  the host's calls until then. */
async function defineHook(session: AppSession, hook: Hook): Promise<void> {
  await session.run(
    `async (hook) => {
      window.skerrow.settings.getState().set({ language: 'fr' });
      if (hook === 'none') return;
      let calls = 0;
      globalThis.__skerrowBeforeClose = () => {
        calls++;
        if (hook === 'throws') throw new Error('échec voulu');
        if (hook === 'never settles') return new Promise(() => {});
        globalThis.__saveAsked ??= performance.now();
        return new Promise((resolve, reject) => {
          globalThis.__release = () => {
            const open = indexedDB.open('close-test', 1);
            open.onupgradeneeded = () => open.result.createObjectStore('marks');
            open.onerror = () => reject(open.error);
            open.onsuccess = () => {
              const tx = open.result.transaction('marks', 'readwrite');
              tx.objectStore('marks').put({ calls }, 'saved');
              tx.oncomplete = () => resolve();
              tx.onerror = () => reject(tx.error);
            };
          };
        });
      };
    }`,
    hook,
  );
}

/** Once the page is asked to save and says so, holds the save SLOW_SAVE_MS, then lets it write. */
async function releaseSlowSave(session: AppSession): Promise<void> {
  // A call the driver could not answer is asked again; an app gone for good never answers.
  const notice = await until('the saving notice', () =>
    session
      .run<string | null>(
        `async () => typeof globalThis.__release === 'function'
          ? [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.innerText).join('\\n') || null
          : null`,
      )
      .catch(() => null),
  );
  expect(notice).toContain('Enregistrement avant fermeture…');
  await until('a slow save', () =>
    session.run<boolean>(`async () => performance.now() - globalThis.__saveAsked >= ${SLOW_SAVE_MS}`).catch(() => false),
  );
  // The window may be gone before the call is answered.
  await session.run('async () => { globalThis.__release(); }').catch(() => undefined);
}

async function savedMark(session: AppSession): Promise<{ calls: number } | null> {
  return session.run(`async () => new Promise((resolve, reject) => {
    const open = indexedDB.open('close-test', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('marks');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const get = open.result.transaction('marks').objectStore('marks').get('saved');
      get.onsuccess = () => resolve(get.result ?? null);
      get.onerror = () => reject(get.error);
    };
  })`);
}

function wmClose(pid: number): Promise<void> {
  return new Promise((resolve, reject) =>
    execFile('python3', [X_WINDOW, 'delete', String(pid)], (error) => (error ? reject(error) : resolve())),
  );
}

async function close(session: AppSession, pid: number, via: Via): Promise<void> {
  // The window may be gone before the page's call is answered.
  if (via === 'close button') await session.invoke('window.close').catch(() => undefined);
  else await wmClose(pid);
}

/** Starts the app on a fresh data folder with the hook defined. */
async function start(hook: Hook): Promise<{ session: AppSession; pid: number; tree: number[] }> {
  target = await AttachableApp.start(mkdtempSync(join(tmpdir(), 'skerrow-close-')));
  const session = await target.attach();
  app = session;
  await defineHook(session, hook);
  const pid = target.child.pid!;
  return { session, pid, tree: processTree(pid) };
}

async function restart(dataDir: string): Promise<AppSession> {
  target = await AttachableApp.start(dataDir);
  app = await target.attach();
  return app;
}

describe('closing the window', () => {
  it.each<[Hook, Via, { calls: number } | null]>([
    ['saves', 'close button', { calls: 1 }],
    ['saves', 'window manager', { calls: 1 }],
    ['never settles', 'close button', null],
    ['never settles', 'window manager', null],
    ['throws', 'close button', null],
    ['none', 'window manager', null],
  ])('with a hook that %s, closed by the %s, ends the app; saved after restart: %j', async (hook, via, expected) => {
    const { session, pid, tree } = await start(hook);
    await close(session, pid, via);
    if (hook === 'saves') await releaseSlowSave(session);
    // A bound against a hang only: the host's own wait is far shorter.
    expect(await waitForExit(tree, 30_000)).toBe(true);
    await target?.stop(); // the driver of the app that is gone
    const again = await restart(session.dataDir);
    expect(await savedMark(again)).toEqual(expected);
  });

  it('asks the page only once when closed again while it saves', async () => {
    const { session, pid, tree } = await start('saves');
    await wmClose(pid);
    // The page is still saving: more closes, by the button and the window manager.
    await session.invoke('window.close').catch(() => undefined);
    await wmClose(pid).catch(() => undefined);
    await releaseSlowSave(session);
    expect(await waitForExit(tree, 30_000)).toBe(true);
    await target?.stop(); // the driver of the app that is gone
    const again = await restart(session.dataDir);
    expect(await savedMark(again)).toEqual({ calls: 1 });
  });
});
