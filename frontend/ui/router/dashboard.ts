// What the router dashboard shows, computed from the event log, the providers and the rate
// tracker. No React here: the views only draw these figures.
import { sameTarget } from '../../models/catalog';
import { effectiveLimits, resolveTarget } from '../../models/providers';
import type { HealthSnapshot } from '../../models/rateTracker';
import type { Unavailable } from '../../models/router';
import { requestOutcomes, type RequestOutcome } from '../../models/routerOutcomes';
import type { RouterEvent, RouterEventKind } from '../../models/streamTypes';
import type { ApiKeyEntry, EffectiveProvider, Limits, ModelCaps, Policy, RouteTarget, TaskId } from '../../models/types';

export const DAY = 86_400_000;
export const HOUR = 3_600_000;
export const LIVE_MS = 8000;
export const JOURNAL_SIZE = 60;

// ---------------------------------------------------------------- statistics

export interface Change {
  /** Signed change, in % or points. */
  value: number;
  unit: '%' | 'pt';
  good: boolean;
}

export interface Stats {
  requests: number;
  tokens: number;
  requestsChange: Change | null;
  /** Whole percentage of the finished requests that got an answer, null without any. */
  successRate: number | null;
  successRateChange: Change | null;
  /** Fallbacks the router got over: the request then got its answer from another model. */
  fallbacks: number;
  fallbacksChange: Change | null;
  /** Median time to first token of the successes, null without any. */
  ttftMs: number | null;
  ttftChange: Change | null;
}

export function median(values: readonly number[]): number | null {
  if (values.length === 0) return null;
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 === 1 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
}

function relative(current: number | null, previous: number | null, lowerIsGood: boolean): Change | null {
  if (current === null || previous === null || previous === 0) return null;
  const value = ((current - previous) / previous) * 100;
  return { value, unit: '%', good: lowerIsGood ? value <= 0 : value >= 0 };
}

interface Window {
  successes: number;
  failures: number;
  fallbacks: number;
  tokens: number;
  ttfts: number[];
}

function windowOf(events: readonly RouterEvent[], outcomes: readonly RequestOutcome[], from: number, to: number): Window {
  const w: Window = { successes: 0, failures: 0, fallbacks: 0, tokens: 0, ttfts: [] };
  for (const e of events) {
    if (e.ts < from || e.ts > to || e.kind !== 'success') continue;
    w.tokens += (e.tokensIn ?? 0) + (e.tokensOut ?? 0);
    if (typeof e.ttftMs === 'number') w.ttfts.push(e.ttftMs);
  }
  for (const o of outcomes) {
    if (o.ts < from || o.ts > to) continue;
    if (o.ok) {
      w.successes++;
      w.fallbacks += o.absorbed;
    } else {
      w.failures++;
    }
  }
  return w;
}

const rate = (w: Window) => (w.successes + w.failures > 0 ? (w.successes / (w.successes + w.failures)) * 100 : null);

/** The four cards: the last 24 hours against the 24 hours before. */
export function computeStats(events: readonly RouterEvent[], now: number): Stats {
  const outcomes = requestOutcomes(events);
  const cur = windowOf(events, outcomes, now - DAY, now);
  // The previous window stops just before the current one starts.
  const prev = windowOf(events, outcomes, now - 2 * DAY, now - DAY - 1);
  const curRate = rate(cur);
  const prevRate = rate(prev);
  const curTtft = median(cur.ttfts);
  const prevTtft = median(prev.ttfts);
  return {
    requests: cur.successes,
    tokens: cur.tokens,
    requestsChange: relative(cur.successes, prev.successes, false),
    successRate: curRate === null ? null : Math.round(curRate),
    successRateChange:
      curRate === null || prevRate === null ? null : { value: curRate - prevRate, unit: 'pt', good: curRate - prevRate >= 0 },
    fallbacks: cur.fallbacks,
    fallbacksChange: relative(cur.fallbacks, prev.fallbacks, true),
    ttftMs: curTtft,
    ttftChange: relative(curTtft, prevTtft, true),
  };
}

// ---------------------------------------------------------------- hourly chart

export interface Bucket {
  start: number;
  successes: number;
  /** Fallbacks got over by the requests answered in this hour. */
  fallbacks: number;
  tokens: number;
}

