import { IDBFactory } from 'fake-indexeddb';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { openKeyvalStore } from './keyval';
import { resumeWrites } from './persist';

afterEach(() => {
  resumeWrites();
  vi.restoreAllMocks();
});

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

describe('batches', () => {
  it('puts and deletes in one transaction: all of it is stored, or nothing', async () => {
    const store = openKeyvalStore(undefined, undefined, () => new IDBFactory());
    await store.batch([['a', 'A'], ['b', 'B'], ['gone', 'x']], []);
    await store.batch([['c', 'C']], ['gone']);
    expect(await store.getMany(['a', 'b', 'c', 'gone'])).toEqual(['A', 'B', 'C', undefined]);
    // A value that cannot be stored aborts the whole batch.
    await expect(store.batch([['a', 'changed'], ['bad', () => 0]], ['b'])).rejects.toThrow();
    expect(await store.getMany(['a', 'b', 'bad'])).toEqual(['A', 'B', undefined]);
  });
});
