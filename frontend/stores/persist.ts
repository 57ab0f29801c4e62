// The persisted-store envelope {state, version} over a string back end (local storage or the
// IndexedDB key-value store). Reading never throws: an unreadable value is kept aside under
// `<key>.corrupt` and the store starts from its defaults.
import type { PersistStorage, StorageValue } from 'zustand/middleware';
import { errorText, isRecord } from '../platform/utils';
import { CORRUPT_SUFFIX } from './storageKeys';

export interface Envelope<S> {
  state: S;
  version: number;
}

/** A store of string values; local storage is synchronous, IndexedDB is not. */
export interface StringBackend {
  getItem(name: string): string | null | Promise<string | null>;
  setItem(name: string, value: string): void | Promise<void>;
  removeItem(name: string): void | Promise<void>;
}

export interface Sanitized<S> {
  state: S;
  /** What had to be dropped; non-empty means the stored value is kept aside. */
  problems: string[];
}

export interface EnvelopeOptions<S> {
  version: number;
  /** Checks the stored state's shape field by field. */
  sanitize?: (state: Record<string, unknown>) => Sanitized<S>;
}

export type EnvelopeRead<S> = { ok: true; envelope: Envelope<S>; problems: string[] } | { ok: false; problem: string };

/** Parses and checks one stored envelope. */
export function readEnvelope<S>(raw: string, options: EnvelopeOptions<S>): EnvelopeRead<S> {
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch (error) {
    return { ok: false, problem: `JSON illisible (${errorText(error)})` };
  }
  if (!isRecord(parsed) || !isRecord(parsed.state) || typeof parsed.version !== 'number') {
    return { ok: false, problem: 'forme inattendue' };
  }
  if (parsed.version !== options.version) {
    return { ok: false, problem: `version ${parsed.version} au lieu de ${options.version}` };
  }
  if (!options.sanitize) return { ok: true, envelope: { state: parsed.state as S, version: parsed.version }, problems: [] };
  const { state, problems } = options.sanitize(parsed.state);
  return { ok: true, envelope: { state, version: parsed.version }, problems };
}

// Set while everything is being erased: no store may write again before the reload.
let writesSuspended = false;

export function suspendWrites(): void {
  writesSuspended = true;
}

export function resumeWrites(): void {
  writesSuspended = false;
}

export function writesAreSuspended(): boolean {
  return writesSuspended;
}

function then<T, R>(value: T | Promise<T>, fn: (v: T) => R | Promise<R>): R | Promise<R> {
  return value instanceof Promise ? value.then(fn) : fn(value);
}

function logFailure(what: string, name: string, error: unknown): void {
  console.error(`${what} « ${name} » : ${errorText(error)}`);
}

/** Keeps an unreadable value under `<key>.corrupt` (or `.corrupt.2`, … when taken). */
export function keepAside(backend: StringBackend, name: string, raw: string): string | Promise<string> {
  const candidates = [name + CORRUPT_SUFFIX, ...Array.from({ length: 8 }, (_, i) => `${name}${CORRUPT_SUFFIX}.${i + 2}`)];
  const tryAt = (i: number): string | Promise<string> => {
    const target = candidates[i]!;
    return then(backend.getItem(target), (existing) => {
      if (existing !== null && existing !== raw && i < candidates.length - 1) return tryAt(i + 1);
      return then(backend.setItem(target, raw), () => target);
    });
  };
  return tryAt(0);
}

/** zustand persist storage writing the envelope as JSON text. */
export function envelopeStorage<S>(backend: StringBackend, options: EnvelopeOptions<S>): PersistStorage<S> {
  const setAside = (name: string, raw: string, problem: string) => {
    try {
      const kept = keepAside(backend, name, raw);
      const report = (where: string) =>
        console.error(`Valeur enregistrée « ${name} » ignorée (${problem}) ; conservée sous « ${where} ».`);
      if (kept instanceof Promise) return kept.then(report, (error) => logFailure('Mise de côté impossible pour', name, error));
      report(kept);
    } catch (error) {
      logFailure('Mise de côté impossible pour', name, error);
    }
    return undefined;
  };

  const interpret = (name: string, raw: string | null): StorageValue<S> | null | Promise<StorageValue<S> | null> => {
    if (raw === null) return null;
    const read = readEnvelope<S>(raw, options);
    if (!read.ok) {
      return then(setAside(name, raw, read.problem), () => null);
    }
    if (read.problems.length > 0) {
      return then(setAside(name, raw, read.problems.join(' ; ')), () => read.envelope);
    }
    return read.envelope;
  };

  return {
    getItem(name) {
      let raw: string | null | Promise<string | null>;
      try {
        raw = backend.getItem(name);
      } catch (error) {
        logFailure('Lecture impossible de', name, error);
        return null;
      }
      if (raw instanceof Promise) {
        return raw.then(
          (value) => interpret(name, value),
          (error) => {
            logFailure('Lecture impossible de', name, error);
            return null;
          },
        );
      }
      return interpret(name, raw);
    },
    setItem(name, value) {
      if (writesSuspended) return;
      try {
        const done = backend.setItem(name, JSON.stringify(value));
        if (done instanceof Promise) return done.catch((error) => logFailure('Écriture impossible de', name, error));
      } catch (error) {
        logFailure('Écriture impossible de', name, error);
      }
    },
    removeItem(name) {
      try {
        const done = backend.removeItem(name);
        if (done instanceof Promise) return done.catch((error) => logFailure('Suppression impossible de', name, error));
      } catch (error) {
        logFailure('Suppression impossible de', name, error);
      }
    },
  };
}

/** An in-memory back end, for environments without local storage. */
export function memoryBackend(initial: Record<string, string> = {}): StringBackend & { data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (name) => data.get(name) ?? null,
    setItem: (name, value) => void data.set(name, value),
    removeItem: (name) => void data.delete(name),
  };
}

function webStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/** The web view's local storage, or memory when there is none (tests under Node, locked-down pages). */
export function localBackend(): StringBackend {
  const storage = webStorage();
  if (!storage) return memoryBackend();
  return {
    getItem: (name) => storage.getItem(name),
    setItem: (name, value) => storage.setItem(name, value),
    removeItem: (name) => storage.removeItem(name),
  };
}
