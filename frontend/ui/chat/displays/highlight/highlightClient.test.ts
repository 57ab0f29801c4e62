import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HighlightReply, HighlightRequest } from './highlightClient';

// Stands in for the browser's Worker (none under Node): answers when the test says so.
class FakeWorker {
  static started: FakeWorker[] = [];
  onmessage: ((event: MessageEvent<HighlightReply>) => void) | null = null;
  onerror: (() => void) | null = null;
  terminated = false;
  asked: HighlightRequest[] = [];
  constructor() {
    FakeWorker.started.push(this);
  }
  postMessage(request: HighlightRequest) {
    this.asked.push(request);
  }
  answer() {
    for (const { id, code } of this.asked.splice(0)) {
      this.onmessage?.({ data: { id, lines: [[{ text: code }]] } } as MessageEvent<HighlightReply>);
    }
  }
  terminate() {
    this.terminated = true;
  }
}

describe('highlighting worker', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.resetModules();
    FakeWorker.started = [];
    vi.stubGlobal('Worker', FakeWorker);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('is stopped once idle and started again for the next block', async () => {
    const { highlight, WORKER_IDLE_MS } = await import('./highlightClient');
    const first = highlight('a', 'typescript');
    const second = highlight('b', 'typescript');
    expect(FakeWorker.started).toHaveLength(1);
    const w = FakeWorker.started[0]!;
    w.answer();
    expect(await first).toEqual([[{ text: 'a' }]]);
    expect(await second).toEqual([[{ text: 'b' }]]);

    // A block asked for before the idle time keeps the same worker.
    vi.advanceTimersByTime(WORKER_IDLE_MS - 1);
    const third = highlight('c', 'typescript');
    vi.advanceTimersByTime(WORKER_IDLE_MS);
    expect(w.terminated).toBe(false);
    w.answer();
    expect(await third).toEqual([[{ text: 'c' }]]);

    vi.advanceTimersByTime(WORKER_IDLE_MS);
    expect(w.terminated).toBe(true);

    const fourth = highlight('d', 'typescript');
    expect(FakeWorker.started).toHaveLength(2);
    FakeWorker.started[1]!.answer();
    expect(await fourth).toEqual([[{ text: 'd' }]]);
  });

  it('is not stopped while a block waits for its answer', async () => {
    const { highlight, WORKER_IDLE_MS } = await import('./highlightClient');
    const waiting = highlight('slow', 'python');
    vi.advanceTimersByTime(10 * WORKER_IDLE_MS);
    const w = FakeWorker.started[0]!;
    expect(w.terminated).toBe(false);
    w.answer();
    expect(await waiting).toEqual([[{ text: 'slow' }]]);
  });
});
