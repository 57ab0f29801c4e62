// The IndexedDB key-value store (`keyval-store` / `keyval`).
import { clear, del, get, getMany, keys, set, type UseStore } from 'idb-keyval';
import { KEYVAL_DB, KEYVAL_STORE } from './storageKeys';

export interface KeyvalStore {
  get<T = unknown>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
  del(key: string): Promise<void>;
  clear(): Promise<void>;
  keys(): Promise<string[]>;
  getMany<T = unknown>(keys: string[]): Promise<(T | undefined)[]>;
  /** Puts and deletes in one read-write transaction: all of them are stored, or none. */
  batch(puts: [string, unknown][], dels: string[]): Promise<void>;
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
    getMany: <T>(list: string[]) => getMany<T>(list, useStore),
    batch: (puts, dels) =>
      useStore('readwrite', (store) => {
        const tx = store.transaction;
        try {
          for (const [key, value] of puts) store.put(value, key);
          for (const key of dels) store.delete(key);
        } catch (error) {
          // A value that cannot be stored: undo what the batch already put.
          tx.abort();
          return Promise.reject(error instanceof Error ? error : new Error(String(error)));
        }
        return new Promise<void>((resolve, reject) => {
          tx.oncomplete = () => resolve();
          tx.onabort = tx.onerror = () => reject(tx.error ?? new Error('transaction abandonnée'));
        });
      }),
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
