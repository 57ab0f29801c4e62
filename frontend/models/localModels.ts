// What is installed on the local model server and what is downloading: listing, inspecting,
// downloading and deleting models, and keeping the `ollama` provider's models and the routing
// policy in step with them.
import { create, type StoreApi, type UseBoundStore } from 'zustand';
import type { SettingsStore } from '../stores/settings';
import type { FetchLike } from './listModels';
import { LOCAL_PROVIDER } from './catalog';
import { catalogEntry, type LocalModelEntry } from './localCatalog';
import { estimateSpeed, speedFactor, type HardwareProfile } from './localHardware';
import * as api from './ollamaApi';
import type { ModelSpec, RouteTarget, TaskId } from './types';

export { LOCAL_PROVIDER };
export const LOCAL_CONTEXT_CAP = 32768;
export const LOCAL_CONTEXT_DEFAULT = 16384;
const SPEED_WINDOW_MS = 500;
export const BENCH_PROMPT = 'Write two short sentences about the sea.';

export interface PullState {
  status: string;
  completed: number;
  total: number;
  speed: number;
  controller: AbortController;
  error?: string;
}

export interface ModelCapabilities {
  chat: boolean;
  tools: boolean;
  vision: boolean;
  reasoning: boolean;
  context: number | null;
}

export interface LocalModelState {
  installed: api.InstalledModel[];
  pulls: Record<string, PullState>;
  setInstalled(list: api.InstalledModel[]): void;
  setPull(id: string, state: PullState | null): void;
}

export type LocalModelStore = UseBoundStore<StoreApi<LocalModelState>>;

export function createLocalModelStore(): LocalModelStore {
  return create<LocalModelState>()((set) => ({
    installed: [],
    pulls: {},
    setInstalled: (installed) => set({ installed }),
    setPull: (id, state) =>
      set((s) => {
        const pulls = { ...s.pulls };
        if (state) pulls[id] = state;
        else delete pulls[id];
        return { pulls };
      }),
  }));
}

/** The same model, whatever a trailing ":latest" says. */
export const bareName = (name: string) => name.replace(/:latest$/, '');
export const sameModel = (a: string, b: string) => bareName(a) === bareName(b);

export function capabilitiesOf(details: api.ModelDetails): ModelCapabilities {
  const has = (c: string) => details.capabilities.includes(c);
  return { chat: has('completion'), tools: has('tools'), vision: has('vision'), reasoning: has('thinking'), context: details.contextLength };
}

export function toModelSpec(id: string, caps: ModelCapabilities | null): ModelSpec {
  const entry = catalogEntry(id);
  const known = caps?.context && caps.context > 0 ? caps.context : (entry?.context ?? LOCAL_CONTEXT_DEFAULT);
  const flags = caps ?? { tools: entry?.tools ?? false, vision: entry?.vision ?? false, reasoning: entry?.reasoning ?? false };
  return {
    id,
    label: entry?.name ?? id,
    context: Math.min(LOCAL_CONTEXT_CAP, known),
    caps: { tools: flags.tools, vision: flags.vision, reasoning: flags.reasoning },
  };
}

const TASKS_OF: Record<string, TaskId[]> = {
  code: ['code'],
  reasoning: ['reasoning'],
  vision: ['vision'],
  light: ['fast'],
  general: ['reasoning', 'fast'],
  uncensored: ['reasoning', 'fast'],
};

/** The route tasks a local model serves (a model outside the catalog counts as general). */
export function policyTasksFor(spec: ModelSpec): TaskId[] {
  const tasks = new Set<TaskId>();
  for (const category of catalogEntry(spec.id)?.categories ?? ['general']) for (const t of TASKS_OF[category] ?? []) tasks.add(t);
  if (spec.caps.tools) {
    tasks.add('code');
    tasks.add('reasoning');
  }
  if (spec.caps.vision) tasks.add('vision');
  return [...tasks];
}

const isLocal = (t: RouteTarget, id: string) => t.providerId === LOCAL_PROVIDER && sameModel(t.modelId, id);

