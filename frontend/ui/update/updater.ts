// The updater's state and operations: when to check, the download's progress, install
// and restart. Not persisted: after a restart without installing, the next check
// downloads the update again.
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { Platform, UpdateHandle } from '../../platform/types';
import { errorText } from '../../platform/utils';

export type UpdatePhase = 'idle' | 'checking' | 'uptodate' | 'downloading' | 'ready' | 'installing' | 'error' | 'unconfigured';

/** The host's answer when this build carries no update address or key: nothing to retry. */
export const UPDATES_NOT_CONFIGURED = 'Les mises à jour ne sont pas configurées dans cette version de Skerrow.';

export interface UpdaterState {
  phase: UpdatePhase;
  version: string | null;
  notes: string | null;
  progress: number;
  error: string | null;
}

export interface Updater {
  store: StoreApi<UpdaterState>;
  checkForUpdate(): Promise<void>;
  installUpdate(): Promise<void>;
  /** Checks 6 s from now and then every 4 hours; returns a function that stops both timers. */
  scheduleUpdateChecks(): () => void;
}

export const FIRST_CHECK_MS = 6000;
export const CHECK_EVERY_MS = 14_400_000;

export interface UpdaterDeps {
  platform: Pick<Platform, 'kind' | 'updater'>;
  /** Tells the user what happened when the package went to the system's installer. */
  notify?: (text: string) => void;
}

export function createUpdater({ platform, notify }: UpdaterDeps): Updater {
  const store = createStore<UpdaterState>(() => ({ phase: 'idle', version: null, notes: null, progress: 0, error: null }));
  const desktop = () => platform.kind === 'desktop' && platform.updater.available;
  let pending: UpdateHandle | null = null;
  let checking = false;
  // The package is with the system's installer: "Redémarrer" then only restarts.
  let handedOff = false;

  async function checkForUpdate() {
    const { phase } = store.getState();
    if (!desktop() || checking || phase === 'ready' || phase === 'installing' || phase === 'unconfigured') return;
    checking = true;
    store.setState({ phase: 'checking', error: null });
    try {
      const update = await platform.updater.check();
      if (!update) {
        store.setState({ phase: 'uptodate' });
        return;
      }
      store.setState({ phase: 'downloading', version: update.version, notes: update.body ?? null, progress: 0 });
      let total = 0;
      let received = 0;
      await update.download((e) => {
        if (e.event === 'Started') total = e.data.contentLength ?? 0;
        else if (e.event === 'Progress') {
          received += e.data.chunkLength;
          if (total !== 0) store.setState({ progress: Math.min(1, received / total) });
        }
      });
      pending = update;
      handedOff = false;
      store.setState({ phase: 'ready', progress: 1 });
    } catch (error) {
      const text = errorText(error);
      store.setState({ phase: text === UPDATES_NOT_CONFIGURED ? 'unconfigured' : 'error', error: text });
    } finally {
      checking = false;
    }
  }

  async function installUpdate() {
    if (!pending) return;
    store.setState({ phase: 'installing' });
    try {
      if (!handedOff) {
        const result = await pending.install();
        if (result.handedOff) {
          handedOff = true;
          store.setState({ phase: 'ready' });
          if (result.message) notify?.(result.message);
          return;
        }
      }
      await platform.updater.restart();
    } catch (error) {
      store.setState({ phase: 'error', error: errorText(error) });
    }
  }

  function scheduleUpdateChecks() {
    if (!desktop()) return () => {};
    const first = setTimeout(() => void checkForUpdate(), FIRST_CHECK_MS);
    const every = setInterval(() => void checkForUpdate(), CHECK_EVERY_MS);
    return () => {
      clearTimeout(first);
      clearInterval(every);
    };
  }

  return { store, checkForUpdate, installUpdate, scheduleUpdateChecks };
}
