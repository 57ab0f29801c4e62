import { describe, expect, it } from 'vitest';
import { RateTracker } from '../../models/rateTracker';
import type { RouterEvent } from '../../models/streamTypes';
import type { ApiKeyEntry, EffectiveProvider, Policy, RouteTarget } from '../../models/types';
import {
  appendEntry,
  chainRows,
  computeStats,
  DAY,
  HOUR,
  hourlyChart,
  initialModel,
  journalRows,
  median,
  moveEntry,
  providerCard,
  providerSplit,
  removeEntry,
} from './dashboard';

const NOW = Date.UTC(2026, 11, 13, 15, 30); // a Sunday, 15:30 UTC
const caps = { tools: true, vision: false, reasoning: false };
const PROVIDERS: EffectiveProvider[] = [
  {
    id: 'groq',
    name: 'Groq',
    baseUrl: 'http://127.0.0.1:1/v1',
    defaultLimits: { rpm: 30, rpd: 1000, tpm: 6000 },
    quirks: {},
    models: [
      { id: 'llama', label: 'Llama 70B', context: 131072, caps },
      { id: 'qwen', label: 'Qwen 32B', context: 32768, caps: { ...caps, reasoning: true } },
    ],
  },
  {
    id: 'local',
    name: 'Ollama',
    baseUrl: 'http://127.0.0.1:2/v1',
    defaultLimits: {},
    quirks: { noAuth: true },
    models: [{ id: 'gemma', label: 'Gemma', context: 8192, caps }],
  },
];
const key = (id: string, providerId: string, disabled = false): ApiKeyEntry => ({ id, providerId, label: id, hint: '…', createdAt: 0, disabled });

// A journal as the router writes it, newest first.
let seq = 0;
function ev(agoMs: number, kind: RouterEvent['kind'], target: RouteTarget, extra: Partial<RouterEvent> = {}): RouterEvent {
  return { id: `ev_${seq++}`, ts: NOW - agoMs, kind, task: 'code', target, keyId: null, ...extra };
}
const GROQ = { providerId: 'groq', modelId: 'llama' };
const QWEN = { providerId: 'groq', modelId: 'qwen' };
const LOCAL = { providerId: 'local', modelId: 'gemma' };
const NO_ROUTE = 'Aucun modèle n’a pu répondre.';
const RECORDED: RouterEvent[] = [
  // r1: Qwen refused, Llama retried in place and answered: one fallback absorbed.
  ev(2000, 'success', GROQ, { ttftMs: 400, latencyMs: 1200, tokensIn: 1000, tokensOut: 200, requestId: 'r1' }),
  ev(3000, 'error', GROQ, { status: 503, message: 'Surcharge · reprise automatique', requestId: 'r1' }),
  ev(5000, 'error', QWEN, { status: 429, message: 'Limite atteinte', latencyMs: 90, requestId: 'r1' }),
  ev(2 * HOUR, 'success', LOCAL, { ttftMs: 800, latencyMs: 3000, tokensIn: 500, tokensOut: 100, task: 'fast', requestId: 'r2' }),
  // r3: failed after two failed attempts: one failure, no fallback absorbed.
  ev(3 * HOUR, 'error', LOCAL, { final: true, message: NO_ROUTE, requestId: 'r3' }),
  ev(3 * HOUR + 100, 'error', LOCAL, { message: 'Injoignable', requestId: 'r3' }),
  ev(3 * HOUR + 900, 'error', LOCAL, { message: 'Injoignable · reprise automatique', requestId: 'r3' }),
  ev(5 * HOUR, 'success', GROQ, { ttftMs: 600, latencyMs: 2000, tokensIn: 300, tokensOut: 50, requestId: 'r4' }),
  ev(5 * HOUR + 10, 'cooldown', GROQ, { message: 'Pause 15 s', reason: 'rate_limit', requestId: 'r4' }),
  // The day before: 2 answered (one after a fallback), 1 failed.
  ev(DAY + HOUR, 'success', GROQ, { ttftMs: 1000, tokensIn: 100, tokensOut: 10, requestId: 'r5' }),
  ev(DAY + 2 * HOUR, 'success', GROQ, { ttftMs: 1400, tokensIn: 100, tokensOut: 10, requestId: 'r6' }),
  ev(DAY + 2 * HOUR + 500, 'error', LOCAL, { message: 'Injoignable', requestId: 'r6' }),
  ev(DAY + 3 * HOUR, 'error', GROQ, { final: true, message: NO_ROUTE, requestId: 'r7' }),
  ev(DAY + 3 * HOUR + 100, 'error', GROQ, { status: 500, message: 'Erreur serveur', requestId: 'r7' }),
  // Older than 48 h, logged without request ids: counts only in the provider split.
  ev(3 * DAY, 'success', LOCAL, { ttftMs: 50 }),
  ev(3 * DAY + 100, 'error', LOCAL, { status: 0, message: 'Injoignable' }),
];

