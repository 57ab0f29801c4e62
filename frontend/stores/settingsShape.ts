// Field-by-field check of a stored settings state. A field of the wrong shape is dropped
// (it takes its default) and reported, so the stored value can be kept aside.
import { isTaskId } from '../models/catalog';
import type { ApiKeyEntry, Limits, ModelSpec, ProviderSpec, ProviderState, RouteTarget } from '../models/types';
import { MASCOT_GLASSES, MASCOT_HATS, MASCOT_TYPES, isHexColor, type Appearance } from './appearance';
import type { McpServerConfig } from './mcpConfig';
import type { Sanitized } from './persist';
import type { AgentSettings, PersistedSettings } from './settingsTypes';
import { AGENT_CHOICES } from './settingsTypes';

type Rec = Record<string, unknown>;

const isRec = (v: unknown): v is Rec => typeof v === 'object' && v !== null && !Array.isArray(v);
const isStr = (v: unknown): v is string => typeof v === 'string';
const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isBool = (v: unknown): v is boolean => typeof v === 'boolean';

function stringMap(v: unknown): Record<string, string> | null {
  if (!isRec(v)) return null;
  return Object.values(v).every(isStr) ? (v as Record<string, string>) : null;
}

function limits(v: unknown): Limits | null {
  if (!isRec(v)) return null;
  for (const f of ['rpm', 'rpd', 'tpm']) if (v[f] !== undefined && !isNum(v[f])) return null;
  return v as Limits;
}

function model(v: unknown): ModelSpec | null {
  if (!isRec(v) || !isStr(v.id) || !isStr(v.label) || !isNum(v.context) || !isRec(v.caps)) return null;
  const caps = v.caps;
  if (!isBool(caps.tools) || !isBool(caps.vision) || !isBool(caps.reasoning)) return null;
  if (v.maxOutput !== undefined && !isNum(v.maxOutput)) return null;
  if (v.limits !== undefined && !limits(v.limits)) return null;
  return v as unknown as ModelSpec;
}

function provider(v: unknown): ProviderSpec | null {
  if (!isRec(v) || !isStr(v.id) || !isStr(v.name) || !isStr(v.baseUrl) || !Array.isArray(v.models)) return null;
  if (!limits(v.defaultLimits) || !isRec(v.quirks)) return null;
  if (v.headers !== undefined && !stringMap(v.headers)) return null;
  if (!v.models.every((m) => model(m) !== null)) return null;
  return v as unknown as ProviderSpec;
}

function providerState(v: unknown): ProviderState | null {
  if (!isRec(v)) return null;
  const enabled = v.enabled === undefined ? true : v.enabled;
  const extraModels = v.extraModels === undefined ? [] : v.extraModels;
  const hiddenModels = v.hiddenModels === undefined ? [] : v.hiddenModels;
  if (!isBool(enabled) || !Array.isArray(extraModels) || !Array.isArray(hiddenModels)) return null;
  if (!extraModels.every((m) => model(m) !== null) || !hiddenModels.every(isStr)) return null;
  return { enabled, extraModels: extraModels as ModelSpec[], hiddenModels: hiddenModels as string[] };
}

function keyEntry(v: unknown): ApiKeyEntry | null {
  if (!isRec(v) || !isStr(v.id) || !isStr(v.providerId) || !isStr(v.label) || !isStr(v.hint) || !isNum(v.createdAt)) return null;
  if (v.disabled !== undefined && !isBool(v.disabled)) return null;
  return v as unknown as ApiKeyEntry;
}

function target(v: unknown): RouteTarget | null {
  return isRec(v) && isStr(v.providerId) && isStr(v.modelId) ? { providerId: v.providerId, modelId: v.modelId } : null;
}

function mcpServer(v: unknown): McpServerConfig | null {
  if (!isRec(v) || !isStr(v.id) || !isStr(v.name) || (v.transport !== 'stdio' && v.transport !== 'http') || !isBool(v.enabled)) {
    return null;
  }
  if (v.command !== undefined && !isStr(v.command)) return null;
  if (v.url !== undefined && !isStr(v.url)) return null;
  if (v.args !== undefined && !(Array.isArray(v.args) && v.args.every(isStr))) return null;
  if (v.env !== undefined && !stringMap(v.env)) return null;
  if (v.headers !== undefined && !stringMap(v.headers)) return null;
  return v as unknown as McpServerConfig;
}