export interface Hourly {
  buckets: Bucket[];
  successes: number;
  tokens: number;
  /** Top of the vertical scale: at least 4, a multiple of 4. */
  top: number;
}

export function hourlyChart(events: readonly RouterEvent[], now: number): Hourly {
  const first = Math.floor((now - 23 * HOUR) / HOUR) * HOUR;
  const buckets: Bucket[] = Array.from({ length: 24 }, (_, i) => ({ start: first + i * HOUR, successes: 0, fallbacks: 0, tokens: 0 }));
  const bucketOf = (ts: number) => {
    const i = Math.floor((ts - first) / HOUR);
    return i < 0 || i >= 24 || ts > now ? null : buckets[i]!;
  };
  for (const e of events) {
    const b = e.kind === 'success' ? bucketOf(e.ts) : null;
    if (!b) continue;
    b.successes++;
    b.tokens += (e.tokensIn ?? 0) + (e.tokensOut ?? 0);
  }
  for (const o of requestOutcomes(events)) {
    const b = o.ok ? bucketOf(o.ts) : null;
    if (b) b.fallbacks += o.absorbed;
  }
  let largest = 0;
  let successes = 0;
  let tokens = 0;
  for (const b of buckets) {
    largest = Math.max(largest, b.successes + b.fallbacks);
    successes += b.successes;
    tokens += b.tokens;
  }
  return { buckets, successes, tokens, top: Math.max(4, Math.ceil(largest / 4) * 4) };
}

// ---------------------------------------------------------------- share per provider

export interface ProviderShare {
  providerId: string;
  name: string;
  /** Successes on each of the last 7 UTC days, today last. */
  perDay: number[];
}

export interface Split {
  /** The first provider's share of all successes, whole %, null without traffic. */
  share: number | null;
  top: ProviderShare[];
  /** Start (UTC midnight) of each of the 7 days. */
  days: number[];
}

export function providerSplit(events: readonly RouterEvent[], now: number, providers: readonly EffectiveProvider[]): Split {
  const counts = new Map<string, number>();
  let total = 0;
  for (const e of events) {
    if (e.kind !== 'success') continue;
    counts.set(e.target.providerId, (counts.get(e.target.providerId) ?? 0) + 1);
    total++;
  }
  const ranked = [...counts.entries()].sort((a, b) => b[1] - a[1]).slice(0, 3);
  const today = Math.floor(now / DAY) * DAY;
  const days = Array.from({ length: 7 }, (_, i) => today - (6 - i) * DAY);
  const top = ranked.map(([providerId]) => {
    const perDay = days.map(() => 0);
    for (const e of events) {
      if (e.kind !== 'success' || e.target.providerId !== providerId) continue;
      const i = Math.floor((e.ts - days[0]!) / DAY);
      if (i >= 0 && i < 7) perDay[i]!++;
    }
    return { providerId, name: providers.find((p) => p.id === providerId)?.name ?? providerId, perDay };
  });
  return { share: total > 0 ? Math.round((ranked[0]![1] / total) * 100) : null, top, days };
}

// ---------------------------------------------------------------- fallback chains

/** Why a model cannot be used now, as its row or option says it. */
export const UNAVAILABLE_LABELS: Record<Unavailable, string> = {
  unknown: 'inconnu',
  disabled: 'fournisseur désactivé',
  noKey: 'clé manquante',
  notInstalled: 'non installé',
};

export interface ChainRow {
  target: RouteTarget;
  position: number;
  available: boolean;
  /** Why it is not available; null when it is. */
  reason: Unavailable | null;
  label: string;
  providerName: string;
  caps: ModelCaps | null;
  context: number | null;
  unknown: boolean;
}

export function chainRows(
  chain: readonly RouteTarget[],
  providers: readonly EffectiveProvider[],
  unavailable: (target: RouteTarget) => Unavailable | null,
): ChainRow[] {
  return chain.map((target, i) => {
    const resolved = resolveTarget(providers, target);
    const reason = unavailable(target);
    return {
      target,
      position: i + 1,
      available: reason === null,
      reason,
      label: resolved?.model.label ?? target.modelId,
      providerName: resolved?.provider.name ?? providers.find((p) => p.id === target.providerId)?.name ?? target.providerId,
      caps: resolved?.model.caps ?? null,
      context: resolved?.model.context ?? null,
      unknown: resolved === null,
    };
  });
}

