import { describe, expect, it } from 'vitest';
import { DAILY_STORAGE_KEY, RateTracker, keySlot, parseDuration, retryDelayFromHeaders, slotOf } from './rateTracker';

const T0 = Date.UTC(2026, 11, 13, 14, 0, 0);

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
  };
}

function setup(start = T0, storage: ReturnType<typeof memoryStorage> | null = memoryStorage()) {
  const clock = { now: start };
  const tracker = new RateTracker({ now: () => clock.now, storage });
  return { clock, tracker, storage };
}

const headers = (h: Record<string, string>) => new Headers(h);

describe('parseDuration', () => {
  it.each<[string | null, number | null]>([
    ['1.5', 1500],
    ['2m59.56s', 179_560],
    ['7h', 25_200_000],
    ['250ms', 250],
    ['1m30s', 90_000],
    [' 42 ', 42_000],
    ['soon', null],
    ['', null],
    [null, null],
  ])('%j gives %j', (text, ms) => {
    expect(parseDuration(text)).toBe(ms);
  });
});

describe('retryDelayFromHeaders', () => {
  const now = 1_700_000_000_000;
  it.each<[Record<string, string>, number | null]>([
    [{ 'retry-after': '20' }, 20_000],
    [{ 'retry-after': new Date(now + 5000).toUTCString() }, 5000],
    [{ 'retry-after': new Date(now - 50_000).toUTCString() }, 0],
    [{ 'retry-after': 'nonsense', 'x-ratelimit-reset': '30' }, 30_000],
    [{ 'x-ratelimit-reset': '1700000012' }, 12_000],
    [{ 'x-ratelimit-reset': String(now + 1500) }, 1500],
    [{ 'x-ratelimit-reset': '1600000000' }, 0],
    [{ 'x-ratelimit-reset-requests': '1m30s', 'x-ratelimit-reset-tokens': '2s' }, 90_000],
    [{ 'x-ratelimit-reset-tokens': '250ms' }, 250],
    [{}, null],
  ])('%j', (h, ms) => {
    expect(retryDelayFromHeaders(headers(h), now)).toBe(ms);
  });
});

