// Per key and model account of what the providers allow: requests and tokens of the last minute,
// requests today (persisted), the providers' own remaining-quota headers, cooldowns and strikes.
// The router asks `check` right before every attempt.
import { localBackend } from '../stores/persist';
import { STORAGE_KEYS } from '../stores/storageKeys';
import type { Limits } from './types';

export const DAILY_STORAGE_KEY = STORAGE_KEYS.routerDaily;

const MINUTE = 60_000;
const MARGIN = 50;
const MAX_BACKOFF = 600_000;
const FIRST_BACKOFF = 15_000;

export interface CheckResult {
  ok: boolean;
  /** 0 to 1: how much of the tightest limit is still free. */
  headroom: number;
  waitMs: number;
  reason?: string;
  /** With an output allowance: the output limit the request may ask for now. */
  output?: number;
}

/**
 * The part of a request's tokens that is the room left for the answer: `wanted` may shrink to
 * `least` to fit what the minute still allows, rather than the request waiting or being skipped.
 */
export interface OutputAllowance {
  wanted: number;
  least: number;
}

export interface RemoteQuota {
  remainingRequests: number | null;
  remainingTokens: number | null;
  resetRequestsAt?: number;
  resetTokensAt?: number;
  updatedAt: number;
}

/** The estimated tokens of a request in flight, counted in the minute from the moment it is sent. */
export interface TokenHold {
  /** The answer completed: its real usage replaces the estimate, counted now. */
  settle(tokens: number): void;
  /** The provider never took the request (refused, unreachable): the estimate stops counting. */
  release(): void;
  /** The answer broke off after the provider took the request: what it consumed keeps counting. */
  keep(tokens: number): void;
}

export interface Cooldown {
  until: number;
  reason: string;
}

export interface UsageFigure {
  used: number;
  limit: number | null;
}

export interface HealthSnapshot {
  keyId: string | null;
  providerId: string;
  modelId: string;
  rpm: UsageFigure;
  tpm: UsageFigure;
  rpd: UsageFigure;
  cooldownUntil: number | null;
  cooldownReason: string | null;
  remote?: { remainingRequests: number | null; remainingTokens: number | null; updatedAt: number };
}

/** Response headers as the tracker reads them (a fetch `Headers` fits). */
export interface HeaderSource {
  get(name: string): string | null;
}

type DailyStorage = Pick<Storage, 'getItem' | 'setItem'>;

export interface RateTrackerOptions {
  /** Wall clock in milliseconds since the epoch. */
  now?: () => number;
  /** Where the daily counts live; none keeps them in memory only. */
  storage?: DailyStorage | null;
}

/** The tracker's name for (key, model); `local` stands for a provider without keys. */
export function slotOf(keyId: string | null, modelId: string): string {
  return `${keyId ?? 'local'}|${modelId}`;
}

export function keySlot(keyId: string): string {
  return `key:${keyId}`;
}

/** UTC calendar day as YYYY-MM-DD. */
export function utcDay(ms: number): string {
  return new Date(ms).toISOString().slice(0, 10);
}

function nextUtcMidnight(ms: number): number {
  const d = new Date(ms);
  return Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate() + 1);
}

const PLAIN_NUMBER = /^\d+(?:\.\d+)?$/;

/** A duration such as 1.5 (seconds), 1m30s, 250ms or 7h, in milliseconds; null when none is found. */
export function parseDuration(text: string | null | undefined): number | null {
  if (text == null) return null;
  const t = text.trim();
  if (!t) return null;
  if (PLAIN_NUMBER.test(t)) return Math.round(Number(t) * 1000);
  const unit: Record<string, number> = { ms: 1, h: 3_600_000, m: 60_000, s: 1000 };
  let total = 0;
  let found = false;
  for (const m of t.matchAll(/(\d+(?:\.\d+)?)(ms|h|m|s)/g)) {
    total += Number(m[1]) * unit[m[2]!]!;
    found = true;
  }
  return found ? Math.round(total) : null;
}

