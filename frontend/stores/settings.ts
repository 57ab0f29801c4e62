// The settings store: catalog changes, keys, routing policy, agent defaults, MCP servers,
// appearance. Persisted in local storage; API keys and MCP values live only in the secret store.
import { create, type StoreApi, type UseBoundStore } from 'zustand';
import { persist } from 'zustand/middleware';
import { platform, type Platform } from '../platform';
import { errorText, makeId, maskKey } from '../platform/utils';
import { defaultPolicy, sameTarget, tasksForCaps, TASK_IDS } from '../models/catalog';
import { discoverModels, discoveryText, type FetchLike } from '../models/listModels';
import * as catalog from '../models/providers';
import type { ApiKeyEntry, ModelSpec, ProviderSpec, RouteTarget, TaskId } from '../models/types';
import { applyAccent, defaultAppearance, type Appearance } from './appearance';
import { fillBlankValues, hasSecretNames, secretValuesOf, withoutSecretValues, withSecretValues, type McpServerConfig } from './mcpConfig';
import { envelopeStorage, localBackend, type StringBackend } from './persist';
import { sanitizeSettings } from './settingsShape';
import {
  PERSISTED_FIELDS,
  clampSpeedFactor,
  defaultAgentSettings,
  defaultSettings,
  type AgentSettings,
  type PersistedSettings,
} from './settingsTypes';
import { STORAGE_KEYS, keySecretId, mcpSecretId } from './storageKeys';

export * from './settingsTypes';

export const SETTINGS_VERSION = 1;

/** Fields the generic setter may change. */
export type SimpleSettings = Partial<Pick<PersistedSettings, 'sendOnEnter' | 'userName' | 'language' | 'onboarded' | 'localSpeedFactor'>>;

export interface SyncResult {
  ok: boolean;
  /** The card's line: "{provider} : {n} modèles, {added} ajoutés" or "{provider} : {error}". */
  text: string;
  added: number;
  /** For a custom provider, the chains its new models were appended to. */
  chained: TaskId[];
}

export interface SettingsActions {
  setAppearance(partial: Partial<Appearance>): void;
  setProviderEnabled(providerId: string, enabled: boolean): void;
  addModels(providerId: string, models: ModelSpec[]): void;
  replaceModels(providerId: string, models: ModelSpec[]): void;
  hideModel(providerId: string, modelId: string): void;
  /** Returns the new provider's id. */
  addCustomProvider(spec: Omit<ProviderSpec, 'id' | 'custom'>): string;
  removeCustomProvider(providerId: string): void;
  addKey(providerId: string, secret: string, label?: string): Promise<ApiKeyEntry>;
  removeKey(keyId: string): Promise<void>;
  toggleKey(keyId: string): void;
  setPolicy(task: TaskId, chain: RouteTarget[]): void;
  resetPolicy(): void;
  /** Appends the provider's models to the chains their capabilities fit; returns the chains changed. */
  chainModels(providerId: string, models: readonly ModelSpec[]): TaskId[];
  setFallbackWhenPinned(flag: boolean): void;
  updateAgent(partial: Partial<AgentSettings>): void;
  upsertMcpServer(config: McpServerConfig): Promise<void>;
  removeMcpServer(serverId: string): Promise<void>;
  set(partial: SimpleSettings): void;
  /** The cached secret of a key, synchronously; the router reads keys only this way. */
  keyValue(keyId: string): string | undefined;
  /** Fills the key secret cache from the secret store. */
  loadKeySecrets(): Promise<void>;
  /** Puts the MCP servers' env and header values back from the secret store. */
  loadMcpSecrets(): Promise<void>;
  /** Drops every cached secret (erase-all). */
  forgetSecrets(): void;
  /** Model discovery for one provider's card. */
  syncModels(providerId: string): Promise<SyncResult>;
}

/** State that lives only in memory. */
export interface SettingsRuntime {
  /**
   * MCP servers whose env and header values could not be read from the secret store, with the
   * reason. Such a server is not saved until its values can be read again, so that values never
   * loaded are never written over.
   */
  mcpSecretErrors: Record<string, string>;
}

export type SettingsState = PersistedSettings & SettingsRuntime & SettingsActions;
export type SettingsStore = UseBoundStore<StoreApi<SettingsState>>;

export interface SettingsDeps {
  secrets: Platform['secrets'];
  fetch?: FetchLike;
  backend?: StringBackend;
  name?: string;
}

/** What is written to storage: the persisted fields, MCP values reduced to their names. */
export function persistedView(state: PersistedSettings): PersistedSettings {
  const view = {} as Record<keyof PersistedSettings, unknown>;
  for (const field of PERSISTED_FIELDS) view[field] = state[field];
  const out = view as PersistedSettings;
  out.mcpServers = state.mcpServers.map(withoutSecretValues);
  return out;
}

