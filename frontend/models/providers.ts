// The effective provider list: the built-in catalog plus the user's changes, and the pure
// operations that change those. The settings store keeps the state; everything here derives.
import { makeId } from '../platform/utils';
import { BUILTIN_PROVIDERS, TASK_IDS, capsOf } from './catalog';
import { stripTrailingSlash } from './dialect';
import type {
  ApiKeyEntry,
  EffectiveProvider,
  Limits,
  ModelSpec,
  Policy,
  ProviderSpec,
  ProviderState,
  ResolvedTarget,
  RouteTarget,
} from './types';

/** The catalog part of the settings store. */
export interface CatalogState {
  providerState: Record<string, ProviderState>;
  customProviders: ProviderSpec[];
}

/** Context given to models added by hand, by discovery or by the custom-provider form. */
export const DEFAULT_ADDED_CONTEXT = 32_768;

export function defaultProviderState(): ProviderState {
  return { enabled: true, extraModels: [], hiddenModels: [] };
}

export function providerStateOf(state: Pick<CatalogState, 'providerState'>, providerId: string): ProviderState {
  const entry = state.providerState[providerId];
  return entry ? { ...defaultProviderState(), ...entry } : defaultProviderState();
}

export function isProviderEnabled(state: Pick<CatalogState, 'providerState'>, providerId: string): boolean {
  return state.providerState[providerId]?.enabled ?? true;
}

/** Own models replaced by same-id extras, then the other extras in order, minus the hidden ones. */
export function effectiveModels(spec: ProviderSpec, entry?: ProviderState): ModelSpec[] {
  const extras = entry?.extraModels ?? [];
  const hidden = new Set(entry?.hiddenModels ?? []);
  const extraById = new Map<string, ModelSpec>();
  for (const m of extras) if (!extraById.has(m.id)) extraById.set(m.id, m);
  const own = spec.models.map((m) => extraById.get(m.id) ?? m);
  const ownIds = new Set(spec.models.map((m) => m.id));
  const appended: ModelSpec[] = [];
  for (const m of extraById.values()) if (!ownIds.has(m.id)) appended.push(m);
  return [...own, ...appended].filter((m) => !hidden.has(m.id));
}

/** Built-in providers in catalog order, then custom providers in creation order. */
export function effectiveProviders(state: CatalogState): EffectiveProvider[] {
  return [...BUILTIN_PROVIDERS, ...state.customProviders].map((spec) => ({
    ...spec,
    models: effectiveModels(spec, state.providerState[spec.id]),
  }));
}

let memo: { providerState: unknown; customProviders: unknown; result: EffectiveProvider[] } | null = null;

/** effectiveProviders, recomputed only when `providerState` or `customProviders` change identity. */
export function selectEffectiveProviders(state: CatalogState): EffectiveProvider[] {
  if (memo && memo.providerState === state.providerState && memo.customProviders === state.customProviders) {
    return memo.result;
  }
  const result = effectiveProviders(state);
  memo = { providerState: state.providerState, customProviders: state.customProviders, result };
  return result;
}

/** The provider's default limits overlaid field by field with the model's own. */
export function effectiveLimits(provider: Pick<ProviderSpec, 'defaultLimits'>, model: Pick<ModelSpec, 'limits'>): Limits {
  const limits: Limits = { ...provider.defaultLimits };
  for (const field of ['rpm', 'rpd', 'tpm'] as const) {
    const value = model.limits?.[field];
    if (value !== undefined) limits[field] = value;
  }
  return limits;
}

/** The target's provider and model in the effective list, or null when either is gone. */
export function resolveTarget(providers: readonly EffectiveProvider[], target: RouteTarget): ResolvedTarget | null {
  const provider = providers.find((p) => p.id === target.providerId);
  const model = provider?.models.find((m) => m.id === target.modelId);
  return provider && model ? { provider, model } : null;
}

/** The first item of each key, in order. */
function uniqueBy<T>(items: readonly T[], key: (item: T) => string): T[] {
  const seen = new Set<string>();
  return items.filter((item) => {
    const k = key(item);
    if (seen.has(k)) return false;
    seen.add(k);
    return true;
  });
}

function ownModels(state: CatalogState, providerId: string): ModelSpec[] {
  const spec = BUILTIN_PROVIDERS.find((p) => p.id === providerId) ?? state.customProviders.find((p) => p.id === providerId);
  return spec ? spec.models : [];
}

function withEntry(state: CatalogState, providerId: string, entry: ProviderState): Pick<CatalogState, 'providerState'> {
  return { providerState: { ...state.providerState, [providerId]: entry } };
}

export function setProviderEnabled(state: CatalogState, providerId: string, enabled: boolean): Pick<CatalogState, 'providerState'> {
  return withEntry(state, providerId, { ...providerStateOf(state, providerId), enabled });
}