/** Keeps the valid members of a list; any invalid one is a problem. */
function list<T>(v: unknown, item: (x: unknown) => T | null, field: string, problems: string[]): T[] | undefined {
  if (!Array.isArray(v)) {
    problems.push(`${field} n’est pas une liste`);
    return undefined;
  }
  const kept: T[] = [];
  for (const x of v) {
    const ok = item(x);
    if (ok === null) problems.push(`${field} : élément illisible`);
    else kept.push(ok);
  }
  return kept;
}

function agent(v: Rec, problems: string[]): Partial<AgentSettings> {
  const out: Rec = {};
  for (const [field, value] of Object.entries(v)) {
    const rule = AGENT_CHOICES[field as keyof AgentSettings];
    if (!rule) continue;
    const ok = Array.isArray(rule) ? rule.includes(value as never) : typeof value === rule && (rule !== 'number' || isNum(value));
    if (ok) out[field] = value;
    else problems.push(`agent.${field} illisible`);
  }
  return out as Partial<AgentSettings>;
}

function appearance(v: Rec, problems: string[]): Partial<Appearance> {
  const out: Partial<Appearance> = {};
  const choose = <K extends keyof Appearance>(field: K, ok: boolean) => {
    if (v[field] === undefined) return;
    if (ok) out[field] = v[field] as Appearance[K];
    else problems.push(`appearance.${field} illisible`);
  };
  choose('mascotType', MASCOT_TYPES.includes(v.mascotType as never));
  choose('mascotColor', isStr(v.mascotColor) && isHexColor(v.mascotColor));
  choose('mascotHat', MASCOT_HATS.includes(v.mascotHat as never));
  choose('mascotGlasses', MASCOT_GLASSES.includes(v.mascotGlasses as never));
  return out;
}

/** The stored settings with every unreadable field or list member dropped. */
export function sanitizeSettings(raw: Rec): Sanitized<Partial<PersistedSettings>> {
  const problems: string[] = [];
  const out: Partial<PersistedSettings> = {};
  const wrong = (field: string) => problems.push(`${field} illisible`);

  if (raw.providerState !== undefined) {
    if (!isRec(raw.providerState)) wrong('providerState');
    else {
      const map: Record<string, ProviderState> = {};
      for (const [id, entry] of Object.entries(raw.providerState)) {
        const ok = providerState(entry);
        if (ok) map[id] = ok;
        else wrong(`providerState.${id}`);
      }
      out.providerState = map;
    }
  }
  if (raw.customProviders !== undefined) {
    const providers = list(raw.customProviders, provider, 'customProviders', problems);
    if (providers) out.customProviders = providers.map((p) => ({ ...p, custom: true }));
  }
  if (raw.keys !== undefined) {
    const keys = list(raw.keys, keyEntry, 'keys', problems);
    if (keys) out.keys = keys;
  }
  if (raw.policy !== undefined) {
    if (!isRec(raw.policy)) wrong('policy');
    else {
      const policy: Partial<PersistedSettings['policy']> = {};
      for (const [task, chain] of Object.entries(raw.policy)) {
        if (!isTaskId(task)) continue;
        const targets = list(chain, target, `policy.${task}`, problems);
        if (targets) policy[task] = targets;
      }
      out.policy = policy as PersistedSettings['policy'];
    }
  }
  if (raw.mcpServers !== undefined) {
    const servers = list(raw.mcpServers, mcpServer, 'mcpServers', problems);
    if (servers) out.mcpServers = servers;
  }
  if (raw.agent !== undefined) {
    if (isRec(raw.agent)) out.agent = agent(raw.agent, problems) as AgentSettings;
    else wrong('agent');
  }
  if (raw.appearance !== undefined) {
    if (isRec(raw.appearance)) out.appearance = appearance(raw.appearance, problems) as Appearance;
    else wrong('appearance');
  }
  const flags = ['fallbackWhenPinned', 'sendOnEnter', 'onboarded'] as const;
  for (const field of flags) {
    if (raw[field] === undefined) continue;
    if (isBool(raw[field])) out[field] = raw[field];
    else wrong(field);
  }
  if (raw.userName !== undefined) {
    if (isStr(raw.userName)) out.userName = raw.userName;
    else wrong('userName');
  }
  if (raw.language !== undefined) {
    if (raw.language === null || raw.language === 'en' || raw.language === 'fr' || raw.language === 'de') out.language = raw.language;
    else wrong('language');
  }
  if (raw.localSpeedFactor !== undefined) {
    if (isNum(raw.localSpeedFactor)) out.localSpeedFactor = Math.min(3, Math.max(0.25, raw.localSpeedFactor));
    else wrong('localSpeedFactor');
  }
  return { state: out, problems };
}