describe('RateTracker.check', () => {
  it('waits for the oldest request of a full minute, plus the margin', () => {
    const { clock, tracker } = setup();
    for (let i = 0; i < 10; i++) tracker.recordRequest('k1', 'm');
    clock.now += 20_000;
    expect(tracker.check('k1', 'm', { rpm: 10 }, 100)).toEqual({ ok: false, headroom: 0, waitMs: 40_050, reason: 'Limite 10 req/min' });
    clock.now += 40_001;
    const r = tracker.check('k1', 'm', { rpm: 10 }, 100);
    expect(r.ok).toBe(true);
    expect(r.headroom).toBe(1);
  });

  it('gives the tightest headroom and ignores zero or absent limits', () => {
    const { tracker } = setup();
    for (let i = 0; i < 3; i++) tracker.recordRequest('k1', 'm');
    tracker.recordTokens('k1', 'm', 500);
    const r = tracker.check('k1', 'm', { rpm: 10, tpm: 1000, rpd: 0 }, 100);
    expect(r).toEqual({ ok: true, headroom: 0.5, waitMs: 0 });
    expect(tracker.check('k1', 'm', {}, 1e9)).toEqual({ ok: true, headroom: 1, waitMs: 0 });
  });

  it('refuses a request that would pass the tokens per minute, but lets a big one through an empty minute', () => {
    const { clock, tracker } = setup();
    expect(tracker.check('k1', 'm', { tpm: 1000 }, 5000).ok).toBe(true);
    tracker.recordTokens('k1', 'm', 800);
    clock.now += 10_000;
    expect(tracker.check('k1', 'm', { tpm: 1000 }, 300)).toEqual({
      ok: false,
      headroom: 0,
      waitMs: 50_050,
      reason: 'Limite 1000 tokens/min',
    });
    expect(tracker.check('k1', 'm', { tpm: 1000 }, 200).ok).toBe(true);
  });

  it('lowers the output room of a request to what the minute still allows, not below its least', () => {
    // two prompts of 2,400 tokens under a 3,000 tokens/min key, each asking for 2,048 tokens of answer
    const { clock, tracker } = setup();
    const limits = { tpm: 3000 };
    const allowance = { wanted: 2048, least: 512 };
    const first = tracker.check('k', 'm', limits, 2400 + 2048, allowance);
    expect(first).toEqual({ ok: true, headroom: 1, waitMs: 0, output: 600 });
    tracker.recordTokens('k', 'm', 2400 + 600);
    clock.now += 20_000;
    // the second does not fit, even with the least output: it waits for the minute, as without an allowance
    expect(tracker.check('k', 'm', limits, 2400 + 2048, allowance)).toEqual({ ok: false, headroom: 0, waitMs: 40_050, reason: 'Limite 3000 tokens/min' });
    clock.now += 40_050;
    expect(tracker.check('k', 'm', limits, 2400 + 2048, allowance)).toMatchObject({ ok: true, output: 600 });

    const cases: [number, number, number, number, number | null][] = [
      [0, 500, 1024, 512, 1024], // room enough: nothing lowered
      [1000, 1200, 1024, 512, 800], // lowered to the room left
      [1000, 1500, 1024, 512, null], // 500 left, below the least: refused
      [0, 2800, 24, 24, 24], // a small ask stays as it is
    ];
    for (const [used, prompt, wanted, least, granted] of cases) {
      const fresh = setup().tracker;
      if (used) fresh.recordTokens('k', 'm', used);
      const result = fresh.check('k', 'm', limits, prompt + wanted, { wanted, least });
      expect(result.ok ? result.output : null, `${used} + ${prompt} + ${wanted}`).toBe(granted);
    }
    // without an allowance the check is unchanged
    expect(setup().tracker.check('k', 'm', limits, 4448)).toEqual({ ok: true, headroom: 1, waitMs: 0 });
  });

  it('counts the tokens of a request in flight until its outcome replaces, keeps or drops them', () => {
    const { clock, tracker } = setup();
    const first = tracker.holdTokens('k1', 'm', 8000);
    expect(tracker.check('k1', 'm', { tpm: 12_000 }, 8000)).toEqual({ ok: false, headroom: 0, waitMs: 60_050, reason: 'Limite 12000 tokens/min' });
    expect(tracker.check('k1', 'm', { tpm: 12_000 }, 4000)).toMatchObject({ ok: true, headroom: 1 - 8000 / 12_000 });
    first.release();
    expect(tracker.health('k1', 'p', 'm', { tpm: 12_000 }).tpm.used).toBe(0);

    const second = tracker.holdTokens('k1', 'm', 8000);
    clock.now += 30_000;
    second.settle(900);
    second.keep(5000);
    // the real usage counts from the completion
    expect(tracker.health('k1', 'p', 'm', {}).tpm.used).toBe(900);
    clock.now += 59_000;
    expect(tracker.health('k1', 'p', 'm', {}).tpm.used).toBe(900);

    const third = tracker.holdTokens('k1', 'm', 8000);
    third.keep(3000);
    third.release();
    expect(tracker.health('k1', 'p', 'm', {}).tpm.used).toBe(3900);
  });

  it('waits until the next UTC midnight once the daily count is reached, and starts a new day after it', () => {
    const { clock, tracker } = setup();
    for (let i = 0; i < 5; i++) tracker.recordRequest('k1', 'm');
    clock.now += 120_000;
    const r = tracker.check('k1', 'm', { rpd: 5 }, 1);
    expect(r.ok).toBe(false);
    expect(r.reason).toBe('Limite 5 req/jour');
    expect(clock.now + r.waitMs).toBe(Date.UTC(2026, 11, 14));
    clock.now += r.waitMs;
    expect(tracker.check('k1', 'm', { rpd: 5 }, 1).ok).toBe(true);
  });

  it('blocks every model of a key under a key-wide cooldown, one model under a slot cooldown', () => {
    const { clock, tracker } = setup();
    tracker.setCooldown(slotOf('k1', 'a'), 5000, 'slot');
    expect(tracker.check('k1', 'a', {}, 1)).toMatchObject({ ok: false, waitMs: 5000, reason: 'slot' });
    expect(tracker.check('k1', 'b', {}, 1).ok).toBe(true);
    tracker.setCooldown(keySlot('k1'), 9000, 'Clé refusée (401/403)');
    expect(tracker.check('k1', 'a', {}, 1)).toMatchObject({ ok: false, waitMs: 9000, reason: 'Clé refusée (401/403)' });
    expect(tracker.check('k1', 'b', {}, 1)).toMatchObject({ ok: false, waitMs: 9000 });
    expect(tracker.check('k2', 'b', {}, 1).ok).toBe(true);
    tracker.clearCooldown(keySlot('k1'));
    clock.now += 5000;
    expect(tracker.check('k1', 'a', {}, 1).ok).toBe(true);
  });

  it('keeps the later end when a shorter cooldown follows a longer one', () => {
    const { clock, tracker } = setup();
    tracker.updateFromHeaders('k1', 'm', headers({ 'x-ratelimit-remaining-requests': '0', 'x-ratelimit-reset-requests': '10m' }));
    expect(tracker.setCooldown(slotOf('k1', 'm'), 15_000, 'HTTP 503 · busy')).toBe(600_000);
    expect(tracker.activeCooldown('k1', 'm')).toEqual({ until: T0 + 600_000, reason: 'Quota de requêtes épuisé' });
    clock.now += 1000;
    expect(tracker.setCooldown(slotOf('k1', 'm'), 700_000, 'longer')).toBe(700_000);
    expect(tracker.activeCooldown('k1', 'm')).toEqual({ until: T0 + 701_000, reason: 'longer' });
    tracker.clearCooldown(slotOf('k1', 'm'));
    expect(tracker.activeCooldown('k1', 'm')).toBeNull();
  });

  it('cools a slot down when the provider says no request is left, and waits for its tokens reset', () => {
    const { clock, tracker } = setup();
    tracker.updateFromHeaders('k1', 'm', headers({ 'x-ratelimit-remaining-requests': '0', 'x-ratelimit-reset-requests': '1m' }));
    expect(tracker.check('k1', 'm', {}, 1)).toMatchObject({ ok: false, waitMs: 60_000, reason: 'Quota de requêtes épuisé' });
    tracker.updateFromHeaders('k2', 'm', headers({ 'x-ratelimit-remaining-tokens': '100', 'x-ratelimit-reset-tokens': '6s' }));
    expect(tracker.check('k2', 'm', {}, 500)).toMatchObject({ ok: false, waitMs: 6000, reason: 'Tokens restants insuffisants' });
    expect(tracker.check('k2', 'm', {}, 50).ok).toBe(true);
    clock.now += 6000;
    expect(tracker.check('k2', 'm', {}, 500).ok).toBe(true);
    // headers without remaining counts change nothing
    tracker.updateFromHeaders('k3', 'm', headers({ 'x-ratelimit-reset-requests': '1m', 'x-ratelimit-remaining': 'x' }));
    expect(tracker.health('k3', 'p', 'm', {}).remote).toBeUndefined();
  });

  it('doubles the backoff from 15 s up to 10 min and clears the strikes on success', () => {
    const { tracker } = setup();
    const delays = Array.from({ length: 8 }, () => tracker.backoff('k1', 'm'));
    expect(delays).toEqual([15_000, 30_000, 60_000, 120_000, 240_000, 480_000, 600_000, 600_000]);
    tracker.recordSuccess('k1', 'm');
    expect(tracker.backoff('k1', 'm')).toBe(15_000);
    expect(tracker.backoff(null, 'm')).toBe(15_000);
  });
});

