import { describe, expect, it } from 'vitest';
import { opaqueBox } from './windowIcon';

function image(width: number, height: number, opaque: [number, number, number][]) {
  const data = new Uint8ClampedArray(width * height * 4);
  for (const [x, y, alpha] of opaque) data[(y * width + x) * 4 + 3] = alpha;
  return { width, height, data };
}

describe('window icon crop', () => {
  it.each([
    ['nothing drawn', [], null],
    ['only faint pixels', [[3, 3, 24]], null],
    ['one pixel', [[3, 4, 25]], { x: 3, y: 4, w: 1, h: 1 }],
    [
      'the pixels above alpha 24',
      [
        [1, 6, 200],
        [7, 2, 255],
        [0, 0, 10],
      ],
      { x: 1, y: 2, w: 7, h: 5 },
    ],
  ] as const)('%s', (_, pixels, box) => {
    expect(opaqueBox(image(10, 8, pixels as unknown as [number, number, number][]))).toEqual(box);
  });
});
