import { describe, expect, it } from 'vitest';
import { createFrameLoop, createIdleQueue, type FrameClient, type FrameOutcome } from './scheduler';

/** A clock that each job moves on by `cost` ms. */
function jobsCosting(cost: number, count: number, clock: { now: number }) {
  const ran: number[] = [];
  const jobs = Array.from({ length: count }, (_, i) => () => {
    clock.now += cost;
    ran.push(i);
  });
  return { ran, jobs };
}

describe('idle queue', () => {
  it('without idle callbacks runs jobs from a 24 ms timer for at most 6 ms each time', () => {
    const clock = { now: 0 };
    const timers: { cb: () => void; ms: number }[] = [];
    const queue = createIdleQueue({ setTimeout: (cb, ms) => timers.push({ cb, ms }), now: () => clock.now });
    const { ran, jobs } = jobsCosting(2, 7, clock);
    for (const job of jobs) queue.enqueue(job);
    expect(timers).toHaveLength(1);
    expect(timers[0]!.ms).toBe(24);
    expect(ran).toEqual([]);
    timers.shift()!.cb();
    expect(ran).toEqual([0, 1, 2]);
    expect(timers.map((t) => t.ms)).toEqual([24]);
    timers.shift()!.cb();
    timers.shift()!.cb();
    expect(ran).toEqual([0, 1, 2, 3, 4, 5, 6]);
    expect(timers).toHaveLength(0);
  });

  it('with idle callbacks (time-out 60 ms) runs jobs while more than 6 ms of idle time remain', () => {
    const clock = { now: 0 };
    const calls: { cb: (d: { timeRemaining(): number; didTimeout: boolean }) => void; timeout: number }[] = [];
    const queue = createIdleQueue({
      requestIdleCallback: (cb, options) => calls.push({ cb, timeout: options.timeout }),
      setTimeout: () => {
        throw new Error('no timer when idle callbacks exist');
      },
      now: () => clock.now,
    });
    const { ran, jobs } = jobsCosting(3, 6, clock);
    for (const job of jobs) queue.enqueue(job);
    expect(calls.map((c) => c.timeout)).toEqual([60]);
    const deadline = clock.now + 15;
    calls.shift()!.cb({ timeRemaining: () => Math.max(0, deadline - clock.now), didTimeout: false });
    // 15, 12, 9 ms remain before the first three jobs; 6 is not more than 6.
    expect(ran).toEqual([0, 1, 2]);
    // A timed-out callback still runs one job.
    calls.shift()!.cb({ timeRemaining: () => 0, didTimeout: true });
    expect(ran).toEqual([0, 1, 2, 3]);
    expect(queue.pending).toBe(2);
  });

  it('flushes at once for the time asked', () => {
    const clock = { now: 0 };
    const queue = createIdleQueue({ setTimeout: () => undefined, now: () => clock.now });
    const { ran, jobs } = jobsCosting(5, 10, clock);
    for (const job of jobs) queue.enqueue(job);
    queue.flush(20);
    expect(ran).toEqual([0, 1, 2, 3]);
  });
});

function fakeFrames(hidden = false) {
  const clock = { now: 0 };
  const listeners: (() => void)[] = [];
  const pending = new Map<number, (t: number) => void>();
  const timers = new Map<number, () => void>();
  let next = 1;
  const doc = {
    hidden,
    addEventListener: (_: string, cb: () => void) => listeners.push(cb),
  };
  const env = {
    requestAnimationFrame: (cb: (t: number) => void) => {
      pending.set(next, cb);
      return next++;
    },
    cancelAnimationFrame: (id: number) => void pending.delete(id),
    setTimeout: (cb: () => void) => {
      timers.set(next, cb);
      return next++;
    },
    clearTimeout: (id: unknown) => void timers.delete(id as number),
    now: () => clock.now,
    document: doc as unknown as Document,
  };
  return {
    env,
    pending,
    timers,
    clock,
    /** Ends the pending pauses. */
    wake() {
      const cbs = [...timers.values()];
      timers.clear();
      for (const cb of cbs) cb();
    },
    setHidden(value: boolean) {
      doc.hidden = value;
      for (const l of listeners) l();
    },
    /** Runs the frame callbacks now pending at time t. */
    step(t: number) {
      const cbs = [...pending.values()];
      pending.clear();
      for (const cb of cbs) cb(t);
    },
  };
}

describe('frame loop', () => {
  it('serves all figures from one frame callback, with the step capped at 0.1 s', () => {
    const frames = fakeFrames();
    const loop = createFrameLoop(frames.env);
    const seen: number[][] = [[], []];
    const clients: FrameClient[] = seen.map((s) => ({ frame: (dt) => (s.push(dt), 'drawn') }));
    for (const c of clients) loop.add(c);
    expect(frames.pending.size).toBe(1);
    frames.step(1000);
    frames.step(1016);
    frames.step(1516);
    expect(seen[0]).toEqual([0, expect.closeTo(0.016, 6), 0.1]);
    expect(seen[1]).toEqual(seen[0]);
    expect(loop.drawn).toBe(6);
  });

  it('asks for no frame while the document is hidden, and resumes when it is shown', () => {
    const frames = fakeFrames(true);
    const loop = createFrameLoop(frames.env);
    let drawn = 0;
    loop.add({ frame: () => (drawn++, 'drawn') });
    expect(frames.pending.size).toBe(0);
    frames.setHidden(false);
    expect(frames.pending.size).toBe(1);
    frames.step(0);
    expect(drawn).toBe(1);
    frames.setHidden(true);
    expect(frames.pending.size).toBe(0);
    expect(loop.running).toBe(false);
    frames.step(16);
    expect(drawn).toBe(1);
  });

  it('stops when the last figure leaves', () => {
    const frames = fakeFrames();
    const loop = createFrameLoop(frames.env);
    const client = { frame: () => 'drawn' as const };
    loop.add(client);
    loop.remove(client);
    expect(frames.pending.size).toBe(0);
    expect(loop.running).toBe(false);
  });

  it('while no figure moves visibly, runs from a timer instead of animation frames', () => {
    const frames = fakeFrames();
    const loop = createFrameLoop(frames.env);
    let outcome: FrameOutcome = 'calm';
    const steps: number[] = [];
    loop.add({ frame: (dt) => (steps.push(dt), outcome) });
    frames.step(0);
    expect(frames.pending.size).toBe(0);
    expect(frames.timers.size).toBe(1);
    frames.clock.now = 100;
    frames.wake();
    expect(steps).toEqual([0, 0.1]);
    expect(frames.pending.size).toBe(0);
    // Something moved: back to animation frames.
    outcome = 'drawn';
    frames.clock.now = 200;
    frames.wake();
    expect(frames.pending.size).toBe(1);
    expect(frames.timers.size).toBe(0);
    frames.step(216);
    // A figure that skips a frame while moving keeps the pace.
    outcome = 'moving';
    frames.step(232);
    expect(frames.pending.size).toBe(1);
    expect(frames.timers.size).toBe(0);
    expect([loop.ticks, loop.drawn]).toEqual([5, 2]);
    // Hidden during a pause: nothing is asked for when the pause would have ended.
    outcome = 'calm';
    frames.step(248);
    frames.setHidden(true);
    expect(frames.timers.size).toBe(0);
    frames.wake();
    expect(frames.pending.size).toBe(0);
  });
});
