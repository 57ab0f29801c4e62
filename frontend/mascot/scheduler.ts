// The two shared clocks of all figures: a queue of slow jobs (baking) run in idle time, and one
// animation-frame loop that draws every figure on screen and stops while the document is hidden.

type Job = () => void;

export interface IdleEnv {
  requestIdleCallback?: (cb: (deadline: { timeRemaining(): number; didTimeout: boolean }) => void, options: { timeout: number }) => number;
  setTimeout: (cb: () => void, ms: number) => unknown;
  now: () => number;
}

export interface IdleQueue {
  enqueue(job: Job): void;
  /** Runs queued jobs at once for up to `ms` (figures are waiting to appear). */
  flush(ms: number): void;
  readonly pending: number;
}

/** Jobs run in idle callbacks while more than 6 ms remain, or, where there are none (WebKitGTK),
 * from a 24 ms timer for at most 6 ms. */
export function createIdleQueue(env: IdleEnv): IdleQueue {
  const jobs: Job[] = [];
  let scheduled = false;
  const runFor = (ms: number) => {
    const start = env.now();
    do jobs.shift()?.();
    while (jobs.length && env.now() - start < ms);
  };
  const schedule = () => {
    if (scheduled || !jobs.length) return;
    scheduled = true;
    const ric = env.requestIdleCallback;
    if (ric) {
      ric(
        (deadline) => {
          scheduled = false;
          if (deadline.didTimeout) jobs.shift()?.();
          while (jobs.length && deadline.timeRemaining() > 6) jobs.shift()?.();
          schedule();
        },
        { timeout: 60 },
      );
    } else {
      env.setTimeout(() => {
        scheduled = false;
        runFor(6);
        schedule();
      }, 24);
    }
  };
  return {
    enqueue(job) {
      jobs.push(job);
      schedule();
    },
    flush(ms) {
      if (jobs.length) runFor(ms);
    },
    get pending() {
      return jobs.length;
    },
  };
}

/** What a figure did with a frame: drew it, skipped it while moving (keep the pace), or had
 * nothing visible to change (calm). */
export type FrameOutcome = 'drawn' | 'moving' | 'calm';

export interface FrameClient {
  /** Advances one frame by `dt` seconds. */
  frame(dt: number): FrameOutcome;
}

export interface FrameEnv {
  requestAnimationFrame: (cb: (time: number) => void) => number;
  cancelAnimationFrame: (id: number) => void;
  setTimeout: (cb: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  /** The clock of the frame callbacks' time stamps, in ms. */
  now: () => number;
  document: Pick<Document, 'hidden' | 'addEventListener'>;
}

export interface FrameLoop {
  add(client: FrameClient): void;
  remove(client: FrameClient): void;
  readonly running: boolean;
  /** Frames drawn since start, summed over figures. */
  readonly drawn: number;
  /** Frame callbacks run since start. */
  readonly ticks: number;
}

/** While no figure moves visibly the loop runs from a timer this often instead of on every
 * display refresh: each animation frame costs the window a rendering update, a timer does not. */
export const CALM_TICK_MS = 100;

export function createFrameLoop(env: FrameEnv): FrameLoop {
  const clients = new Set<FrameClient>();
  let handle: number | null = null;
  let pause: unknown = null;
  let last: number | null = null;
  let drawn = 0;
  let ticks = 0;
  const tick = (time: number) => {
    handle = null;
    pause = null;
    if (env.document.hidden || !clients.size) return;
    ticks++;
    const dt = last === null ? 0 : Math.min(0.1, Math.max(0, (time - last) / 1000));
    last = time;
    let moved = false;
    for (const client of [...clients]) {
      const outcome = client.frame(dt);
      if (outcome === 'drawn') drawn++;
      if (outcome !== 'calm') moved = true;
    }
    if (moved) start();
    else pause = env.setTimeout(() => tick(env.now()), CALM_TICK_MS);
  };
  const start = () => {
    if (handle !== null || pause !== null || env.document.hidden || !clients.size) return;
    handle = env.requestAnimationFrame(tick);
  };
  const stop = () => {
    if (handle !== null) env.cancelAnimationFrame(handle);
    if (pause !== null) env.clearTimeout(pause);
    handle = null;
    pause = null;
    last = null;
  };
  env.document.addEventListener('visibilitychange', () => (env.document.hidden ? stop() : start()));
  return {
    add(client) {
      clients.add(client);
      start();
    },
    remove(client) {
      clients.delete(client);
      if (!clients.size) stop();
    },
    get running() {
      return handle !== null;
    },
    get drawn() {
      return drawn;
    },
    get ticks() {
      return ticks;
    },
  };
}

let idle: IdleQueue | undefined;
let frames: FrameLoop | undefined;

/** The page's idle queue. */
export function idleQueue(): IdleQueue {
  idle ??= createIdleQueue({
    requestIdleCallback: typeof window.requestIdleCallback === 'function' ? window.requestIdleCallback.bind(window) : undefined,
    setTimeout: (cb, ms) => window.setTimeout(cb, ms),
    now: () => performance.now(),
  });
  return idle;
}

/** The page's frame loop. */
export function frameLoop(): FrameLoop {
  frames ??= createFrameLoop({
    requestAnimationFrame: (cb) => window.requestAnimationFrame(cb),
    cancelAnimationFrame: (id) => window.cancelAnimationFrame(id),
    setTimeout: (cb, ms) => window.setTimeout(cb, ms),
    clearTimeout: (handle) => window.clearTimeout(handle as number),
    now: () => performance.now(),
    document,
  });
  return frames;
}
