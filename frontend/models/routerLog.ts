// The router event log: every success, error, cooldown and wait, newest first. Up to 400 entries
// live in memory; the newest 200 are persisted so the dashboard survives a restart.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { makeId } from '../platform/utils';
import type { RouterEvent, RouterEventInput } from './streamTypes';

export const ROUTER_EVENTS_STORAGE_KEY = 'tolva.router.events.v1';
const MEMORY_LIMIT = 400;
const STORED_LIMIT = 200;
const VERSION = 0;

export interface RouterLogState {
  events: RouterEvent[];
  push(event: RouterEventInput): RouterEvent;
  clear(): void;
}

type LogStorage = Pick<Storage, 'getItem' | 'setItem'>;

function defaultStorage(): LogStorage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

function restore(storage: LogStorage | null): RouterEvent[] {
  try {
    const raw = storage?.getItem(ROUTER_EVENTS_STORAGE_KEY);
    if (!raw) return [];
    const envelope = JSON.parse(raw) as { state?: { events?: unknown }; version?: unknown };
    if (envelope.version !== VERSION) {
      console.error(`Journal du routeur ignoré : version ${String(envelope.version)} inattendue`);
      return [];
    }
    const events = envelope.state?.events;
    return Array.isArray(events) ? (events as RouterEvent[]).slice(0, MEMORY_LIMIT) : [];
  } catch {
    return [];
  }
}

export function createRouterLog(
  options: { storage?: LogStorage | null; now?: () => number } = {},
): StoreApi<RouterLogState> {
  const storage = options.storage === undefined ? defaultStorage() : options.storage;
  const now = options.now ?? Date.now;
  const persist = (events: RouterEvent[]) => {
    try {
      storage?.setItem(
        ROUTER_EVENTS_STORAGE_KEY,
        JSON.stringify({ state: { events: events.slice(0, STORED_LIMIT) }, version: VERSION }),
      );
    } catch {
      // storage full or unavailable: the log stays in memory
    }
  };
  return createStore<RouterLogState>()((set, get) => ({
    events: restore(storage),
    push(input) {
      const event: RouterEvent = { id: makeId('ev_'), ts: now(), ...input };
      const events = [event, ...get().events].slice(0, MEMORY_LIMIT);
      set({ events });
      persist(events);
      return event;
    },
    clear() {
      set({ events: [] });
      persist([]);
    },
  }));
}

/** The front end's one router event log. */
export const routerLog: StoreApi<RouterLogState> = createRouterLog();
