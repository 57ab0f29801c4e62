import { describe, expect, it } from 'vitest';
import { GROW_STEP_PX, rowHeight } from './MessageList';

describe('rowHeight', () => {
  // A streaming row grows in whole steps, so the list scrolls once per step, not once per line.
  it.each([
    [0, false, 0],
    [130, false, 130],
    [1, true, GROW_STEP_PX],
    [GROW_STEP_PX, true, GROW_STEP_PX],
    [GROW_STEP_PX + 1, true, 2 * GROW_STEP_PX],
    [5 * GROW_STEP_PX - 20, true, 5 * GROW_STEP_PX],
  ])('%i px, streaming %s: %i px', (measured, streaming, expected) => {
    expect(rowHeight(measured, streaming)).toBe(expected);
  });

  it('keeps the height of every line of a streaming row', () => {
    for (let h = 0; h < 2000; h += 23) {
      const given = rowHeight(h, true);
      expect(given).toBeGreaterThanOrEqual(h);
      expect(given - h).toBeLessThan(GROW_STEP_PX);
    }
  });
});
