import { describe, expect, it } from 'vitest';
import { requestOutcomes } from './routerOutcomes';
import type { RouterEvent } from './streamTypes';

const A = { providerId: 'a', modelId: 'm1' };
const B = { providerId: 'b', modelId: 'm2' };
let seq = 0;
const ev = (ts: number, kind: RouterEvent['kind'], target: typeof A, extra: Partial<RouterEvent> = {}): RouterEvent => ({
  id: `ev_${seq++}`,
  ts,
  kind,
  task: 'code',
  target,
  keyId: null,
  ...extra,
});

describe('request outcomes', () => {
  it.each<[string, RouterEvent[], { ts: number; ok: boolean; absorbed: number }[]]>([
    ['an answer at once', [ev(10, 'success', A, { requestId: 'r' })], [{ ts: 10, ok: true, absorbed: 0 }]],
    [
      'two models failed, a third answered',
      [ev(30, 'success', B, { requestId: 'r' }), ev(20, 'error', A, { requestId: 'r' }), ev(15, 'cooldown', A, { requestId: 'r' }), ev(12, 'error', { ...A, modelId: 'm3' }, { requestId: 'r' })],
      [{ ts: 30, ok: true, absorbed: 2 }],
    ],
    [
      'retries in place on the model that then answered are no fallback',
      [ev(30, 'success', A, { requestId: 'r' }), ev(20, 'error', A, { requestId: 'r' }), ev(10, 'error', A, { requestId: 'r' })],
      [{ ts: 30, ok: true, absorbed: 0 }],
    ],
    [
      'one model failing four times counts once',
      [ev(40, 'error', B, { requestId: 'r', final: true }), ev(30, 'error', B, { requestId: 'r' }), ev(20, 'error', A, { requestId: 'r' }), ev(10, 'error', A, { requestId: 'r' })],
      [{ ts: 40, ok: false, absorbed: 0 }],
    ],
    ['a request still running counts nothing', [ev(20, 'error', A, { requestId: 'r' }), ev(10, 'wait', A, { requestId: 'r' })], []],
    ['older entries without ids: successes only', [ev(20, 'success', A), ev(10, 'error', B, { status: 0 })], [{ ts: 20, ok: true, absorbed: 0 }]],
  ])('%s', (_name, events, expected) => {
    expect(requestOutcomes(events)).toEqual(expected);
  });

  it('keeps requests apart and lists them newest first', () => {
    const log = [
      ev(50, 'success', A, { requestId: 'r2' }),
      ev(40, 'error', A, { requestId: 'r1', final: true }),
      ev(30, 'error', B, { requestId: 'r2' }),
      ev(20, 'error', A, { requestId: 'r1' }),
    ];
    expect(requestOutcomes(log)).toEqual([
      { ts: 50, ok: true, absorbed: 1 },
      { ts: 40, ok: false, absorbed: 0 },
    ]);
  });
});
