// Appearance settings and the accent colours derived from the mascot's colour.

export const MASCOT_TYPES = [
  'square', 'blob', 'circle', 'pill', 'drop', 'cloud', 'ghost', 'cat', 'star', 'flower', 'clover',
  'hexagon', 'triangle', 'pebble', 'puddle', 'droid', 'mech', 'alien',
] as const;
export const MASCOT_HATS = ['none', 'beret', 'beanie', 'party', 'crown'] as const;
export const MASCOT_GLASSES = ['none', 'round', 'square', 'shades'] as const;

export type MascotType = (typeof MASCOT_TYPES)[number];
export type MascotHat = (typeof MASCOT_HATS)[number];
export type MascotGlasses = (typeof MASCOT_GLASSES)[number];

export interface Appearance {
  mascotType: MascotType;
  /** # and six hexadecimal digits. */
  mascotColor: string;
  mascotHat: MascotHat;
  mascotGlasses: MascotGlasses;
}

export function defaultAppearance(): Appearance {
  return { mascotType: 'square', mascotColor: '#5ab8f6', mascotHat: 'none', mascotGlasses: 'none' };
}

export const MASCOT_PALETTE: readonly { color: string; label: string }[] = [
  { color: '#5ab8f6', label: 'Bleu' },
  { color: '#f2555a', label: 'Rouge' },
  { color: '#f5933d', label: 'Orange' },
  { color: '#f2c94c', label: 'Jaune' },
  { color: '#4ccb8a', label: 'Vert' },
  { color: '#38d0c4', label: 'Menthe' },
  { color: '#9b7bf7', label: 'Violet' },
  { color: '#f472b6', label: 'Rose' },
  { color: '#d4d4dc', label: 'Nacre' },
];

export const CUSTOM_COLOR_LABEL = 'Couleur perso';

export function colorLabel(color: string): string {
  return MASCOT_PALETTE.find((p) => p.color === color.toLowerCase())?.label ?? CUSTOM_COLOR_LABEL;
}

export function isHexColor(value: string): boolean {
  return /^#[0-9a-fA-F]{6}$/.test(value);
}

interface Hsl {
  h: number;
  s: number;
  l: number;
}

const FALLBACK_HSL: Hsl = { h: 205, s: 89, l: 66 };

/** Standard RGB → HSL; hue in degrees, saturation and lightness in percent. */
export function hexToHsl(color: string): Hsl {
  if (!isHexColor(color)) return { ...FALLBACK_HSL };
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(color.slice(i, i + 2), 16) / 255) as [number, number, number];
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  if (max === min) return { h: 0, s: 0, l: l * 100 };
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h: number;
  if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  return { h: h * 60, s: Math.min(100, s * 100), l: l * 100 };
}

/** HSL (percent) → lower-case #rrggbb. */
export function hslToHex(h: number, s: number, l: number): string {
  const sf = s / 100;
  const lf = l / 100;
  const a = sf * Math.min(lf, 1 - lf);
  const channel = (n: number) => {
    const k = (n + h / 30) % 12;
    const v = lf - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
    return Math.round(v * 255)
      .toString(16)
      .padStart(2, '0');
  };
  return `#${channel(0)}${channel(8)}${channel(4)}`;
}

export interface AccentColors {
  '--color-accent': string;
  '--color-accent-2': string;
  '--color-accent-soft': string;
  '--color-accent-ink': string;
  '--color-mascot': string;
}

export function accentColors(mascotColor: string): AccentColors {
  const { h, s } = hexToHsl(mascotColor);
  const accent = hslToHex(h, s, 77);
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(accent.slice(i, i + 2), 16));
  return {
    '--color-accent': accent,
    '--color-accent-2': hslToHex(h, s, 86),
    '--color-accent-soft': `rgb(${r} ${g} ${b} / 0.12)`,
    '--color-accent-ink': hslToHex(h, Math.min(s, 70), 8),
    '--color-mascot': mascotColor,
  };
}

/** Sets the accent custom properties on the document root. */
export function applyAccent(mascotColor: string, root: HTMLElement = document.documentElement): void {
  for (const [name, value] of Object.entries(accentColors(mascotColor))) root.style.setProperty(name, value);
}
