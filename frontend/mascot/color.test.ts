import { describe, expect, it } from 'vitest';
import { bodyColor, DARK_INK, hexToRgb, inkFor, LIGHT_INK, rgbToHex, type Rgb } from './color';

function oklabHue([r, g, b]: Rgb): { hue: number; chroma: number } {
  const lin = (c: number) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  const [lr, lg, lb] = [lin(r), lin(g), lin(b)];
  const l = Math.cbrt(0.4122214708 * lr + 0.5363325363 * lg + 0.0514459929 * lb);
  const m = Math.cbrt(0.2119034982 * lr + 0.6806995451 * lg + 0.1073969566 * lb);
  const s = Math.cbrt(0.0883024619 * lr + 0.2817188376 * lg + 0.6299787005 * lb);
  const a = 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s;
  const bb = 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s;
  return { hue: Math.atan2(bb, a), chroma: Math.hypot(a, bb) };
}

describe('body colour', () => {
  it.each([
    // colour, brightness, saturation, body
    ['#5ab8f6', 1, 1, '#5ab8f6'],
    ['#000000', 1.12, 1.5, '#0d0808'],
    ['#ffffff', 1.12, 1.5, '#ffffff'],
    ['#808080', 0.5, 1, '#575050'],
    ['#808080', 1, 1.5, '#a06060'],
    // Brightness is clamped to [0, 2].
    ['#808080', 3, 1, '#d9d9d9'],
    ['#808080', 2, 1, '#d9d9d9'],
  ])('%s at brightness %s and saturation %s gives %s', (color, b, s, expected) => {
    expect(rgbToHex(bodyColor(color, b, s))).toBe(expected);
  });

  it.each(['#5ab8f6', '#f2555a', '#4ccb8a', '#9b7bf7', '#EFDB8E', '#ff0000'])(
    'raises the chroma of %s for vivid shapes, keeping its hue, inside sRGB',
    (color) => {
      const plain = bodyColor(color, 1.12, 1.5);
      for (const saturation of [1.84, 2.5]) {
        const vivid = bodyColor(color, 1.12, saturation);
        expect(vivid.every((c) => c >= 0 && c <= 1)).toBe(true);
        expect(oklabHue(vivid).chroma).toBeGreaterThanOrEqual(oklabHue(plain).chroma - 0.002);
        expect(Math.abs(oklabHue(vivid).hue - oklabHue(plain).hue)).toBeLessThan(0.02);
      }
    },
  );

  it('leaves a colour without chroma alone when making it vivid', () => {
    for (const color of ['#ffffff', '#000000']) {
      expect(rgbToHex(bodyColor(color, color === '#ffffff' ? 1.5 : 0, 2.5))).toBe(color);
    }
  });
});

describe('ink', () => {
  it.each([
    ['#000000', LIGHT_INK],
    ['#595959', LIGHT_INK],
    ['#6a6a6a', DARK_INK],
    ['#ffffff', DARK_INK],
    ['#f4f2fa', DARK_INK],
    ['#1e1a33', LIGHT_INK],
  ])('a body of %s has the ink %s', (body, ink) => {
    expect(inkFor(hexToRgb(body))).toBe(ink);
  });

  it('gives pure black the light ink and a pale colour the dark ink, through the body colour', () => {
    expect(inkFor(bodyColor('#000000', 1.12, 1.5))).toBe(LIGHT_INK);
    expect(inkFor(bodyColor('#d4d4dc', 1.12, 1.5))).toBe(DARK_INK);
  });
});