describe('RateTracker daily counts', () => {
  it('persists the counts under their key and keeps them only on the same UTC day', () => {
    const storage = memoryStorage();
    const { tracker } = setup(T0, storage);
    tracker.recordRequest('k1', 'm');
    tracker.recordRequest(null, 'm');
    expect(JSON.parse(storage.data.get(DAILY_STORAGE_KEY)!)).toEqual({ day: '2026-12-13', counts: { 'k1|m': 1, 'local|m': 1 } });

    const sameDay = new RateTracker({ now: () => T0 + 3_600_000, storage });
    expect(sameDay.health('k1', 'p', 'm', { rpd: 10 }).rpd).toEqual({ used: 1, limit: 10 });
    const nextDay = new RateTracker({ now: () => T0 + 86_400_000, storage });
    expect(nextDay.health('k1', 'p', 'm', { rpd: 10 }).rpd).toEqual({ used: 0, limit: 10 });
  });

  it('starts empty on unreadable storage and survives failing writes', () => {
    const broken = {
      getItem: () => '{not json',
      setItem: () => {
        throw new Error('quota');
      },
    };
    const tracker = new RateTracker({ now: () => T0, storage: broken });
    tracker.recordRequest('k1', 'm');
    expect(tracker.health('k1', 'p', 'm', {}).rpd.used).toBe(1);
  });

  it('resetAll clears counters, cooldowns, strikes and header records', () => {
    const { tracker } = setup();
    tracker.recordRequest('k1', 'm');
    tracker.recordTokens('k1', 'm', 10);
    tracker.setCooldown(slotOf('k1', 'm'), 1000, 'x');
    tracker.updateFromHeaders('k1', 'm', headers({ 'x-ratelimit-remaining-tokens': '5' }));
    tracker.backoff('k1', 'm');
    tracker.resetAll();
    expect(tracker.health('k1', 'p', 'm', { rpm: 5, tpm: 50, rpd: 9 })).toEqual({
      keyId: 'k1',
      providerId: 'p',
      modelId: 'm',
      rpm: { used: 0, limit: 5 },
      tpm: { used: 0, limit: 50 },
      rpd: { used: 0, limit: 9 },
      cooldownUntil: null,
      cooldownReason: null,
    });
    expect(tracker.backoff('k1', 'm')).toBe(15_000);
  });
});
