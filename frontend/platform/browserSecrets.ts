// The browser's secret store. A page has no keyring: by default secrets live in memory only and
// a reload forgets them. The user may choose to keep them; they are then stored encrypted
// (AES-GCM) in IndexedDB under a key the page can use but never read back (non-extractable).
import { BROWSER_SECRET_PREFIX, SECRET_KEY_RECORD, SECRETS_KEPT_FLAG } from '../stores/storageKeys';
import type { Platform } from './types';

export interface SecretRecordStore {
  get<T>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
  del(key: string): Promise<void>;
  keys(): Promise<string[]>;
}

interface Sealed {
  iv: Uint8Array<ArrayBuffer>;
  data: ArrayBuffer;
}

export interface BrowserSecrets {
  secrets: Platform['secrets'];
  /** Whether secrets outlive a reload (the user's choice, off by default). */
  kept(): boolean;
  /** Keeps them, encrypted, from now on (those already held included), or stops and deletes them. */
  setKept(keep: boolean): Promise<void>;
}

export function createBrowserSecrets(store: SecretRecordStore, local: Storage | null, subtle: SubtleCrypto = crypto.subtle): BrowserSecrets {
  const held = new Map<string, string>();
  const kept = () => local?.getItem(SECRETS_KEPT_FLAG) === '1';

  const key = async (create: boolean): Promise<CryptoKey | undefined> => {
    const existing = await store.get<CryptoKey>(SECRET_KEY_RECORD);
    if (existing || !create) return existing;
    const made = await subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
    await store.set(SECRET_KEY_RECORD, made);
    return made;
  };

  const seal = async (id: string, value: string) => {
    const iv = crypto.getRandomValues(new Uint8Array(12));
    const data = await subtle.encrypt({ name: 'AES-GCM', iv }, (await key(true))!, new TextEncoder().encode(value));
    await store.set(BROWSER_SECRET_PREFIX + id, { iv, data } satisfies Sealed);
  };

  const unseal = async (id: string): Promise<string | null> => {
    const sealed = await store.get<Sealed>(BROWSER_SECRET_PREFIX + id);
    const k = sealed && (await key(false));
    if (!sealed || !k) return null;
    return new TextDecoder().decode(await subtle.decrypt({ name: 'AES-GCM', iv: sealed.iv }, k, sealed.data));
  };

  const dropStored = async () => {
    const names = (await store.keys()).filter((k) => k.startsWith(BROWSER_SECRET_PREFIX));
    for (const name of names) await store.del(name);
    await store.del(SECRET_KEY_RECORD);
  };

  return {
    secrets: {
      secure: false,
      async get(id) {
        const value = held.get(id) ?? (kept() ? await unseal(id) : null);
        if (value !== null) held.set(id, value);
        return value;
      },
      async set(id, value) {
        held.set(id, value);
        if (kept()) await seal(id, value);
      },
      async remove(id) {
        held.delete(id);
        await store.del(BROWSER_SECRET_PREFIX + id);
      },
    },
    kept,
    async setKept(keep) {
      if (!keep) {
        local?.removeItem(SECRETS_KEPT_FLAG);
        await dropStored();
        return;
      }
      for (const [id, value] of held) await seal(id, value);
      local?.setItem(SECRETS_KEPT_FLAG, '1');
    },
  };
}
