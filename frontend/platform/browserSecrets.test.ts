import { IDBFactory } from 'fake-indexeddb';
import { afterEach, describe, expect, it } from 'vitest';
import { eraseAll } from '../stores/data';
import { openKeyvalStore, type KeyvalStore } from '../stores/keyval';
import { resumeWrites } from '../stores/persist';
import type { SettingsStore } from '../stores/settings';
import { createBrowserSecrets } from './browserSecrets';

const KEY = 'sk-test-0123456789abcdef';

afterEach(() => {
  resumeWrites();
  localStorage.clear();
});

/** A page load: a fresh secret store over the same IndexedDB and local storage. */
function load(factory: IDBFactory): { keyval: KeyvalStore; store: ReturnType<typeof createBrowserSecrets> } {
  const keyval = openKeyvalStore(undefined, undefined, () => factory);
  return { keyval, store: createBrowserSecrets(keyval, localStorage) };
}

/** Everything stored, as text where it can be read as text. */
async function storedText(keyval: KeyvalStore): Promise<string> {
  const names = await keyval.keys();
  const values = await keyval.getMany(names);
  const local = Object.keys(localStorage).map((k) => `${k}=${localStorage.getItem(k)}`);
  const decode = (v: unknown) => (v && typeof v === 'object' && 'data' in v ? new TextDecoder().decode((v as { data: ArrayBuffer }).data) : JSON.stringify(v));
  return [...names, ...values.map(decode), ...local].join('\n');
}

describe('secrets in the browser', () => {
  it('are held in memory only by default: a reload forgets them and nothing is stored', async () => {
    const factory = new IDBFactory();
    const first = load(factory);
    expect(first.store.secrets.secure).toBe(false);
    expect(first.store.kept()).toBe(false);
    await first.store.secrets.set('key.k1', KEY);
    expect(await first.store.secrets.get('key.k1')).toBe(KEY);
    expect(await storedText(first.keyval)).not.toContain(KEY);
    expect(await first.keyval.keys()).toEqual([]);

    const second = load(factory);
    expect(await second.store.secrets.get('key.k1')).toBeNull();
  });

  it('once kept, survive a reload, stored only encrypted under a key that cannot be read back', async () => {
    const factory = new IDBFactory();
    const first = load(factory);
    await first.store.secrets.set('key.before', KEY);
    await first.store.setKept(true);
    await first.store.secrets.set('mcp.s1', '{"TOKEN":"mcp-secret-value"}');

    const stored = await storedText(first.keyval);
    expect(stored).not.toContain(KEY);
    expect(stored).not.toContain('mcp-secret-value');
    const cryptoKey = await first.keyval.get<CryptoKey>('tolva.secretkey');
    expect(cryptoKey).toMatchObject({ extractable: false, algorithm: { name: 'AES-GCM' } });
    expect((await first.keyval.keys()).sort()).toEqual(['tolva.secret.key.before', 'tolva.secret.mcp.s1', 'tolva.secretkey']);

    const second = load(factory);
    expect(second.store.kept()).toBe(true);
    expect(await second.store.secrets.get('key.before')).toBe(KEY);
    expect(await second.store.secrets.get('mcp.s1')).toBe('{"TOKEN":"mcp-secret-value"}');
    await second.store.secrets.remove('key.before');
    expect(await load(factory).store.secrets.get('key.before')).toBeNull();
  });

  it('are deleted with their key when the user stops keeping them', async () => {
    const factory = new IDBFactory();
    const first = load(factory);
    await first.store.setKept(true);
    await first.store.secrets.set('key.k1', KEY);
    await first.store.setKept(false);
    expect(await first.keyval.keys()).toEqual([]);
    expect(await first.store.secrets.get('key.k1')).toBe(KEY);
    expect(await load(factory).store.secrets.get('key.k1')).toBeNull();
  });

  it('are erased with their key by erase-all', async () => {
    const factory = new IDBFactory();
    const { keyval, store } = load(factory);
    await store.setKept(true);
    const id = 'k1';
    await store.secrets.set(`key.${id}`, KEY);
    const settings = { getState: () => ({ keys: [{ id }], mcpServers: [], forgetSecrets: () => {} }) } as unknown as SettingsStore;
    await eraseAll({ secrets: store.secrets, settings, keyval, local: localStorage, reload: () => {}, chat: { cancelPending: () => {} } });
    expect(await keyval.keys()).toEqual([]);
    expect(localStorage.getItem('tolva.secrets.kept')).toBeNull();
    expect(await load(factory).store.secrets.get(`key.${id}`)).toBeNull();
  });
});
