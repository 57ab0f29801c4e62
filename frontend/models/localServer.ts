// What the host last said of the local model server: installed or not, running or not. The
// router counts the local provider only while the server is known to be installed, so that a
// user who never installed it is not made to wait for it, nor told to start it.
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { LocalServerStatus } from '../platform/types';

/** How often the status is asked again in the background. */
export const LOCAL_STATUS_INTERVAL_MS = 60_000;

export interface LocalServerState {
  /** Null until the first answer. */
  status: LocalServerStatus | null;
}

export interface LocalServer {
  store: StoreApi<LocalServerState>;
  /** Asks the host again; concurrent calls share one question. Rejects when the question fails. */
  refresh(): Promise<LocalServerStatus>;
  installed(): boolean;
  /** Resolves once the first question has an answer (at once when none was asked). */
  settled(): Promise<void>;
  /** Asks every `intervalMs` until the returned function is called. */
  watch(intervalMs?: number): () => void;
}

export function createLocalServer(deps: { status: () => Promise<LocalServerStatus> }): LocalServer {
  const store = createStore<LocalServerState>()(() => ({ status: null }));
  let pending: Promise<LocalServerStatus> | null = null;
  let first: Promise<void> | null = null;

  function refresh(): Promise<LocalServerStatus> {
    if (!pending) {
      const asked = deps.status().then((status) => {
        store.setState({ status });
        return status;
      });
      pending = asked;
      const done = () => {
        if (pending === asked) pending = null;
      };
      asked.then(done, done);
      first ??= asked.then(
        () => undefined,
        () => undefined,
      );
    }
    return pending;
  }

  return {
    store,
    refresh,
    installed: () => store.getState().status?.installed === true,
    settled: () => first ?? Promise.resolve(),
    watch(intervalMs = LOCAL_STATUS_INTERVAL_MS) {
      const timer = setInterval(() => void refresh().catch(() => undefined), intervalMs);
      return () => clearInterval(timer);
    },
  };
}