/** Appends the models that are new to the provider; every given id is un-hidden. */
export function addModels(state: CatalogState, providerId: string, models: readonly ModelSpec[]): Pick<CatalogState, 'providerState'> {
  const entry = providerStateOf(state, providerId);
  const present = new Set([...ownModels(state, providerId), ...entry.extraModels].map((m) => m.id));
  const extraModels = [...entry.extraModels];
  for (const m of models) {
    if (present.has(m.id)) continue;
    present.add(m.id);
    extraModels.push(m);
  }
  const given = new Set(models.map((m) => m.id));
  const hiddenModels = entry.hiddenModels.filter((id) => !given.has(id));
  return withEntry(state, providerId, { ...entry, extraModels, hiddenModels });
}

/** Replaces the listed models' specs (an extra of the same id overrides a built-in one). */
export function updateModels(state: CatalogState, providerId: string, models: readonly ModelSpec[]): Pick<CatalogState, 'providerState'> {
  const entry = providerStateOf(state, providerId);
  const byId = new Map(models.map((m) => [m.id, m]));
  const extraModels = entry.extraModels.map((m) => byId.get(m.id) ?? m);
  const inExtras = new Set(extraModels.map((m) => m.id));
  for (const m of models) if (!inExtras.has(m.id)) extraModels.push(m);
  return withEntry(state, providerId, { ...entry, extraModels });
}

/** The provider shows exactly the given models. */
export function replaceModels(state: CatalogState, providerId: string, models: readonly ModelSpec[]): Pick<CatalogState, 'providerState'> {
  const entry = providerStateOf(state, providerId);
  const extraModels = uniqueBy(models, (m) => m.id);
  const kept = new Set(extraModels.map((m) => m.id));
  const hiddenModels = ownModels(state, providerId)
    .map((m) => m.id)
    .filter((id) => !kept.has(id));
  return withEntry(state, providerId, { ...entry, extraModels, hiddenModels });
}

export function hideModel(state: CatalogState, providerId: string, modelId: string): Pick<CatalogState, 'providerState'> {
  const entry = providerStateOf(state, providerId);
  if (entry.hiddenModels.includes(modelId)) return { providerState: state.providerState };
  return withEntry(state, providerId, { ...entry, hiddenModels: [...entry.hiddenModels, modelId] });
}

/** Stores the provider record under a fresh `custom_` id; returns the new list and the id. */
export function addCustomProvider(
  state: CatalogState,
  spec: Omit<ProviderSpec, 'id' | 'custom'>,
): { customProviders: ProviderSpec[]; id: string } {
  const id = makeId('custom_');
  const provider: ProviderSpec = { ...spec, id, custom: true };
  return { customProviders: [...state.customProviders, provider], id };
}

export interface CatalogWithKeys extends CatalogState {
  keys: ApiKeyEntry[];
  policy: Policy;
}

/** Drops the provider, its key records, its per-provider state and its targets in every chain. */
export function removeCustomProvider(
  state: CatalogWithKeys,
  providerId: string,
): Pick<CatalogWithKeys, 'customProviders' | 'keys' | 'policy' | 'providerState'> {
  const policy = { ...state.policy };
  for (const task of TASK_IDS) policy[task] = (state.policy[task] ?? []).filter((t) => t.providerId !== providerId);
  const providerState = { ...state.providerState };
  delete providerState[providerId];
  return {
    customProviders: state.customProviders.filter((p) => p.id !== providerId),
    keys: state.keys.filter((k) => k.providerId !== providerId),
    policy,
    providerState,
  };
}

/** Label of a model known only by its id: the part after the last "/", or the whole id. */
export function labelFromId(id: string): string {
  const tail = id.slice(id.lastIndexOf('/') + 1);
  return tail.length > 0 ? tail : id;
}

/** A model added by hand or by discovery: tools only. */
export function plainModel(id: string, context: number = DEFAULT_ADDED_CONTEXT): ModelSpec {
  const trimmed = id.trim();
  return { id: trimmed, label: labelFromId(trimmed), context, caps: capsOf('T') };
}

export interface CustomProviderForm {
  name: string;
  baseUrl: string;
  /** Model ids, one per line. */
  models: string;
  noAuth: boolean;
}

function isHttpUrl(url: string): boolean {
  return /^https?:\/\//.test(url);
}

/** The form's "Créer" rule: a name, an http(s) URL and at least one model id. */
export function canCreateCustomProvider(form: CustomProviderForm): boolean {
  return form.name.trim().length > 0 && isHttpUrl(form.baseUrl.trim()) && form.models.trim().length > 0;
}

/** The spec built from the custom-provider form, or null when the form is incomplete. */
export function customProviderSpec(form: CustomProviderForm): Omit<ProviderSpec, 'id' | 'custom'> | null {
  if (!canCreateCustomProvider(form)) return null;
  const ids = form.models
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line.length > 0);
  return {
    name: form.name.trim(),
    baseUrl: stripTrailingSlash(form.baseUrl.trim()),
    defaultLimits: {},
    quirks: { streamUsage: false, noAuth: form.noAuth },
    models: uniqueBy(ids, (id) => id).map((id) => plainModel(id)),
  };
}
