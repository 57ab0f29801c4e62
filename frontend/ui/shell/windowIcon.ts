// The window icon: the mascot in the current appearance, drawn on 256 × 256 pixels and handed
// to the window 700 ms after the appearance last changed. It is drawn once, still.
import { restingPose } from '../../mascot/engine';
import { drawStill } from '../../mascot/renderer';
import type { Platform } from '../../platform';
import type { Appearance } from '../../stores/appearance';
import type { SettingsStore } from '../../stores/settings';

const SIZE = 256;
const DELAY_MS = 700;

/** The mascot drawn off-screen at 256 pixels, cropped to its visible pixels and fitted to 96 %
 * of the icon, centred; null when nothing was drawn. */
export function drawIcon(appearance: Appearance): Uint8Array | null {
  const figure = document.createElement('canvas');
  figure.width = figure.height = SIZE * 1.5;
  const fctx = figure.getContext('2d');
  if (!fctx) return null;
  drawStill(
    fctx,
    { type: appearance.mascotType, color: appearance.mascotColor, hat: appearance.mascotHat, glasses: appearance.mascotGlasses },
    SIZE,
    1,
    restingPose('default'),
  );
  const box = opaqueBox(fctx.getImageData(0, 0, figure.width, figure.height));
  if (!box) return null;
  const icon = document.createElement('canvas');
  icon.width = icon.height = SIZE;
  const ctx = icon.getContext('2d');
  if (!ctx) return null;
  const scale = (SIZE * 0.96) / Math.max(box.w, box.h);
  const w = box.w * scale;
  const h = box.h * scale;
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(figure, box.x, box.y, box.w, box.h, (SIZE - w) / 2, (SIZE - h) / 2, w, h);
  return new Uint8Array(ctx.getImageData(0, 0, SIZE, SIZE).data.buffer);
}

/** The smallest rectangle holding every pixel whose alpha is above 24. */
export function opaqueBox(image: { width: number; height: number; data: Uint8ClampedArray }): { x: number; y: number; w: number; h: number } | null {
  let x0 = image.width;
  let y0 = image.height;
  let x1 = -1;
  let y1 = -1;
  for (let y = 0; y < image.height; y++) {
    for (let x = 0; x < image.width; x++) {
      if (image.data[(y * image.width + x) * 4 + 3]! <= 24) continue;
      x0 = Math.min(x0, x);
      x1 = Math.max(x1, x);
      y0 = Math.min(y0, y);
      y1 = Math.max(y1, y);
    }
  }
  return x1 < 0 ? null : { x: x0, y: y0, w: x1 - x0 + 1, h: y1 - y0 + 1 };
}

/** Keeps the window icon in step with the mascot colour (desktop only); returns the stop. */
export function followWindowIcon(settings: SettingsStore, win: Platform['window']): () => void {
  if (!win.isDesktop || typeof document === 'undefined') return () => undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const schedule = () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      const pixels = drawIcon(settings.getState().appearance);
      if (pixels) win.setIcon(pixels, SIZE, SIZE).catch(() => undefined);
    }, DELAY_MS);
  };
  schedule();
  const unsubscribe = settings.subscribe((s, prev) => {
    if (s.appearance !== prev.appearance) schedule();
  });
  return () => {
    clearTimeout(timer);
    unsubscribe();
  };
}
