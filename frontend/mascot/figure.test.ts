import { describe, expect, it } from 'vitest';
import { restingPose } from './engine';
import { movedVisibly, pointerInput, poseSignature } from './figure';

describe('pointer', () => {
  const box = { left: 100, top: 100, size: 40 };
  it.each([
    ['at the centre', 120, 120, { x: 0, y: 0, strength: 1 }],
    ['one size to the right', 160, 120, { x: 1, y: 0, strength: 1 }],
    ['two sizes below: half strength, direction scaled back', 120, 200, { x: 0, y: 1, strength: 0.5 }],
    ['three sizes away: none', 240, 120, { x: 1, y: 0, strength: 0 }],
    ['up and left within reach', 100, 108, { x: -0.5, y: -0.3, strength: 1 }],
  ])('%s', (_, px, py, expected) => {
    const p = pointerInput(px, py, box);
    expect(p.x).toBeCloseTo(expected.x, 9);
    expect(p.y).toBeCloseTo(expected.y, 9);
    expect(p.strength).toBeCloseTo(expected.strength, 9);
  });
});

describe('visible change', () => {
  it.each([
    // figure size (drawn at pixel ratio 2), body moved by (units), redraw: half a device pixel
    // is enough at 112 px (2.24 pixels a unit), a whole one is needed below 48 px
    [112, 0.3, true],
    [112, 0.2, false],
    [34, 1.2, false],
    [34, 1.6, true],
  ])('a %s px figure moved by %s units redraws: %s', (size, units, redraw) => {
    const a = restingPose('default');
    const b = { ...a, y: a.y + units };
    expect(movedVisibly(poseSignature(a, size * 2, 0, 1), poseSignature(b, size * 2, 0, 1), size)).toBe(redraw);
  });

  it('redraws for a blink and while fading in', () => {
    const a = restingPose('default');
    expect(movedVisibly(poseSignature(a, 68, 0, 1), poseSignature({ ...a, blinkL: 1 }, 68, 0, 1), 34)).toBe(true);
    expect(movedVisibly(poseSignature(a, 68, 0, 0.5), poseSignature(a, 68, 0, 0.6), 34)).toBe(true);
  });
});
