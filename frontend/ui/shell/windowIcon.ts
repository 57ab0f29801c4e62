// The window icon: the mascot's figure in the current colour, drawn on 256 × 256 pixels and
// handed to the window 700 ms after the appearance last changed.
import type { Platform } from '../../platform';
import type { SettingsStore } from '../../stores/settings';

const SIZE = 256;
const DELAY_MS = 700;

function drawFigure(ctx: CanvasRenderingContext2D, color: string): void {
  // The figure of MascotFigure (its body spans 48 × 46 units from 8, 10), 96 % wide, centred.
  const scale = (SIZE * 0.96) / 48;
  ctx.clearRect(0, 0, SIZE, SIZE);
  ctx.save();
  ctx.translate((SIZE - 48 * scale) / 2 - 8 * scale, (SIZE - 46 * scale) / 2 - 10 * scale);
  ctx.scale(scale, scale);
  ctx.fillStyle = color;
  ctx.beginPath();
  ctx.roundRect(8, 10, 48, 46, 15);
  ctx.fill();
  ctx.fillStyle = '#0b0b0c';
  for (const x of [25, 39]) {
    ctx.beginPath();
    ctx.arc(x, 31, 4.5, 0, Math.PI * 2);
    ctx.fill();
  }
  ctx.fillRect(27, 40.5, 10, 3);
  ctx.restore();
}

/** Keeps the window icon in step with the mascot colour (desktop only); returns the stop. */
export function followWindowIcon(settings: SettingsStore, win: Platform['window']): () => void {
  if (!win.isDesktop || typeof document === 'undefined') return () => undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const schedule = () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      const canvas = document.createElement('canvas');
      canvas.width = SIZE;
      canvas.height = SIZE;
      const ctx = canvas.getContext('2d');
      if (!ctx) return;
      drawFigure(ctx, settings.getState().appearance.mascotColor);
      const pixels = new Uint8Array(ctx.getImageData(0, 0, SIZE, SIZE).data.buffer);
      win.setIcon(pixels, SIZE, SIZE).catch(() => undefined);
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