/** The delay a provider announced in its answer's headers, or null. */
export function retryDelayFromHeaders(headers: HeaderSource, now: number = Date.now()): number | null {
  const retryAfter = headers.get('retry-after')?.trim();
  if (retryAfter) {
    if (PLAIN_NUMBER.test(retryAfter)) return Math.round(Number(retryAfter) * 1000);
    const date = Date.parse(retryAfter);
    if (!Number.isNaN(date)) return Math.max(0, date - now);
  }
  const reset = headers.get('x-ratelimit-reset')?.trim();
  if (reset && /^\d+$/.test(reset)) {
    const value = Number(reset);
    if (value > 1_000_000_000_000) return Math.max(0, value - now);
    if (value > 1_000_000_000) return Math.max(0, value * 1000 - now);
    return value * 1000;
  }
  return parseDuration(headers.get('x-ratelimit-reset-requests')) ?? parseDuration(headers.get('x-ratelimit-reset-tokens'));
}

function headerNumber(headers: HeaderSource, name: string): number | null {
  const raw = headers.get(name);
  if (raw == null || raw.trim() === '') return null;
  const n = Number(raw);
  return Number.isFinite(n) ? n : null;
}

function firstNumber(headers: HeaderSource, names: string[]): number | null {
  for (const name of names) {
    const n = headerNumber(headers, name);
    if (n !== null) return n;
  }
  return null;
}

/** Local storage (memory where there is none); it answers synchronously. */
function defaultStorage(): DailyStorage {
  const backend = localBackend();
  return {
    getItem: (name) => backend.getItem(name) as string | null,
    setItem: (name, value) => void backend.setItem(name, value),
  };
}

export class RateTracker {
  private readonly now: () => number;
  private readonly storage: DailyStorage | null;
  private requests = new Map<string, number[]>();
  private tokens = new Map<string, { at: number; count: number }[]>();
  private cooldowns = new Map<string, Cooldown>();
  private strikes = new Map<string, number>();
  private remote = new Map<string, RemoteQuota>();
  private daily: { day: string; counts: Record<string, number> };

  constructor(options: RateTrackerOptions = {}) {
    this.now = options.now ?? Date.now;
    this.storage = options.storage === undefined ? defaultStorage() : options.storage;
    this.daily = this.readDaily();
  }

  recordRequest(keyId: string | null, modelId: string): void {
    const slot = slotOf(keyId, modelId);
    const now = this.now();
    this.prune(slot, now);
    const list = this.requests.get(slot);
    if (list) list.push(now);
    else this.requests.set(slot, [now]);
    this.rollDay(now);
    this.daily.counts[slot] = (this.daily.counts[slot] ?? 0) + 1;
    this.writeDaily();
  }

  recordTokens(keyId: string | null, modelId: string, tokens: number): void {
    if (!tokens) return;
    const slot = slotOf(keyId, modelId);
    const entry = { at: this.now(), count: tokens };
    const list = this.tokens.get(slot);
    if (list) list.push(entry);
    else this.tokens.set(slot, [entry]);
  }

  /** Counts `tokens` for (key, model) now, until the request's outcome is known; the first call on the hold wins. */
  holdTokens(keyId: string | null, modelId: string, tokens: number): TokenHold {
    const slot = slotOf(keyId, modelId);
    const entry = { at: this.now(), count: tokens };
    const list = this.tokens.get(slot);
    if (list) list.push(entry);
    else this.tokens.set(slot, [entry]);
    let open = true;
    const drop = () => {
      const records = this.tokens.get(slot);
      const at = records ? records.indexOf(entry) : -1;
      if (at >= 0) records!.splice(at, 1);
    };
    return {
      settle: (used) => {
        if (!open) return;
        open = false;
        drop();
        this.recordTokens(keyId, modelId, used);
      },
      release: () => {
        if (!open) return;
        open = false;
        drop();
      },
      keep: (used) => {
        if (!open) return;
        open = false;
        if (used > 0) entry.count = used;
        else drop();
      },
    };
  }

  recordSuccess(keyId: string | null, modelId: string): void {
    this.strikes.delete(slotOf(keyId, modelId));
  }

