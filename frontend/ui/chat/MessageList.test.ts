import { describe, expect, it } from 'vitest';
import { GROW_STEP_PX, isGrowing, rowHeight } from './MessageList';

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

describe('isGrowing', () => {
  const row = (html: string) => Object.assign(document.createElement('div'), { innerHTML: html });
  it.each([
    ['a streaming answer', '<article data-status="streaming"><p>…</p></article>', true],
    ['a finished answer', '<article data-status="done"></article>', false],
    [
      'a streaming answer waiting for an approval',
      '<article data-status="streaming"><div data-status="done"></div><section><div class="choices" data-awaits-user></div></section></article>',
      false,
    ],
  ])('%s: %s', (_, html, expected) => {
    expect(isGrowing(row(html))).toBe(expected);
  });
});
