// Runs in progress, their phases, and the approvals and questions waiting for the user.
// Never persisted: after a restart nothing runs.
import { create, type StoreApi, type UseBoundStore } from 'zustand';
import type { PermissionResponse, RunPhase } from './types';

export interface RunEntry {
  controller: AbortController;
  startedAt: number;
  /** The assistant node being written; null while the run is reserved and has none yet. */
  nodeId: string | null;
  phase: RunPhase;
}

export const STOPPED_FEEDBACK = 'Interrompu par l’utilisateur.';
export const STOPPED_ANSWER = '(interrompu)';

export interface RunRegistryState {
  running: Record<string, RunEntry>;
  permissions: Record<string, (response: PermissionResponse) => void>;
  answers: Record<string, (answer: string) => void>;

  /** Holds the Thread for a run about to start; false when it already has one. */
  reserve(threadId: string, controller: AbortController): boolean;
  start(threadId: string, nodeId: string, controller: AbortController): void;
  setPhase(threadId: string, phase: RunPhase): void;
  finish(threadId: string): void;
  stop(threadId: string): void;
  awaitPermission(partId: string): Promise<PermissionResponse>;
  resolvePermission(partId: string, response: PermissionResponse): void;
  awaitAnswer(partId: string): Promise<string>;
  resolveAnswer(partId: string, text: string): void;
}

export type RunRegistry = UseBoundStore<StoreApi<RunRegistryState>>;

function without<T>(map: Record<string, T>, key: string): Record<string, T> {
  const next = { ...map };
  delete next[key];
  return next;
}

export function createRunRegistry(now: () => number = Date.now): RunRegistry {
  return create<RunRegistryState>()((set, get) => ({
    running: {},
    permissions: {},
    answers: {},

    reserve: (threadId, controller) => {
      if (get().running[threadId]) return false;
      set((s) => ({ running: { ...s.running, [threadId]: { controller, startedAt: now(), nodeId: null, phase: 'connecting' } } }));
      return true;
    },

    start: (threadId, nodeId, controller) =>
      set((s) => ({ running: { ...s.running, [threadId]: { controller, startedAt: now(), nodeId, phase: 'connecting' } } })),

    setPhase: (threadId, phase) =>
      set((s) => {
        const entry = s.running[threadId];
        if (!entry || entry.phase === phase) return s;
        return { running: { ...s.running, [threadId]: { ...entry, phase } } };
      }),

    finish: (threadId) => set((s) => (s.running[threadId] ? { running: without(s.running, threadId) } : s)),

    stop: (threadId) => {
      get().running[threadId]?.controller.abort();
      // Pending requests are keyed by Part id only: every waiting card is released.
      const { permissions, answers } = get();
      set({ permissions: {}, answers: {} });
      for (const resolve of Object.values(permissions)) resolve({ allow: false, feedback: STOPPED_FEEDBACK });
      for (const resolve of Object.values(answers)) resolve(STOPPED_ANSWER);
    },

    awaitPermission: (partId) =>
      new Promise<PermissionResponse>((resolve) => {
        set((s) => ({ permissions: { ...s.permissions, [partId]: resolve } }));
      }),

    resolvePermission: (partId, response) => {
      const resolve = get().permissions[partId];
      if (!resolve) return;
      set((s) => ({ permissions: without(s.permissions, partId) }));
      resolve(response);
    },

    awaitAnswer: (partId) =>
      new Promise<string>((resolve) => {
        set((s) => ({ answers: { ...s.answers, [partId]: resolve } }));
      }),

    resolveAnswer: (partId, text) => {
      const resolve = get().answers[partId];
      if (!resolve) return;
      set((s) => ({ answers: without(s.answers, partId) }));
      resolve(text);
    },
  }));
}