describe('dashboard statistics from a recorded journal', () => {
  it('counts the last 24 h and compares with the 24 h before, by request', () => {
    const s = computeStats(RECORDED, NOW);
    // 3 requests answered, 1 failed (whatever its attempts), 1 fallback absorbed (a retry in place is none)
    expect(s).toMatchObject({ requests: 3, tokens: 2150, successRate: 75, fallbacks: 1, ttftMs: 600 });
    expect(s.requestsChange).toEqual({ value: 50, unit: '%', good: true });
    expect(s.successRateChange!.value).toBeCloseTo(75 - 200 / 3);
    expect(s.successRateChange).toMatchObject({ unit: 'pt', good: true });
    expect(s.fallbacksChange).toEqual({ value: 0, unit: '%', good: true });
    // Medians 600 now, 1200 before (mean of the two middle values): a decrease is good.
    expect(s.ttftChange).toEqual({ value: -50, unit: '%', good: true });
  });

  it('shows no change without events the previous day, and dashes without any', () => {
    const recent = RECORDED.filter((e) => NOW - e.ts < DAY);
    const s = computeStats(recent, NOW);
    expect([s.requestsChange, s.successRateChange, s.fallbacksChange, s.ttftChange]).toEqual([null, null, null, null]);
    expect(computeStats([], NOW)).toMatchObject({ requests: 0, successRate: null, ttftMs: null });
    expect([median([3, 1, 2]), median([4, 1, 3, 2]), median([])]).toEqual([2, 2.5, null]);
  });

  it('buckets the successes per hour with a scale of at least 4', () => {
    const h = hourlyChart(RECORDED, NOW);
    expect(h.buckets).toHaveLength(24);
    expect(h.buckets[0]!.start).toBe(Date.UTC(2026, 11, 12, 16));
    expect(h.buckets[23]).toMatchObject({ start: Date.UTC(2026, 11, 13, 15), successes: 1, fallbacks: 1, tokens: 1200 });
    expect(h.buckets[20]).toMatchObject({ successes: 0, fallbacks: 0 });
    expect(h.buckets[21]).toMatchObject({ successes: 1, tokens: 600 });
    expect([h.successes, h.tokens, h.top]).toEqual([3, 2150, 4]);
    const busy = Array.from({ length: 9 }, (_, i) => ev(i * 1000, 'success', GROQ));
    expect(hourlyChart(busy, NOW).top).toBe(12);
  });

  it('ranks the providers by successes and spreads them over 7 UTC days', () => {
    const split = providerSplit(RECORDED, NOW, PROVIDERS);
    expect(split.share).toBe(67);
    expect(split.top.map((p) => [p.name, p.perDay])).toEqual([
      ['Groq', [0, 0, 0, 0, 0, 2, 2]],
      ['Ollama', [0, 0, 0, 1, 0, 0, 1]],
    ]);
    expect(split.days[6]).toBe(Date.UTC(2026, 11, 13));
    expect(providerSplit([], NOW, PROVIDERS)).toMatchObject({ share: null, top: [] });
  });

  it('lists the 60 newest events of the journal, filtered', () => {
    const rows = journalRows(RECORDED, PROVIDERS);
    expect(rows[0]).toMatchObject({ kind: 'success', status: null, target: 'Groq · Llama 70B', latencyMs: 1200, tokens: 1200 });
    expect(rows[2]).toMatchObject({ kind: 'error', status: 429, message: 'Limite atteinte', tokens: null });
    // no status shown for failures without an HTTP answer, nor for the 0 that older entries carry
    expect(journalRows(RECORDED, PROVIDERS, { kind: 'error', providerId: 'all', task: 'all' }).map((r) => r.status)).toEqual([
      503, 429, null, null, null, null, null, 500, null,
    ]);
    expect(journalRows(RECORDED, PROVIDERS, { kind: 'all', providerId: 'local', task: 'fast' })).toHaveLength(1);
    const many = Array.from({ length: 70 }, (_, i) => ev(i, 'wait', GROQ));
    expect(journalRows(many, PROVIDERS)).toHaveLength(60);
  });
});