  updateFromHeaders(keyId: string | null, modelId: string, headers: HeaderSource): void {
    const remainingRequests = firstNumber(headers, [
      'x-ratelimit-remaining-requests',
      'x-ratelimit-remaining-requests-day',
      'x-ratelimit-remaining',
    ]);
    const remainingTokens = firstNumber(headers, ['x-ratelimit-remaining-tokens', 'x-ratelimit-remaining-tokens-minute']);
    if (remainingRequests === null && remainingTokens === null) return;
    const resetRequests =
      parseDuration(headers.get('x-ratelimit-reset-requests')) ?? parseDuration(headers.get('x-ratelimit-reset-requests-day'));
    const resetTokens =
      parseDuration(headers.get('x-ratelimit-reset-tokens')) ?? parseDuration(headers.get('x-ratelimit-reset-tokens-minute'));
    const now = this.now();
    const slot = slotOf(keyId, modelId);
    const record: RemoteQuota = { remainingRequests, remainingTokens, updatedAt: now };
    if (resetRequests !== null) record.resetRequestsAt = now + resetRequests;
    if (resetTokens !== null) record.resetTokensAt = now + resetTokens;
    this.remote.set(slot, record);
    if (remainingRequests === 0 && resetRequests) this.setCooldown(slot, resetRequests, 'Quota de requêtes épuisé');
  }

  /**
   * `target` is a slot (slotOf) or a whole key (keySlot). A running cooldown that ends later is
   * kept: a short backoff must not cut a quota reset the provider announced. Returns the
   * milliseconds of the cooldown now in force.
   */
  setCooldown(target: string, ms: number, reason: string): number {
    const now = this.now();
    const running = this.cooldowns.get(target);
    if (running && running.until >= now + ms) return running.until - now;
    this.cooldowns.set(target, { until: now + ms, reason });
    return ms;
  }

  clearCooldown(target: string): void {
    this.cooldowns.delete(target);
  }

  /** Adds a strike and gives the delay before the slot should be tried again. */
  backoff(keyId: string | null, modelId: string): number {
    const slot = slotOf(keyId, modelId);
    const strikes = (this.strikes.get(slot) ?? 0) + 1;
    this.strikes.set(slot, strikes);
    return Math.min(MAX_BACKOFF, FIRST_BACKOFF * 2 ** (strikes - 1));
  }

  /** The cooldown that holds (key, model) longest, if any is still running. */
  activeCooldown(keyId: string | null, modelId: string): Cooldown | null {
    const now = this.now();
    let best: Cooldown | null = null;
    for (const name of keyId ? [slotOf(keyId, modelId), keySlot(keyId)] : [slotOf(keyId, modelId)]) {
      const c = this.cooldowns.get(name);
      if (c && c.until > now && (!best || c.until > best.until)) best = c;
    }
    return best;
  }

  /**
   * May (key, model) take a request of `tokensNeeded` tokens now. With an output allowance (part of
   * `tokensNeeded`), the answer's room is lowered, down to its least, to fit the minute's tokens.
   */
  check(keyId: string | null, modelId: string, limits: Limits, tokensNeeded: number, output?: OutputAllowance): CheckResult {
    const slot = slotOf(keyId, modelId);
    const now = this.now();
    this.prune(slot, now);
    this.rollDay(now);
    const cooldown = this.activeCooldown(keyId, modelId);
    if (cooldown) return { ok: false, headroom: 0, waitMs: cooldown.until - now, reason: cooldown.reason };
    let headroom = 1;
    const requests = this.requests.get(slot) ?? [];
    if (limits.rpm) {
      if (requests.length >= limits.rpm) {
        return { ok: false, headroom: 0, waitMs: MINUTE - (now - requests[0]!) + MARGIN, reason: `Limite ${limits.rpm} req/min` };
      }
      headroom = Math.min(headroom, 1 - requests.length / limits.rpm);
    }
    let granted = output?.wanted;
    if (limits.tpm) {
      const records = this.tokens.get(slot) ?? [];
      const used = sumTokens(records);
      if (output && used + tokensNeeded > limits.tpm) {
        const room = limits.tpm - used - (tokensNeeded - output.wanted);
        if (room >= output.least) {
          granted = Math.min(output.wanted, room);
          tokensNeeded -= output.wanted - granted;
        }
      }
      if (used + tokensNeeded > limits.tpm && records.length > 0) {
        return { ok: false, headroom: 0, waitMs: MINUTE - (now - records[0]!.at) + MARGIN, reason: `Limite ${limits.tpm} tokens/min` };
      }
      headroom = Math.min(headroom, 1 - used / limits.tpm);
    }
    if (limits.rpd) {
      const count = this.daily.counts[slot] ?? 0;
      if (count >= limits.rpd) {
        return { ok: false, headroom: 0, waitMs: nextUtcMidnight(now) - now, reason: `Limite ${limits.rpd} req/jour` };
      }
      headroom = Math.min(headroom, 1 - count / limits.rpd);
    }
    const remote = this.remote.get(slot);
    if (
      remote &&
      now - remote.updatedAt < MINUTE &&
      remote.remainingTokens !== null &&
      remote.remainingTokens < tokensNeeded &&
      remote.resetTokensAt !== undefined &&
      remote.resetTokensAt > now
    ) {
      return { ok: false, headroom: 0, waitMs: remote.resetTokensAt - now, reason: 'Tokens restants insuffisants' };
    }
    return granted === undefined ? { ok: true, headroom, waitMs: 0 } : { ok: true, headroom, waitMs: 0, output: granted };
  }

