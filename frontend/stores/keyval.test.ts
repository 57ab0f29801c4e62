import { IDBFactory } from 'fake-indexeddb';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { chatBackend, debouncedKeyval, keyvalStore, openKeyvalStore, type Scheduler } from './keyval';
import { envelopeStorage, resumeWrites, suspendWrites } from './persist';

afterEach(() => {
  resumeWrites();
  vi.restoreAllMocks();
});

/** A scheduler the test runs by hand: no real time passes. */
function manualScheduler() {
  const jobs: { fn: () => void; ms: number; cancelled: boolean }[] = [];
  const schedule: Scheduler = (fn, ms) => {
    const job = { fn, ms, cancelled: false };
    jobs.push(job);
    return () => {
      job.cancelled = true;
    };
  };
  const live = () => jobs.filter((j) => !j.cancelled);
  const runAll = () => {
    const due = live();
    for (const j of due) j.cancelled = true;
    due.forEach((j) => j.fn());
  };
  return { schedule, live, runAll };
}

async function settle(store: { keys(): Promise<string[]> }) {
  // one read-only transaction after the writes: the fake database has finished them
  await store.keys();
}

describe('IndexedDB key-value store', () => {
  it('keeps values in keyval-store/keyval across connections', async () => {
    const factory = new IDBFactory();
    const store = openKeyvalStore(undefined, undefined, () => factory);
    await store.set('a', 'one');
    await store.set('b', { nested: [1, 2] });
    expect(await store.get('a')).toBe('one');
    await store.del('a');
    expect(await store.get('a')).toBeUndefined();

    const again = openKeyvalStore(undefined, undefined, () => factory);
    expect(await again.get('b')).toEqual({ nested: [1, 2] });
    const db = await again.connection();
    expect(db.name).toBe('keyval-store');
    expect([...db.objectStoreNames]).toEqual(['keyval']);
    await again.clear();
    expect(await again.keys()).toEqual([]);
  });

  it('creates the object store when the database exists without it', async () => {
    const factory = new IDBFactory();
    await new Promise<void>((resolve, reject) => {
      const req = factory.open('keyval-store', 3);
      req.onupgradeneeded = () => req.result.createObjectStore('other');
      req.onsuccess = () => {
        req.result.close();
        resolve();
      };
      req.onerror = () => reject(req.error);
    });
    const store = openKeyvalStore(undefined, undefined, () => factory);
    await store.set('k', 'v');
    expect(await store.get('k')).toBe('v');
    const db = await store.connection();
    expect(db.version).toBe(4);
    expect([...db.objectStoreNames].sort()).toEqual(['keyval', 'other']);
  });

  it('reconnects after the connection was closed under it', async () => {
    const factory = new IDBFactory();
    const store = openKeyvalStore(undefined, undefined, () => factory);
    await store.set('k', 'v1');
    const first = await store.connection();
    first.close(); // closed without a close event, as a browser may do
    await store.set('k', 'v2');
    expect(await store.get('k')).toBe('v2');
    expect(await store.connection()).not.toBe(first);
  });

  it('reconnects after the browser signals a closed connection', async () => {
    const factory = new IDBFactory();
    const store = openKeyvalStore(undefined, undefined, () => factory);
    const first = await store.connection();
    first.close();
    first.onclose?.call(first, new Event('close'));
    expect(await store.connection()).not.toBe(first);
    await store.set('k', 'v');
    expect(await store.get('k')).toBe('v');
  });
});

describe('debounced adapter', () => {
  it('turns a burst of writes into one write of the last value, 600 ms later', async () => {
    const store = openKeyvalStore(undefined, undefined, () => new IDBFactory());
    const set = vi.spyOn(store, 'set');
    const clock = manualScheduler();
    const backend = debouncedKeyval(store, undefined, clock.schedule);
    backend.setItem('k', '1');
    backend.setItem('k', '2');
    backend.setItem('k', '3');
    backend.setItem('other', 'x');
    expect(clock.live().map((j) => j.ms)).toEqual([600, 600]);
    expect(await backend.getItem('k')).toBe('3');
    expect(await store.get('k')).toBeUndefined();
    clock.runAll();
    await settle(store);
    expect(set.mock.calls).toEqual([
      ['k', '3'],
      ['other', 'x'],
    ]);
    expect(await store.get('k')).toBe('3');
  });

  it('deletes at once and drops the pending write', async () => {
    const store = openKeyvalStore(undefined, undefined, () => new IDBFactory());
    await store.set('k', 'stored');
    const clock = manualScheduler();
    const backend = debouncedKeyval(store, 600, clock.schedule);
    backend.setItem('k', 'pending');
    await backend.removeItem('k');
    expect(await store.get('k')).toBeUndefined();
    clock.runAll();
    await settle(store);
    expect(await store.get('k')).toBeUndefined();
  });

  it('flushes pending writes on demand and writes nothing once suspended', async () => {
    const store = openKeyvalStore(undefined, undefined, () => new IDBFactory());
    const clock = manualScheduler();
    const backend = debouncedKeyval(store, 600, clock.schedule);
    backend.setItem('a', 'A');
    await backend.flush();
    expect(await store.get('a')).toBe('A');
    expect(clock.live()).toHaveLength(0);
    backend.setItem('b', 'B');
    suspendWrites();
    clock.runAll();
    await settle(store);
    expect(await store.get('b')).toBeUndefined();
  });

  it('round-trips an envelope through a restart', async () => {
    const factory = new IDBFactory();
    const clock = manualScheduler();
    const write = envelopeStorage<{ threads: string[] }>(debouncedKeyval(openKeyvalStore(undefined, undefined, () => factory), 600, clock.schedule), { version: 0 });
    await write.setItem('tolva.chat.v1', { state: { threads: ['t_1'] }, version: 0 });
    clock.runAll();
    const reopened = openKeyvalStore(undefined, undefined, () => factory);
    await settle(reopened);
    const read = envelopeStorage<{ threads: string[] }>(debouncedKeyval(reopened), { version: 0 });
    expect(await read.getItem('tolva.chat.v1')).toEqual({ state: { threads: ['t_1'] }, version: 0 });
  });
});

describe('shared conversation back end', () => {
  it('uses keyval-store and starts pending writes when the page is hidden', async () => {
    vi.stubGlobal('indexedDB', new IDBFactory());
    try {
      const backend = chatBackend();
      expect(chatBackend()).toBe(backend);
      backend.setItem('tolva.chat.v1', 'pending');
      expect(backend.pendingKeys()).toEqual(['tolva.chat.v1']);
      window.dispatchEvent(new Event('pagehide'));
      expect(backend.pendingKeys()).toEqual([]);
      await settle(keyvalStore());
      expect(await keyvalStore().get('tolva.chat.v1')).toBe('pending');
      expect((await keyvalStore().connection()).name).toBe('keyval-store');
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