export function createLocalModels(deps: { fetch: FetchLike; root: string; settings: SettingsStore; store?: LocalModelStore; now?: () => number }) {
  const store = deps.store ?? createLocalModelStore();
  const now = deps.now ?? (() => Date.now());
  const settings = () => deps.settings.getState();

  async function listInstalledModels(): Promise<api.InstalledModel[]> {
    const list = await api.listInstalled(deps.fetch, deps.root);
    store.getState().setInstalled(list);
    return list;
  }

  async function showModel(name: string): Promise<ModelCapabilities | null> {
    try {
      return capabilitiesOf(await api.showModel(deps.fetch, deps.root, name));
    } catch {
      return null;
    }
  }

  function addToPolicy(spec: ModelSpec, prefer: boolean): void {
    const target: RouteTarget = { providerId: LOCAL_PROVIDER, modelId: spec.id };
    for (const task of policyTasksFor(spec)) {
      const chain = settings().policy[task] ?? [];
      if (prefer) settings().setPolicy(task, [target, ...chain.filter((t) => !isLocal(t, spec.id))]);
      else if (!chain.some((t) => isLocal(t, spec.id))) settings().setPolicy(task, [...chain, target]);
    }
  }

  function removeFromPolicy(id: string): void {
    const policy = settings().policy;
    for (const task of Object.keys(policy) as TaskId[]) {
      const chain = policy[task] ?? [];
      if (chain.some((t) => isLocal(t, id))) settings().setPolicy(task, chain.filter((t) => !isLocal(t, id)));
    }
  }

  async function syncLocalModels(): Promise<ModelSpec[]> {
    const installed = await listInstalledModels();
    const found = await Promise.all(installed.map(async (m) => ({ m, caps: await showModel(m.name) })));
    const specs = found.filter(({ caps }) => caps === null || caps.chat).map(({ m, caps }) => toModelSpec(bareName(m.name), caps));
    settings().replaceModels(LOCAL_PROVIDER, specs);
    for (const spec of specs) addToPolicy(spec, false);
    return specs;
  }

  async function registerLocalModel(name: string): Promise<void> {
    const list = await syncLocalModels().catch(() => [] as ModelSpec[]);
    let spec = list.find((s) => sameModel(s.id, name));
    if (!spec) {
      spec = toModelSpec(bareName(name), await showModel(name));
      settings().addModels(LOCAL_PROVIDER, [spec]);
    }
    settings().setProviderEnabled(LOCAL_PROVIDER, true);
    addToPolicy(spec, true);
  }

  /** Never throws: the outcome is in the store's pulls (an error state keeps the server's message). */
  async function pullModel(id: string): Promise<void> {
    const controller = new AbortController();
    const layers = new Map<string, { total: number; completed: number }>();
    let window = { time: now(), bytes: 0 };
    let speed = 0;
    let last: PullState = { status: 'starting', completed: 0, total: 0, speed: 0, controller };
    const setPull = (state: PullState | null) => store.getState().setPull(id, state);
    setPull(last);
    try {
      for await (const line of api.pullModel(deps.fetch, deps.root, id, controller.signal)) {
        if (line.digest && line.total !== undefined) layers.set(line.digest, { total: line.total, completed: line.completed ?? 0 });
        let total = 0;
        let completed = 0;
        for (const l of layers.values()) {
          total += l.total;
          completed += l.completed;
        }
        const t = now();
        if (t - window.time > SPEED_WINDOW_MS) {
          const instant = ((completed - window.bytes) * 1000) / (t - window.time);
          speed = speed === 0 ? instant : 0.6 * speed + 0.4 * instant;
          window = { time: t, bytes: completed };
        }
        last = { status: line.status || 'pulling', completed, total, speed: Math.max(0, speed), controller };
        setPull(last);
        if (line.status === 'success') {
          setPull(null);
          await registerLocalModel(id);
          return;
        }
      }
      // Ended without a word of success: the server may still have finished.
      setPull(null);
      const installed = await listInstalledModels().catch(() => [] as api.InstalledModel[]);
      if (installed.some((m) => sameModel(m.name, id))) await registerLocalModel(id);
    } catch (error) {
      if (controller.signal.aborted) {
        setPull(null);
        return;
      }
      setPull({ ...last, status: 'error', error: error instanceof Error ? error.message : String(error) });
    }
  }

  function cancelPull(id: string): void {
    store.getState().pulls[id]?.controller.abort();
  }

  /** Throws on failure. The policy loses the model even when the refresh afterwards fails. */
  async function deleteLocalModel(id: string): Promise<void> {
    await api.deleteModel(deps.fetch, deps.root, id);
    try {
      await syncLocalModels();
    } finally {
      removeFromPolicy(id);
    }
  }

  async function benchmarkModel(id: string, signal?: AbortSignal): Promise<number> {
    const r = await api.generate(deps.fetch, deps.root, { model: id, prompt: BENCH_PROMPT, options: { num_predict: 64, temperature: 0.2 } }, signal);
    if (!r.evalCount || !r.evalDurationNs) throw new Error('Mesure indisponible');
    return r.evalCount / (r.evalDurationNs / 1e9);
  }

  /** Times the first installed catalog model and keeps measured ÷ estimated as the speed factor.
   * Null when there is nothing to measure; throws when the measure fails or is cancelled. */
  async function calibrate(profile: HardwareProfile | null, signal?: AbortSignal): Promise<{ entry: LocalModelEntry; measured: number } | null> {
    const entry = store
      .getState()
      .installed.map((m) => catalogEntry(m.name))
      .find((e) => e !== undefined);
    if (!entry || !profile) return null;
    const measured = await benchmarkModel(entry.id, signal);
    const estimated = estimateSpeed(entry, profile, 1).tps;
    if (estimated !== null) settings().set({ localSpeedFactor: speedFactor(measured, estimated) });
    return { entry, measured };
  }

  return { store, calibrate, listInstalledModels, showModel, addToPolicy, syncLocalModels, registerLocalModel, pullModel, cancelPull, deleteLocalModel, benchmarkModel };
}

export type LocalModels = ReturnType<typeof createLocalModels>;