/** Stored fields replace the defaults; agent, policy and appearance merge one level deeper. */
export function mergeSettings<T extends PersistedSettings>(persisted: Partial<PersistedSettings> | undefined, current: T): T {
  if (!persisted) return current;
  const defaults = defaultSettings();
  return {
    ...current,
    ...persisted,
    agent: { ...defaultAgentSettings(), ...(persisted.agent ?? current.agent) },
    policy: { ...defaults.policy, ...(persisted.policy ?? current.policy) },
    appearance: { ...defaultAppearance(), ...(persisted.appearance ?? current.appearance) },
  };
}

export function createSettingsStore(deps: SettingsDeps): SettingsStore {
  const secrets = deps.secrets;
  const cache = new Map<string, string>();
  // MCP servers whose values in memory are the real ones: added or read in this session
  const mcpValuesLoaded = new Set<string>();
  const backend = deps.backend ?? localBackend();

  return create<SettingsState>()(
    persist(
      (set, get) => {
        const catalogState = (): catalog.CatalogWithKeys => {
          const s = get();
          return { providerState: s.providerState, customProviders: s.customProviders, keys: s.keys, policy: s.policy };
        };
        const noteMcpSecrets = (serverId: string, error: string | null) => {
          if (error === null) mcpValuesLoaded.add(serverId);
          set((s) => {
            const mcpSecretErrors = { ...s.mcpSecretErrors };
            if (error === null) delete mcpSecretErrors[serverId];
            else mcpSecretErrors[serverId] = error;
            return { mcpSecretErrors };
          });
        };
        return {
          ...defaultSettings(),
          mcpSecretErrors: {},

          setAppearance: (partial) => set((s) => ({ appearance: { ...s.appearance, ...partial } })),

          setProviderEnabled: (id, enabled) => set(catalog.setProviderEnabled(catalogState(), id, enabled)),
          addModels: (id, models) => set(catalog.addModels(catalogState(), id, models)),
          replaceModels: (id, models) => set(catalog.replaceModels(catalogState(), id, models)),
          hideModel: (id, modelId) => set(catalog.hideModel(catalogState(), id, modelId)),
          addCustomProvider: (spec) => {
            const { customProviders, id } = catalog.addCustomProvider(catalogState(), spec);
            set({ customProviders });
            return id;
          },
          removeCustomProvider: (id) => {
            const gone = get().keys.filter((k) => k.providerId === id);
            set(catalog.removeCustomProvider(catalogState(), id));
            // The provider is gone for good: its keys' secrets go with it.
            for (const key of gone) {
              cache.delete(key.id);
              secrets.remove(keySecretId(key.id)).catch(() => undefined);
            }
          },

          addKey: async (providerId, secret, label) => {
            const value = secret.trim();
            if (value.length === 0) throw new Error('La clé est vide.');
            const count = get().keys.filter((k) => k.providerId === providerId).length;
            const entry: ApiKeyEntry = {
              id: makeId('key_'),
              providerId,
              label: label?.trim() || `Clé ${count + 1}`,
              hint: maskKey(value),
              createdAt: Date.now(),
            };
            await secrets.set(keySecretId(entry.id), value);
            cache.set(entry.id, value);
            set((s) => ({ keys: [...s.keys, entry] }));
            return entry;
          },
          removeKey: async (keyId) => {
            await secrets.remove(keySecretId(keyId)).catch(() => undefined);
            cache.delete(keyId);
            set((s) => ({ keys: s.keys.filter((k) => k.id !== keyId) }));
          },
          toggleKey: (keyId) =>
            set((s) => ({ keys: s.keys.map((k) => (k.id === keyId ? { ...k, disabled: !(k.disabled ?? false) } : k)) })),

          setPolicy: (task, chain) => set((s) => ({ policy: { ...s.policy, [task]: chain.map((t) => ({ ...t })) } })),
          resetPolicy: () => set({ policy: defaultPolicy() }),
          chainModels: (providerId, models) => {
            const policy = { ...get().policy };
            const changed = new Set<TaskId>();
            for (const model of models) {
              const target = { providerId, modelId: model.id };
              for (const task of tasksForCaps(model)) {
                const chain = policy[task] ?? [];
                if (chain.some((t) => sameTarget(t, target))) continue;
                policy[task] = [...chain, target];
                changed.add(task);
              }
            }
            if (changed.size > 0) set({ policy });
            return TASK_IDS.filter((task) => changed.has(task));
          },
          setFallbackWhenPinned: (flag) => set({ fallbackWhenPinned: flag }),
          updateAgent: (partial) => set((s) => ({ agent: { ...s.agent, ...partial } })),

          upsertMcpServer: async (given) => {
            let config = given;
            const previous = get().mcpServers.find((m) => m.id === config.id);
            if (previous && hasSecretNames(previous) && !mcpValuesLoaded.has(config.id)) {
              // Its values were never read: the blanks in memory are not the user's. Take them
              // from the secret store, or save nothing.
              let stored: string | null;
              try {
                stored = await secrets.get(mcpSecretId(config.id));
              } catch (error) {
                noteMcpSecrets(config.id, errorText(error));
                throw new Error(`Valeurs secrètes du serveur illisibles : ${errorText(error)}`, { cause: error });
              }
              config = fillBlankValues(config, stored);
            }
            const values = secretValuesOf(config);
            if (values) await secrets.set(mcpSecretId(config.id), JSON.stringify(values));
            else if (previous && secretValuesOf(previous)) await secrets.remove(mcpSecretId(config.id)).catch(() => undefined);
            noteMcpSecrets(config.id, null);
            const copy = { ...config };
            set((s) => {
              const at = s.mcpServers.findIndex((m) => m.id === config.id);
              const mcpServers = [...s.mcpServers];
              if (at >= 0) mcpServers[at] = copy;
              else mcpServers.push(copy);
              return { mcpServers };
            });
          },
          removeMcpServer: async (serverId) => {
            await secrets.remove(mcpSecretId(serverId)).catch(() => undefined);
            mcpValuesLoaded.delete(serverId);
            set((s) => {
              const mcpSecretErrors = { ...s.mcpSecretErrors };
              delete mcpSecretErrors[serverId];
              return { mcpServers: s.mcpServers.filter((m) => m.id !== serverId), mcpSecretErrors };
            });
          },

          set: (partial) => {
            const change: SimpleSettings = { ...partial };
            if (change.localSpeedFactor !== undefined) change.localSpeedFactor = clampSpeedFactor(change.localSpeedFactor);
            set(change);
          },

          keyValue: (keyId) => cache.get(keyId),
          loadKeySecrets: async () => {
            await Promise.all(
              get().keys.map(async (k) => {
                try {
                  const value = await secrets.get(keySecretId(k.id));
                  if (value) cache.set(k.id, value);
                } catch {
                  // unreadable now: the key stays unusable until it is read again
                }
              }),
            );
          },
          loadMcpSecrets: async () => {
            const failed: Record<string, string> = {};
            const loaded = await Promise.all(
              get().mcpServers.map(async (m) => {
                if (!hasSecretNames(m)) {
                  mcpValuesLoaded.add(m.id);
                  return null;
                }
                try {
                  const secret = await secrets.get(mcpSecretId(m.id));
                  mcpValuesLoaded.add(m.id);
                  return [m.id, secret] as const;
                } catch (error) {
                  // the names stay with blank values, and the server is not saved, until a read succeeds
                  failed[m.id] = errorText(error);
                  return null;
                }
              }),
            );
            const byId = new Map(loaded.filter((x) => x !== null));
            set((s) => {
              const mcpSecretErrors = { ...s.mcpSecretErrors, ...failed };
              for (const id of byId.keys()) delete mcpSecretErrors[id];
              return {
                mcpSecretErrors,
                mcpServers: s.mcpServers.map((m) => (byId.has(m.id) ? withSecretValues(m, byId.get(m.id) ?? null) : m)),
              };
            });
          },
          forgetSecrets: () => cache.clear(),

          syncModels: async (providerId) => {
            const s = get();
            const provider = catalog.selectEffectiveProviders(s).find((p) => p.id === providerId);
            if (!provider) return { ok: false, text: `${providerId} : fournisseur introuvable`, added: 0, chained: [] };
            const firstKey = s.keys.find((k) => k.providerId === providerId && !k.disabled);
            const secret = firstKey ? (cache.get(firstKey.id) ?? null) : null;
            try {
              const found = await discoverModels(provider, secret, deps.fetch);
              const before = catalog.providerStateOf(get(), providerId).extraModels.length;
              get().addModels(providerId, found.fresh);
              const added = catalog.providerStateOf(get(), providerId).extraModels.length - before;
              if (found.resized.length > 0) set(catalog.updateModels(catalogState(), providerId, found.resized));
              // A provider of the user's own is in no default chain: "Auto" would never use it.
              const chained = provider.custom ? get().chainModels(providerId, found.fresh) : [];
              return { ok: true, text: discoveryText(provider.name, found.listed, added), added, chained };
            } catch (error) {
              return { ok: false, text: `${provider.name} : ${errorText(error)}`, added: 0, chained: [] };
            }
          },
        };
      },
      {
        name: deps.name ?? STORAGE_KEYS.settings,
        version: SETTINGS_VERSION,
        storage: envelopeStorage<PersistedSettings>(backend, {
          version: SETTINGS_VERSION,
          sanitize: (raw) => sanitizeSettings(raw) as { state: PersistedSettings; problems: string[] },
        }),
        partialize: (state) => persistedView(state),
        merge: (persisted, current) => mergeSettings(persisted as Partial<PersistedSettings> | undefined, current),
      },
    ),
  );
}

/** The front end's settings store, restored from local storage when this module loads. */
export const useSettings: SettingsStore = createSettingsStore({ secrets: platform.secrets });

export function keyValue(keyId: string): string | undefined {
  return useSettings.getState().keyValue(keyId);
}

/** Keeps the accent custom properties in step with the mascot colour; returns the unsubscribe. */
export function followAccent(store: SettingsStore = useSettings, root?: HTMLElement): () => void {
  let color = store.getState().appearance.mascotColor;
  applyAccent(color, root);
  return store.subscribe((s) => {
    if (s.appearance.mascotColor === color) return;
    color = s.appearance.mascotColor;
    applyAccent(color, root);
  });
}

