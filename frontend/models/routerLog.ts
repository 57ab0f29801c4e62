// The router event log: every success, error, cooldown and wait, newest first. Up to 400 entries
// live in memory; the newest 200 are persisted so the dashboard survives a restart.
import { persist } from 'zustand/middleware';
import { createStore, type StoreApi } from 'zustand/vanilla';
import { makeId } from '../platform/utils';
import { envelopeStorage, localBackend, type StringBackend } from '../stores/persist';
import { STORAGE_KEYS } from '../stores/storageKeys';
import type { RouterEvent, RouterEventInput } from './streamTypes';

export const MEMORY_LIMIT = 400;
export const STORED_LIMIT = 200;
const VERSION = 0;

export interface RouterLogState {
  events: RouterEvent[];
  push(event: RouterEventInput): RouterEvent;
  clear(): void;
}

function sanitize(raw: Record<string, unknown>): { state: Pick<RouterLogState, 'events'>; problems: string[] } {
  const list = Array.isArray(raw.events) ? raw.events : [];
  const events = list.filter(
    (e): e is RouterEvent =>
      typeof e === 'object' && e !== null && typeof (e as RouterEvent).id === 'string' && typeof (e as RouterEvent).ts === 'number',
  );
  const problems = Array.isArray(raw.events) && events.length === list.length ? [] : ['entrées du journal illisibles'];
  return { state: { events: events.slice(0, MEMORY_LIMIT) }, problems };
}

export function createRouterLog(options: { backend?: StringBackend; now?: () => number } = {}): StoreApi<RouterLogState> {
  const now = options.now ?? Date.now;
  return createStore<RouterLogState>()(
    persist(
      (set, get) => ({
        events: [],
        push(input) {
          const event: RouterEvent = { id: makeId('ev_'), ts: now(), ...input };
          set({ events: [event, ...get().events].slice(0, MEMORY_LIMIT) });
          return event;
        },
        clear() {
          set({ events: [] });
        },
      }),
      {
        name: STORAGE_KEYS.routerEvents,
        version: VERSION,
        storage: envelopeStorage<Pick<RouterLogState, 'events'>>(options.backend ?? localBackend(), { version: VERSION, sanitize }),
        partialize: (state) => ({ events: state.events.slice(0, STORED_LIMIT) }),
      },
    ),
  );
}

/** The front end's one router event log. */
export const routerLog: StoreApi<RouterLogState> = createRouterLog();