/** The chain with the entry at `from` put at `to` (clamped); the same array when nothing moves. */
export function moveEntry<T>(chain: readonly T[], from: number, to: number): readonly T[] {
  const target = Math.max(0, Math.min(chain.length - 1, to));
  if (from === target || from < 0 || from >= chain.length) return chain;
  const next = [...chain];
  const [item] = next.splice(from, 1);
  next.splice(target, 0, item!);
  return next;
}

export function removeEntry(chain: readonly RouteTarget[], index: number): RouteTarget[] {
  return chain.filter((_, i) => i !== index);
}

/** The chain with the target appended, unless it is already there. */
export function appendEntry(chain: readonly RouteTarget[], target: RouteTarget): readonly RouteTarget[] {
  return chain.some((t) => sameTarget(t, target)) ? chain : [...chain, { ...target }];
}

// ---------------------------------------------------------------- providers

export interface TrackerView {
  health(keyId: string | null, providerId: string, modelId: string, limits: Limits): HealthSnapshot;
}

export function isConfigured(provider: EffectiveProvider, keys: readonly ApiKeyEntry[]): boolean {
  return Boolean(provider.quirks.noAuth) || keys.some((k) => k.providerId === provider.id);
}

/** The key slots a card sums over: the local slot for a provider without keys, else its enabled keys. */
export function slotsOf(provider: EffectiveProvider, keys: readonly ApiKeyEntry[]): (string | null)[] {
  if (provider.quirks.noAuth) return [null];
  return keys.filter((k) => k.providerId === provider.id && !k.disabled).map((k) => k.id);
}

/** The model a card opens on: one seen in its events, then in a chain, then listed; else its first. */
export function initialModel(provider: EffectiveProvider, events: readonly RouterEvent[], policy: Policy): string | null {
  const offered = new Set(provider.models.map((m) => m.id));
  for (const e of events) if (e.target.providerId === provider.id && offered.has(e.target.modelId)) return e.target.modelId;
  for (const chain of Object.values(policy)) {
    for (const t of chain) if (t.providerId === provider.id && offered.has(t.modelId)) return t.modelId;
  }
  return provider.models[0]?.id ?? null;
}

export type ProviderStatus = 'disabled' | 'notInstalled' | 'noSlot' | 'paused' | 'recentError' | 'ok';

export const STATUS_LABELS: Record<ProviderStatus, string> = {
  disabled: 'Désactivé',
  notInstalled: 'Non installé',
  noSlot: 'Clés désactivées',
  paused: 'En pause',
  recentError: 'Erreur récente',
  ok: 'Opérationnel',
};

export interface Gauge {
  id: 'rpm' | 'tpm' | 'rpd';
  used: number;
  /** Null: no limit. */
  limit: number | null;
  level: 'ok' | 'warn' | 'critical';
  /** When the daily count starts again (UTC midnight); the minute counts slide, so none. */
  resetAt: number | null;
}

export interface ProviderCard {
  providerId: string;
  name: string;
  local: boolean;
  keyCount: number;
  enabled: boolean;
  status: ProviderStatus;
  live: boolean;
  modelId: string | null;
  gauges: Gauge[];
  pause: { until: number; reason: string } | null;
  /** ttftMs of the 24 newest successes, oldest first. */
  latencies: number[];
}

function level(used: number, limit: number | null): Gauge['level'] {
  if (!limit) return 'ok';
  const ratio = used / limit;
  return ratio >= 0.9 ? 'critical' : ratio >= 0.7 ? 'warn' : 'ok';
}

