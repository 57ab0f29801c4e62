import { describe, expect, it } from 'vitest';
import { accentColors, colorLabel, hexToHsl, hslToHex } from './appearance';
import { memoryBackend } from './persist';
import { createSettingsStore, followAccent } from './settings';
import { memorySecrets } from './testDoubles';

describe('accent colours', () => {
  it.each([
    [0, 100, 50, '#ff0000'],
    [120, 100, 50, '#00ff00'],
    [240, 100, 50, '#0000ff'],
    [0, 0, 100, '#ffffff'],
    [0, 0, 0, '#000000'],
    [205, 89, 77, '#90cdf9'],
  ])('hsl(%s, %s, %s) is %s', (h, s, l, hex) => {
    expect(hslToHex(h, s, l)).toBe(hex);
  });

  it('converts RGB to HSL by the standard formulas', () => {
    const { h, s, l } = hexToHsl('#5AB8F6');
    expect(h).toBeCloseTo(203.85, 1);
    expect(s).toBeCloseTo(89.66, 1);
    expect(l).toBeCloseTo(65.88, 1);
    expect(hexToHsl('#808080')).toEqual({ h: 0, s: 0, l: (128 / 255) * 100 });
  });

  it.each(['blue', '#5ab8f', '#5ab8f6ff', '', '5ab8f6'])('falls back to hue 205, saturation 89 for %j', (color) => {
    expect(hexToHsl(color)).toEqual({ h: 205, s: 89, l: 66 });
    const colors = accentColors(color);
    expect(colors['--color-accent']).toBe(hslToHex(205, 89, 77));
    expect(colors['--color-accent-2']).toBe(hslToHex(205, 89, 86));
    expect(colors['--color-accent-ink']).toBe(hslToHex(205, 70, 8));
    expect(colors['--color-mascot']).toBe(color);
  });

  it('derives every custom property from the mascot colour', () => {
    const colors = accentColors('#f2555a');
    const { h, s } = hexToHsl('#f2555a');
    const accent = hslToHex(h, s, 77);
    const [r, g, b] = [1, 3, 5].map((i) => parseInt(accent.slice(i, i + 2), 16));
    expect(colors).toEqual({
      '--color-accent': accent,
      '--color-accent-2': hslToHex(h, s, 86),
      '--color-accent-soft': `rgb(${r} ${g} ${b} / 0.12)`,
      '--color-accent-ink': hslToHex(h, Math.min(s, 70), 8),
      '--color-mascot': '#f2555a',
    });
    expect(colors['--color-accent']).toMatch(/^#[0-9a-f]{6}$/);
  });

  it('labels palette colours and others', () => {
    expect(colorLabel('#9b7bf7')).toBe('Violet');
    expect(colorLabel('#D4D4DC')).toBe('Nacre');
    expect(colorLabel('#123456')).toBe('Couleur perso');
  });

  it('follows the settings store on the document root', () => {
    const store = createSettingsStore({ secrets: memorySecrets().secrets, backend: memoryBackend() });
    const root = document.documentElement;
    const stop = followAccent(store, root);
    expect(root.style.getPropertyValue('--color-mascot')).toBe('#5ab8f6');
    store.getState().setAppearance({ mascotColor: '#4ccb8a' });
    expect(root.style.getPropertyValue('--color-mascot')).toBe('#4ccb8a');
    expect(root.style.getPropertyValue('--color-accent')).toBe(accentColors('#4ccb8a')['--color-accent']);
    stop();
    store.getState().setAppearance({ mascotColor: '#f472b6' });
    expect(root.style.getPropertyValue('--color-mascot')).toBe('#4ccb8a');
  });
});
