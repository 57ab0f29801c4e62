// The mascot's body colour from the user's colour and a shape's boosts, and the ink of its eyes.
import { hexToHsl } from '../stores/appearance';

export type Rgb = [number, number, number];

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export const LIGHT_INK = '#F7F5F2';
export const DARK_INK = '#1E1A33';

export function hexToRgb(hex: string): Rgb {
  const m = /^#?([0-9a-f]{6})$/i.exec(hex.trim());
  const n = m ? parseInt(m[1]!, 16) : 0x5ab8f6;
  return [(n >> 16) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255];
}

export function rgbToHex([r, g, b]: Rgb): string {
  return `#${[r, g, b].map((c) => Math.round(clamp(c, 0, 1) * 255).toString(16).padStart(2, '0')).join('')}`;
}

function hslToRgb(h: number, s: number, l: number): Rgb {
  const a = s * Math.min(l, 1 - l);
  const f = (n: number) => {
    const k = (n + h / 30) % 12;
    return l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
  };
  return [f(0), f(8), f(4)];
}

// OKLab (Björn Ottosson's matrices), on linear sRGB.
const toLinear = (c: number) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
const toGamma = (c: number) => (c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055);

function rgbToOklab([r, g, b]: Rgb): Rgb {
  const [lr, lg, lb] = [toLinear(r), toLinear(g), toLinear(b)];
  const l = Math.cbrt(0.4122214708 * lr + 0.5363325363 * lg + 0.0514459929 * lb);
  const m = Math.cbrt(0.2119034982 * lr + 0.6806995451 * lg + 0.1073969566 * lb);
  const s = Math.cbrt(0.0883024619 * lr + 0.2817188376 * lg + 0.6299787005 * lb);
  return [
    0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s,
    1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s,
    0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s,
  ];
}

/** OKLab to linear sRGB (unclamped, to test the gamut). */
function oklabToLinear([L, a, b]: Rgb): Rgb {
  const l = (L + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m = (L - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s = (L - 0.0894841775 * a - 1.291485548 * b) ** 3;
  return [
    4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
    -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
    -0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s,
  ];
}

const EPS = 1e-6;
const inGamut = (c: Rgb) => c.every((v) => v >= -EPS && v <= 1 + EPS);

/** Raises the chroma towards (1 + 0.5 v) times its own, keeping the hue, inside sRGB. */
function vivid(rgb: Rgb, v: number): Rgb {
  const [L, a, b] = rgbToOklab(rgb);
  const chroma = Math.hypot(a, b);
  if (chroma < 0.0001) return rgb;
  const target = chroma * (1 + 0.5 * v);
  const [ua, ub] = [a / chroma, b / chroma];
  let best: { L: number; c: number } | null = null;
  for (let k = 0; k <= 6; k++) {
    const l = L * (1 - (0.15 * v * k) / 6);
    let lo = 0;
    let hi = target;
    for (let i = 0; i < 18; i++) {
      const mid = (lo + hi) / 2;
      if (inGamut(oklabToLinear([l, ua * mid, ub * mid]))) lo = mid;
      else hi = mid;
    }
    if (!best || lo > best.c + 0.004 * k) best = { L: l, c: lo };
    if (lo >= target * (1 - 1e-4)) break;
  }
  const lin = oklabToLinear([best!.L, ua * best!.c, ub * best!.c]);
  return lin.map((c) => toGamma(clamp(c, 0, 1))) as Rgb;
}

/** The body colour from the user's colour, a brightness and a saturation. */
export function bodyColor(color: string, brightness: number, saturation: number): Rgb {
  let rgb = hexToRgb(color);
  if (brightness !== 1 || saturation !== 1) {
    const hsl = hexToHsl(rgbToHex(rgb));
    const dl = (clamp(brightness, 0, 2) - 1) * 0.35;
    const ds = (clamp(saturation, 0, 1.5) - 1) * 0.5;
    const l = clamp(hsl.l / 100 + dl, 0, 1);
    const s = clamp(hsl.s / 100 + ds + (dl < 0 ? 0.25 * -dl : 0), 0, 1);
    rgb = hslToRgb(hsl.h, s, l);
  }
  const v = clamp(saturation, 1.5, 2.5) - 1.5;
  return v > 0 ? vivid(rgb, v) : rgb;
}

/** WCAG relative luminance. */
export function luminance([r, g, b]: Rgb): number {
  const lin = (c: number) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

/** The eyes' ink on a body of this colour. */
export function inkFor(body: Rgb): string {
  return luminance(body) < 0.13 ? LIGHT_INK : DARK_INK;
}
