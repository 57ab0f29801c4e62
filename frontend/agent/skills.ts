// The skills store: named instructions the model may load with use_skill. A skill is an
// instruction to the model, so one that arrives from elsewhere (install, replaceAll) or whose
// text changed stays off until the user has seen it and turned it on.
import { create, type StoreApi, type UseBoundStore } from 'zustand';
import { persist } from 'zustand/middleware';
import { makeId } from '../platform/utils';
import { envelopeStorage, localBackend, type StringBackend } from '../stores/persist';
import { STORAGE_KEYS } from '../stores/storageKeys';

export interface Skill {
  id: string;
  name: string;
  description: string;
  content: string;
  enabled: boolean;
  source?: string;
  remoteId?: string;
  installedAt: number;
}

export type SkillInput = Partial<Omit<Skill, 'enabled' | 'installedAt'>> & Pick<Skill, 'name' | 'description' | 'content'>;

export interface SkillsState {
  installed: Skill[];
  install(skill: SkillInput): string;
  upsertLocal(skill: SkillInput): string;
  toggle(id: string): void;
  remove(id: string): void;
  replaceAll(list: Skill[]): void;
}

export type SkillsStore = UseBoundStore<StoreApi<SkillsState>>;

export function enabledSkills(state: Pick<SkillsState, 'installed'>): Skill[] {
  return state.installed.filter((s) => s.enabled);
}

/** A merge keeps the record on only when its text is unchanged. */
function merged(old: Skill, patch: Partial<Skill>): Skill {
  const next = { ...old, ...patch, id: old.id };
  next.enabled = old.enabled && next.content === old.content && next.name === old.name && next.description === old.description;
  return next;
}

function isSkill(x: unknown): x is Skill {
  const s = x as Skill;
  return typeof x === 'object' && x !== null && typeof s.id === 'string' && typeof s.name === 'string' &&
    typeof s.description === 'string' && typeof s.content === 'string' && typeof s.enabled === 'boolean';
}

export function createSkillsStore(deps: { backend?: StringBackend; now?: () => number } = {}): SkillsStore {
  const now = deps.now ?? Date.now;
  return create<SkillsState>()(
    persist(
      (set, get) => ({
        installed: [],
        install: (skill) => {
          const existing = skill.remoteId ? get().installed.find((s) => s.remoteId === skill.remoteId) : undefined;
          if (existing) {
            set((s) => ({ installed: s.installed.map((x) => (x.id === existing.id ? merged(x, skill) : x)) }));
            return existing.id;
          }
          const id = makeId('sk_');
          set((s) => ({ installed: [{ ...skill, id, enabled: false, installedAt: now() }, ...s.installed] }));
          return id;
        },
        upsertLocal: (skill) => {
          const existing = skill.id ? get().installed.find((s) => s.id === skill.id) : undefined;
          if (existing) {
            // Written on this machine by the user: what they typed is what they saw.
            set((s) => ({ installed: s.installed.map((x) => (x.id === existing.id ? { ...x, ...skill, id: x.id } : x)) }));
            return existing.id;
          }
          const id = skill.id ?? makeId('sk_');
          set((s) => ({ installed: [{ ...skill, id, enabled: true, source: 'local', installedAt: now() }, ...s.installed] }));
          return id;
        },
        toggle: (id) => set((s) => ({ installed: s.installed.map((x) => (x.id === id ? { ...x, enabled: !x.enabled } : x)) })),
        remove: (id) => set((s) => ({ installed: s.installed.filter((x) => x.id !== id) })),
        replaceAll: (list) =>
          set((s) => {
            const before = new Map(s.installed.map((x) => [x.id, x]));
            return {
              installed: list.map((x) => {
                const old = before.get(x.id);
                return old ? merged(old, x) : { ...x, enabled: false };
              }),
            };
          }),
      }),
      {
        name: STORAGE_KEYS.skills,
        version: 1,
        storage: envelopeStorage<{ installed: Skill[] }>(deps.backend ?? localBackend(), {
          version: 1,
          sanitize: (raw) => {
            const list = Array.isArray(raw.installed) ? raw.installed : [];
            const installed = list.filter(isSkill);
            return { state: { installed }, problems: installed.length === list.length ? [] : ['installed'] };
          },
        }),
        partialize: (s) => ({ installed: s.installed }),
      },
    ),
  );
}

/** The app's skills store, restored from local storage when this module loads. */
export const useSkills: SkillsStore = createSkillsStore();