export function providerCard(input: {
  provider: EffectiveProvider;
  keys: readonly ApiKeyEntry[];
  enabled: boolean;
  /** The local server's provider while the server is not installed. */
  notInstalled?: boolean;
  events: readonly RouterEvent[];
  modelId: string | null;
  tracker: TrackerView;
  now: number;
}): ProviderCard {
  const { provider, keys, events, tracker, now } = input;
  const slots = slotsOf(provider, keys);
  const model = provider.models.find((m) => m.id === input.modelId) ?? null;
  const limits = model ? effectiveLimits(provider, model) : provider.defaultLimits;
  const healths = model ? slots.map((slot) => tracker.health(slot, provider.id, model.id, limits)) : [];
  const scale = Math.max(1, slots.length);
  const sum = (pick: (h: HealthSnapshot) => number) => healths.reduce((n, h) => n + pick(h), 0);
  const gauges: Gauge[] = (['rpm', 'tpm', 'rpd'] as const).map((id) => {
    const used = sum((h) => h[id].used);
    const limit = limits[id] ? limits[id]! * scale : null;
    const resetAt = id === 'rpd' && used > 0 && limit !== null ? Math.floor(now / DAY) * DAY + DAY : null;
    return { id, used, limit, level: level(used, limit), resetAt };
  });
  const cooling = healths.filter((h) => h.cooldownUntil !== null && h.cooldownUntil > now);
  const newest = events.find((e) => e.target.providerId === provider.id);
  let status: ProviderStatus = 'ok';
  if (!input.enabled) status = 'disabled';
  else if (input.notInstalled) status = 'notInstalled';
  else if (slots.length === 0) status = 'noSlot';
  else if (healths.length > 0 && cooling.length === healths.length) status = 'paused';
  else if (newest?.kind === 'error') status = 'recentError';
  const latencies: number[] = [];
  for (const e of events) {
    if (latencies.length >= 24) break;
    if (e.kind === 'success' && e.target.providerId === provider.id && typeof e.ttftMs === 'number') latencies.push(e.ttftMs);
  }
  latencies.reverse();
  const earliest = cooling.reduce<number | null>((m, h) => (m === null || h.cooldownUntil! < m ? h.cooldownUntil! : m), null);
  return {
    providerId: provider.id,
    name: provider.name,
    local: Boolean(provider.quirks.noAuth),
    keyCount: keys.filter((k) => k.providerId === provider.id).length,
    enabled: input.enabled,
    status,
    live: status === 'ok' && newest !== undefined && now - newest.ts < LIVE_MS,
    modelId: model?.id ?? null,
    gauges,
    pause: earliest === null ? null : { until: earliest, reason: cooling[0]!.cooldownReason ?? '' },
    latencies,
  };
}

// ---------------------------------------------------------------- journal

export type JournalKind = RouterEventKind | 'fallback';

export const KIND_LABELS: Record<JournalKind, string> = {
  success: 'Succès',
  error: 'Échec',
  fallback: 'Bascule',
  cooldown: 'Pause',
  wait: 'Attente',
};

export interface JournalFilter {
  kind: RouterEventKind | 'all';
  providerId: string | 'all';
  task: TaskId | 'all';
}

export const NO_FILTER: JournalFilter = { kind: 'all', providerId: 'all', task: 'all' };

export interface JournalRow {
  id: string;
  ts: number;
  kind: RouterEventKind;
  status: number | null;
  target: string;
  message: string | null;
  task: TaskId;
  latencyMs: number | null;
  tokens: number | null;
}

export function journalRows(events: readonly RouterEvent[], providers: readonly EffectiveProvider[], filter: JournalFilter = NO_FILTER): JournalRow[] {
  const rows: JournalRow[] = [];
  for (const e of events) {
    if (rows.length >= JOURNAL_SIZE) break;
    if (filter.kind !== 'all' && e.kind !== filter.kind) continue;
    if (filter.providerId !== 'all' && e.target.providerId !== filter.providerId) continue;
    if (filter.task !== 'all' && e.task !== filter.task) continue;
    const resolved = resolveTarget(providers, e.target);
    const providerName = resolved?.provider.name ?? providers.find((p) => p.id === e.target.providerId)?.name ?? e.target.providerId;
    rows.push({
      id: e.id,
      ts: e.ts,
      kind: e.kind,
      // entries logged before carried a status 0 for failures without an HTTP answer
      status: e.kind !== 'success' && typeof e.status === 'number' && e.status > 0 ? e.status : null,
      target: `${providerName} · ${resolved?.model.label ?? e.target.modelId}`,
      message: e.message ?? null,
      task: e.task,
      latencyMs: typeof e.latencyMs === 'number' ? e.latencyMs : null,
      tokens: typeof e.tokensIn === 'number' ? e.tokensIn + (e.tokensOut ?? 0) : null,
    });
  }
  return rows;
}