describe('provider cards', () => {
  const policy = { code: [LOCAL, { providerId: 'groq', modelId: 'qwen' }], reasoning: [], fast: [], vision: [], long: [] } as Policy;

  it('pauses a provider whose two keys cool down, with the sooner end', () => {
    const tracker = new RateTracker({ now: () => NOW, storage: null });
    tracker.setCooldown('k1|llama', 30_000, 'Limite 30 req/min');
    tracker.setCooldown('k2|llama', 10_000, 'Quota');
    const card = providerCard({ provider: PROVIDERS[0]!, keys: [key('k1', 'groq'), key('k2', 'groq')], enabled: true, events: [], modelId: 'llama', tracker, now: NOW });
    expect(card.status).toBe('paused');
    expect(card.pause).toEqual({ until: NOW + 10_000, reason: 'Limite 30 req/min' });
  });

  it('counts every key but scales the gauges for the enabled ones', () => {
    const tracker = new RateTracker({ now: () => NOW, storage: null });
    for (let i = 0; i < 28; i++) tracker.recordRequest('k1', 'llama');
    tracker.recordTokens('k1', 'llama', 4300);
    const card = providerCard({ provider: PROVIDERS[0]!, keys: [key('k1', 'groq'), key('k2', 'groq', true)], enabled: true, events: RECORDED, modelId: 'llama', tracker, now: NOW });
    expect(card.keyCount).toBe(2);
    expect(card.gauges.map((g) => [g.id, g.used, g.limit, g.level])).toEqual([
      ['rpm', 28, 30, 'critical'],
      ['tpm', 4300, 6000, 'warn'],
      ['rpd', 28, 1000, 'ok'],
    ]);
    expect(card.gauges[2]!.resetAt).toBe(Date.UTC(2026, 11, 14));
    expect(card).toMatchObject({ status: 'ok', live: true, latencies: [1400, 1000, 600, 400] });
  });

  it('says what holds a provider back, in order', () => {
    const tracker = new RateTracker({ now: () => NOW, storage: null });
    const base = { provider: PROVIDERS[0]!, keys: [key('k1', 'groq')], enabled: true, events: RECORDED.slice(1), modelId: 'llama', tracker, now: NOW };
    expect(providerCard({ ...base, enabled: false }).status).toBe('disabled');
    expect(providerCard({ ...base, keys: [key('k1', 'groq', true)] }).status).toBe('noSlot');
    expect(providerCard(base).status).toBe('recentError');
    const local = providerCard({ ...base, provider: PROVIDERS[1]!, keys: [], modelId: 'gemma' });
    expect(local).toMatchObject({ local: true, status: 'ok', live: false });
    expect(providerCard({ ...base, provider: PROVIDERS[1]!, keys: [], modelId: 'gemma', notInstalled: true }).status).toBe('notInstalled');
    expect(providerCard({ ...base, provider: PROVIDERS[1]!, keys: [], modelId: 'gemma', notInstalled: true, enabled: false }).status).toBe('disabled');
    expect(local.gauges.map((g) => [g.limit, g.resetAt])).toEqual([[null, null], [null, null], [null, null]]);
  });

  it('opens a card on the model seen last, then on one in a chain, then on the first', () => {
    expect(initialModel(PROVIDERS[0]!, RECORDED, policy)).toBe('llama');
    expect(initialModel(PROVIDERS[0]!, [], policy)).toBe('qwen');
    expect(initialModel(PROVIDERS[1]!, [], { ...policy, code: [] })).toBe('gemma');
  });
});

describe('fallback chains', () => {
  const chain: RouteTarget[] = [GROQ, { providerId: 'groq', modelId: 'qwen' }, LOCAL, { providerId: 'gone', modelId: 'old-model' }];

  it('describes each row, with raw ids and the unknown mark for a removed provider', () => {
    const rows = chainRows(chain, PROVIDERS, (t) => (t.providerId === 'local' ? null : t.providerId === 'gone' ? 'unknown' : 'noKey'));
    expect(rows.map((r) => [r.position, r.label, r.providerName, r.available, r.reason, r.unknown])).toEqual([
      [1, 'Llama 70B', 'Groq', false, 'noKey', false],
      [2, 'Qwen 32B', 'Groq', false, 'noKey', false],
      [3, 'Gemma', 'Ollama', true, null, false],
      [4, 'old-model', 'gone', false, 'unknown', true],
    ]);
  });

  it('moves, removes and appends entries', () => {
    expect(moveEntry(chain, 2, 0)).toEqual([LOCAL, GROQ, chain[1], chain[3]]);
    expect(moveEntry(chain, 0, 9)).toEqual([chain[1], LOCAL, chain[3], GROQ]);
    expect(moveEntry(chain, 0, -1)).toBe(chain);
    expect(removeEntry(chain, 1)).toEqual([GROQ, LOCAL, chain[3]]);
    expect(appendEntry(chain, { ...LOCAL })).toBe(chain);
    expect(appendEntry(chain, { providerId: 'local', modelId: 'x' })).toHaveLength(5);
  });
});
