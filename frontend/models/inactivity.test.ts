import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { InactivityWatch } from './inactivity';

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
});
afterEach(() => {
  vi.useRealTimers();
});

function source() {
  let push!: (bytes: Uint8Array) => void;
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      push = (bytes) => controller.enqueue(bytes);
    },
  });
  return { body, push: (text: string) => push(new TextEncoder().encode(text)) };
}

describe('InactivityWatch', () => {
  it('runs the clock only while a read waits for the provider, first byte and then between bytes', async () => {
    const { body, push } = source();
    const watch = new InactivityWatch({ firstByteMs: 1000, idleMs: 100 });
    const reader = watch.watch(body).getReader();
    watch.waiting();
    await vi.advanceTimersByTimeAsync(900);
    push('a');
    expect((await reader.read()).done).toBe(false);
    // a reader busy with what came does not run the clock
    await vi.advanceTimersByTimeAsync(5000);
    expect(watch.stalledAfterMs).toBeNull();
    const next = reader.read();
    await vi.advanceTimersByTimeAsync(99);
    expect(watch.signal.aborted).toBe(false);
    push('b');
    expect((await next).done).toBe(false);
    void reader.read().catch(() => undefined);
    await vi.advanceTimersByTimeAsync(100);
    expect(watch.stalledAfterMs).toBe(100);
    expect(watch.signal.aborted).toBe(true);
    watch.stop();
  });

  it('follows the parent signal, and does nothing without limits', async () => {
    const parent = new AbortController();
    const watch = new InactivityWatch({ firstByteMs: 10, idleMs: 10 }, parent.signal);
    parent.abort();
    expect(watch.signal.aborted).toBe(true);
    const idle = new InactivityWatch(null);
    idle.waiting();
    await vi.advanceTimersByTimeAsync(1e9);
    expect(idle.signal.aborted).toBe(false);
    expect(idle.stalledAfterMs).toBeNull();
  });
});