  health(keyId: string | null, providerId: string, modelId: string, limits: Limits): HealthSnapshot {
    const slot = slotOf(keyId, modelId);
    const now = this.now();
    this.prune(slot, now);
    this.rollDay(now);
    const cooldown = this.activeCooldown(keyId, modelId);
    const remote = this.remote.get(slot);
    const snapshot: HealthSnapshot = {
      keyId,
      providerId,
      modelId,
      rpm: { used: this.requests.get(slot)?.length ?? 0, limit: limits.rpm || null },
      tpm: { used: sumTokens(this.tokens.get(slot) ?? []), limit: limits.tpm || null },
      rpd: { used: this.daily.counts[slot] ?? 0, limit: limits.rpd || null },
      cooldownUntil: cooldown?.until ?? null,
      cooldownReason: cooldown?.reason ?? null,
    };
    if (remote) {
      snapshot.remote = {
        remainingRequests: remote.remainingRequests,
        remainingTokens: remote.remainingTokens,
        updatedAt: remote.updatedAt,
      };
    }
    return snapshot;
  }

  /** Forgets everything and starts the day's counts afresh. */
  resetAll(): void {
    this.requests.clear();
    this.tokens.clear();
    this.cooldowns.clear();
    this.strikes.clear();
    this.remote.clear();
    this.daily = { day: utcDay(this.now()), counts: {} };
    this.writeDaily();
  }

  private prune(slot: string, now: number): void {
    const requests = this.requests.get(slot);
    if (requests) {
      let drop = 0;
      while (drop < requests.length && now - requests[drop]! > MINUTE) drop++;
      if (drop > 0) requests.splice(0, drop);
    }
    const tokens = this.tokens.get(slot);
    if (tokens) {
      let drop = 0;
      while (drop < tokens.length && now - tokens[drop]!.at > MINUTE) drop++;
      if (drop > 0) tokens.splice(0, drop);
    }
  }

  private rollDay(now: number): void {
    const day = utcDay(now);
    if (this.daily.day !== day) this.daily = { day, counts: {} };
  }

  private readDaily(): { day: string; counts: Record<string, number> } {
    const today = utcDay(this.now());
    try {
      const raw = this.storage?.getItem(DAILY_STORAGE_KEY);
      if (raw) {
        const parsed = JSON.parse(raw) as { day?: unknown; counts?: unknown };
        if (parsed && parsed.day === today && parsed.counts && typeof parsed.counts === 'object') {
          const counts: Record<string, number> = {};
          for (const [slot, n] of Object.entries(parsed.counts as Record<string, unknown>)) {
            if (typeof n === 'number' && Number.isFinite(n)) counts[slot] = n;
          }
          return { day: today, counts };
        }
      }
    } catch {
      // unreadable: a new day's counts
    }
    return { day: today, counts: {} };
  }

  private writeDaily(): void {
    try {
      this.storage?.setItem(DAILY_STORAGE_KEY, JSON.stringify(this.daily));
    } catch {
      // storage full or unavailable: the counts stay in memory
    }
  }
}

function sumTokens(records: { count: number }[]): number {
  let sum = 0;
  for (const r of records) sum += r.count;
  return sum;
}
