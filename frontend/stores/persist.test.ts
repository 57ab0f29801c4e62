import { afterEach, describe, expect, it, vi } from 'vitest';
import { envelopeStorage, keepAside, memoryBackend, readEnvelope, resumeWrites, suspendWrites, type StringBackend } from './persist';

afterEach(() => {
  resumeWrites();
  vi.restoreAllMocks();
});

describe('readEnvelope', () => {
  it.each([
    ['bad JSON', '{"state":', false],
    ['a list', '[1,2]', false],
    ['no version', '{"state":{}}', false],
    ['state not an object', '{"state":3,"version":1}', false],
    ['state a list', '{"state":[],"version":1}', false],
    ['a newer version', '{"state":{},"version":2}', false],
    ['an older version', '{"state":{},"version":0}', false],
    ['a good envelope', '{"state":{"a":1},"version":1}', true],
  ])('%s → readable: %s', (_label, raw, ok) => {
    expect(readEnvelope(raw, { version: 1 }).ok).toBe(ok);
  });
});

describe('envelopeStorage', () => {
  it('writes and reads the envelope as JSON text', () => {
    const backend = memoryBackend();
    const storage = envelopeStorage<{ a: number }>(backend, { version: 3 });
    storage.setItem('k', { state: { a: 1 }, version: 3 });
    expect(JSON.parse(backend.data.get('k')!)).toEqual({ state: { a: 1 }, version: 3 });
    expect(storage.getItem('k')).toEqual({ state: { a: 1 }, version: 3 });
    expect(storage.getItem('missing')).toBeNull();
  });

  it('keeps an unreadable value aside and starts empty', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const backend = memoryBackend({ k: 'not json', 'k.corrupt': 'older junk' });
    const storage = envelopeStorage(backend, { version: 1 });
    expect(storage.getItem('k')).toBeNull();
    expect(backend.data.get('k.corrupt')).toBe('older junk');
    expect(backend.data.get('k.corrupt.2')).toBe('not json');
    expect(error).toHaveBeenCalledTimes(1);
    expect(String(error.mock.calls[0]![0])).toContain('k.corrupt.2');
    // reading the same value again does not make a third copy
    storage.getItem('k');
    expect([...backend.data.keys()].filter((n) => n.startsWith('k.corrupt'))).toHaveLength(2);
  });

  it('returns the sanitized state and keeps the original aside when fields were dropped', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const raw = JSON.stringify({ state: { good: 1, bad: 'x' }, version: 1 });
    const backend = memoryBackend({ k: raw });
    const storage = envelopeStorage<{ good?: number }>(backend, {
      version: 1,
      sanitize: (s) => ({ state: { good: s.good as number }, problems: s.bad ? ['bad illisible'] : [] }),
    });
    expect(storage.getItem('k')).toEqual({ state: { good: 1 }, version: 1 });
    expect(backend.data.get('k.corrupt')).toBe(raw);
  });

  it('works over an asynchronous back end', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const inner = memoryBackend({ k: '{"state":{},"version":9}' });
    const backend: StringBackend = {
      getItem: async (n) => inner.getItem(n),
      setItem: async (n, v) => inner.setItem(n, v),
      removeItem: async (n) => inner.removeItem(n),
    };
    const storage = envelopeStorage(backend, { version: 1 });
    expect(await storage.getItem('k')).toBeNull();
    expect(inner.data.get('k.corrupt')).toBe('{"state":{},"version":9}');
  });

  it('never throws when the back end fails', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const backend: StringBackend = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('quota');
      },
      removeItem: () => {
        throw new Error('denied');
      },
    };
    const storage = envelopeStorage(backend, { version: 1 });
    expect(storage.getItem('k')).toBeNull();
    expect(() => storage.setItem('k', { state: {}, version: 1 })).not.toThrow();
    expect(() => storage.removeItem('k')).not.toThrow();
    expect(error).toHaveBeenCalledTimes(3);
  });

  it('writes nothing while writes are suspended', () => {
    const backend = memoryBackend();
    const storage = envelopeStorage(backend, { version: 1 });
    suspendWrites();
    storage.setItem('k', { state: {}, version: 1 });
    expect(backend.data.size).toBe(0);
  });

  it('keepAside overwrites the last slot once all are taken', () => {
    const backend = memoryBackend({ 'k.corrupt': 'a', ...Object.fromEntries(Array.from({ length: 8 }, (_, i) => [`k.corrupt.${i + 2}`, `x${i}`])) });
    expect(keepAside(backend, 'k', 'new')).toBe('k.corrupt.9');
    expect(backend.data.get('k.corrupt.9')).toBe('new');
  });
});
