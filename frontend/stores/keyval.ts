// The IndexedDB key-value store (`keyval-store` / `keyval`) and the debounced adapter through
// which the conversation store writes to it.
import { clear, del, get, keys, set, type UseStore } from 'idb-keyval';
import { errorText } from '../platform/utils';
import type { StringBackend } from './persist';
import { writesAreSuspended } from './persist';
import { KEYVAL_DB, KEYVAL_STORE } from './storageKeys';

export interface KeyvalStore {
  get<T = unknown>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
  del(key: string): Promise<void>;
  clear(): Promise<void>;
  keys(): Promise<string[]>;
  /** The open connection (opened on first use). */
  connection(): Promise<IDBDatabase>;
}

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

function isClosedConnection(error: unknown): boolean {
  return error instanceof DOMException && error.name === 'InvalidStateError';
}

/**
 * Opens on first use and reuses the connection; reopens it after the browser closes it;
 * creates the object store when the database exists without it.
 */
export function openKeyvalStore(
  dbName: string = KEYVAL_DB,
  storeName: string = KEYVAL_STORE,
  factory: () => IDBFactory = () => indexedDB,
): KeyvalStore {
  let dbp: Promise<IDBDatabase> | undefined;
  let live: IDBDatabase | undefined;

  const open = (version?: number): Promise<IDBDatabase> => {
    const req = version === undefined ? factory().open(dbName) : factory().open(dbName, version);
    req.onupgradeneeded = () => {
      if (!req.result.objectStoreNames.contains(storeName)) req.result.createObjectStore(storeName);
    };
    return request(req);
  };

  const connect = async (): Promise<IDBDatabase> => {
    let db = await open();
    if (!db.objectStoreNames.contains(storeName)) {
      const next = db.version + 1;
      db.close();
      db = await open(next);
    }
    const current = db;
    const forget = () => {
      if (live !== current) return;
      live = undefined;
      dbp = undefined;
    };
    db.onclose = forget;
    // Another tab upgrading the database: step aside and reconnect on next use.
    db.onversionchange = () => {
      db.close();
      forget();
    };
    live = db;
    return db;
  };

  const connection = (): Promise<IDBDatabase> => {
    if (!dbp) {
      const pending = connect();
      dbp = pending;
      pending.catch(() => {
        if (dbp === pending) dbp = undefined;
      });
    }
    return dbp;
  };

  const useStore: UseStore = async (mode, callback) => {
    let db = await connection();
    let tx: IDBTransaction;
    try {
      tx = db.transaction(storeName, mode);
    } catch (error) {
      // The connection was closed under us without an event: open a new one once.
      if (!isClosedConnection(error)) throw error;
      if (live === db) {
        live = undefined;
        dbp = undefined;
      }
      db = await connection();
      tx = db.transaction(storeName, mode);
    }
    return callback(tx.objectStore(storeName));
  };

  return {
    get: <T>(key: string) => get<T>(key, useStore),
    set: (key, value) => set(key, value, useStore),
    del: (key) => del(key, useStore),
    clear: () => clear(useStore),
    keys: () => keys<string>(useStore),
    connection,
  };
}

let shared: KeyvalStore | null = null;

/** The front end's one key-value store on IndexedDB. */
export function keyvalStore(): KeyvalStore {
  shared ??= openKeyvalStore();
  return shared;
}

/** Schedules fn after ms; returns the cancel function. Injectable for tests. */
export type Scheduler = (fn: () => void, ms: number) => () => void;

const timerScheduler: Scheduler = (fn, ms) => {
  const timer = setTimeout(fn, ms);
  return () => clearTimeout(timer);
};

export const WRITE_DELAY_MS = 600;

export interface DebouncedBackend extends StringBackend {
  /** Writes every pending value now. */
  flush(): Promise<void>;
  /** Drops every pending write. */
  cancelPending(): void;
  pendingKeys(): string[];
}

/**
 * Each write of a key replaces that key's pending write and is done `delayMs` later, so a
 * burst of changes writes once; reads see the pending value; deletions are immediate.
 */
export function debouncedKeyval(
  store: KeyvalStore,
  delayMs: number = WRITE_DELAY_MS,
  schedule: Scheduler = timerScheduler,
): DebouncedBackend {
  const pending = new Map<string, { value: string; cancel: () => void }>();

  const write = async (name: string, value: string) => {
    if (writesAreSuspended()) return;
    try {
      await store.set(name, value);
    } catch (error) {
      console.error(`Écriture impossible de « ${name} » : ${errorText(error)}`);
    }
  };

  const fire = (name: string) => {
    const entry = pending.get(name);
    if (!entry) return Promise.resolve();
    pending.delete(name);
    return write(name, entry.value);
  };

  return {
    async getItem(name) {
      const entry = pending.get(name);
      if (entry) return entry.value;
      const value = await store.get<unknown>(name);
      return typeof value === 'string' ? value : value === undefined ? null : JSON.stringify(value);
    },
    setItem(name, value) {
      pending.get(name)?.cancel();
      const cancel = schedule(() => void fire(name), delayMs);
      pending.set(name, { value, cancel });
    },
    async removeItem(name) {
      pending.get(name)?.cancel();
      pending.delete(name);
      await store.del(name);
    },
    async flush() {
      const names = [...pending.keys()];
      for (const name of names) pending.get(name)!.cancel();
      await Promise.all(names.map(fire));
    },
    cancelPending() {
      for (const entry of pending.values()) entry.cancel();
      pending.clear();
    },
    pendingKeys: () => [...pending.keys()],
  };
}

let sharedChat: DebouncedBackend | null = null;

/** The debounced back end of the conversation store (`tolva.chat.v1`). */
export function chatBackend(): DebouncedBackend {
  if (!sharedChat) {
    const backend = debouncedKeyval(keyvalStore());
    sharedChat = backend;
    // Best effort: start the pending write when the page goes away instead of dropping it.
    if (typeof window !== 'undefined') window.addEventListener('pagehide', () => void backend.flush());
  }
  return sharedChat;
}
