// What the model picker lists: the automatic entries, then the models of every provider, those
// with a key first, filtered by the search text.
import type { ThreadSettings } from '../../agent/types';
import { ROUTING_TASKS } from '../../models/catalog';
import { effectiveLimits, resolveTarget } from '../../models/providers';
import type { CheckResult } from '../../models/rateTracker';
import type { Unavailable } from '../../models/router';
import type { ApiKeyEntry, EffectiveProvider, Limits, ModelCaps, RouteTarget, TaskId } from '../../models/types';

export type Dot = 'off' | 'warn' | 'ok';

export interface PickerModel {
  target: RouteTarget;
  label: string;
  caps: ModelCaps;
  context: number;
  dot: Dot;
  /** Why it cannot be used now; null when it can. */
  reason: Unavailable | null;
  pinned: boolean;
}

export interface PickerGroup {
  providerId: string;
  name: string;
  hasKey: boolean;
  /** The local server's provider while the server is not installed: its models cannot be chosen. */
  notInstalled: boolean;
  models: PickerModel[];
}

export interface PickerEnv {
  providers: readonly EffectiveProvider[];
  keys: readonly ApiKeyEntry[];
  /** Null when the target is available. */
  unavailable(target: RouteTarget): Unavailable | null;
  providerUnavailable(provider: EffectiveProvider): Unavailable | null;
  /** The keys the router may use for the provider (null: the keyless slot). */
  usableKeys(provider: EffectiveProvider): (string | null)[];
  check(keyId: string | null, modelId: string, limits: Limits, tokensNeeded: number): CheckResult;
}

/** An enabled key, or none needed. */
export function hasKey(provider: EffectiveProvider, keys: readonly ApiKeyEntry[]): boolean {
  return Boolean(provider.quirks.noAuth) || keys.some((k) => k.providerId === provider.id && !k.disabled);
}

export function pickerGroups(env: PickerEnv, search: string, pinned: RouteTarget | null): PickerGroup[] {
  const needle = search.trim().toLowerCase();
  const groups: PickerGroup[] = [];
  for (const provider of env.providers) {
    const keyed = hasKey(provider, env.keys);
    const notInstalled = env.providerUnavailable(provider) === 'notInstalled';
    const providerMatches = provider.name.toLowerCase().includes(needle);
    const models = provider.models.filter(
      (m) => !needle || providerMatches || m.label.toLowerCase().includes(needle) || m.id.toLowerCase().includes(needle),
    );
    if (models.length === 0) continue;
    const usable = keyed ? env.usableKeys(provider) : [];
    groups.push({
      providerId: provider.id,
      name: provider.name,
      hasKey: keyed,
      notInstalled,
      models: models.map((m) => {
        const target = { providerId: provider.id, modelId: m.id };
        const reason = env.unavailable(target);
        let dot: Dot = 'ok';
        if (!keyed || reason !== null) dot = 'off';
        else if (usable.length > 0 && usable.every((k) => !env.check(k, m.id, effectiveLimits(provider, m), 0).ok)) dot = 'warn';
        return {
          target,
          label: m.label,
          caps: m.caps,
          context: m.context,
          dot,
          reason,
          pinned: pinned !== null && pinned.providerId === provider.id && pinned.modelId === m.id,
        };
      }),
    });
  }
  // Stable: providers that can answer first, list order otherwise.
  const usable = (g: PickerGroup) => g.hasKey && !g.notInstalled;
  return [...groups.filter(usable), ...groups.filter((g) => !usable(g))];
}

export interface AutoEntry {
  task: 'auto' | TaskId;
  label: string;
  description: string;
  current: boolean;
}

/** The automatic entry and the trigger's short text for it. */
export const AUTO_ENTRY = {
  label: 'Automatique',
  description: 'Choisit la chaîne selon la tâche (code, vision, long contexte…)',
  short: 'Auto',
} as const;

/** `auto`, then every routing task; the current one marked when nothing is pinned. */
export function autoEntries(settings: Pick<ThreadSettings, 'pinned' | 'task'>): AutoEntry[] {
  const entries: Omit<AutoEntry, 'current'>[] = [
    { task: 'auto', label: AUTO_ENTRY.label, description: AUTO_ENTRY.description },
    ...ROUTING_TASKS.map((t) => ({ task: t.id, label: t.label, description: t.description })),
  ];
  return entries.map((e) => ({ ...e, current: settings.pinned === null && settings.task === e.task }));
}

/** The trigger's text (untranslated): the pinned model's label or id, else the task. */
export function triggerLabel(settings: Pick<ThreadSettings, 'pinned' | 'task'>, providers: readonly EffectiveProvider[]): string {
  if (settings.pinned) return resolveTarget(providers, settings.pinned)?.model.label ?? settings.pinned.modelId;
  if (settings.task === 'auto') return AUTO_ENTRY.short;
  return ROUTING_TASKS.find((t) => t.id === settings.task)?.label ?? settings.task;
}

/** The Thread settings written by a choice: a task unpins; a model pins and keeps the task. */
export function choiceFor(choice: { task: 'auto' | TaskId } | { target: RouteTarget }): Partial<ThreadSettings> {
  return 'task' in choice ? { pinned: null, task: choice.task } : { pinned: { ...choice.target } };
}
