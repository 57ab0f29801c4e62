import { afterEach, describe, expect, it, vi } from 'vitest';
import { nextFrame } from './loop';

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('nextFrame', () => {
  it('runs once on the next frame of a visible page', () => {
    vi.useFakeTimers();
    const frames: (() => void)[] = [];
    vi.stubGlobal('requestAnimationFrame', (cb: () => void) => (frames.push(cb), 1));
    const fn = vi.fn();
    nextFrame(fn);
    expect(fn).not.toHaveBeenCalled();
    frames[0]!();
    vi.advanceTimersByTime(1000);
    expect(fn).toHaveBeenCalledTimes(1);
  });

  it('still runs when no frame is painted, and after 60 ms on a hidden page', () => {
    vi.useFakeTimers();
    vi.stubGlobal('requestAnimationFrame', () => 1);
    const fn = vi.fn();
    nextFrame(fn);
    vi.advanceTimersByTime(249);
    expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(fn).toHaveBeenCalledTimes(1);

    const hidden = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    const later = vi.fn();
    nextFrame(later);
    vi.advanceTimersByTime(60);
    expect(later).toHaveBeenCalledTimes(1);
    hidden.mockRestore();
  });
});
