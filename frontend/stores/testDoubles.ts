// Test doubles shared by the store tests: an in-memory secret store.
import type { Platform } from '../platform';

export interface MemorySecrets {
  values: Map<string, string>;
  secrets: Platform['secrets'];
  /** Ids whose next operations fail. */
  failing: Set<string>;
  /** Ids whose reads fail while writes still work. */
  failingReads: Set<string>;
}

export function memorySecrets(initial: Record<string, string> = {}): MemorySecrets {
  const values = new Map(Object.entries(initial));
  const failing = new Set<string>();
  const failingReads = new Set<string>();
  const check = (id: string) => {
    if (failing.has(id)) throw new Error(`trousseau verrouillé (${id})`);
  };
  return {
    values,
    failing,
    failingReads,
    secrets: {
      secure: true,
      get: async (id) => {
        check(id);
        if (failingReads.has(id)) throw new Error(`lecture refusée (${id})`);
        return values.get(id) ?? null;
      },
      set: async (id, value) => {
        check(id);
        values.set(id, value);
      },
      remove: async (id) => {
        check(id);
        values.delete(id);
      },
    },
  };
}
