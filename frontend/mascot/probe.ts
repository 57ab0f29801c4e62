// Measurements of the mascot inside the page, for the benchmark and the end-to-end tests
// (reached through the test handle only).
import { bakeSteps } from './bake';
import { MascotEngine } from './engine';
import { bakeBody, drawFrame, type Look } from './renderer';
import { frameLoop } from './scheduler';
import { SHAPES } from './shapes';

export const mascotProbe = {
  /** Frames drawn by the shared loop since start, summed over figures. */
  framesDrawn: () => frameLoop().drawn,
  /** Frame callbacks run by the shared loop since start. */
  ticks: () => frameLoop().ticks,

  /** Mean milliseconds to update and draw one frame of one figure (body and sprite warmed up). */
  drawMs(size: number, ratio: number, frames: number, look: Look): number {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = Math.round(1.5 * size * ratio);
    const ctx = canvas.getContext('2d')!;
    const baked = bakeBody(look.type, size * ratio);
    const engine = new MascotEngine(0.5, 'default');
    const frame = (i: number) =>
      drawFrame(ctx, { look, baked, pose: engine.update(1 / 60), size, ratio, alpha: 1, time: i / 60 });
    for (let i = 0; i < 10; i++) frame(i);
    // Reading a pixel waits for the canvas to finish drawing.
    ctx.getImageData(0, 0, 1, 1);
    const start = performance.now();
    for (let i = 0; i < frames; i++) frame(i);
    ctx.getImageData(0, 0, 1, 1);
    return (performance.now() - start) / frames;
  },

  /** Milliseconds to bake each shape at a grid resolution, uncached: in all and the longest step. */
  bakeMs(n: number): Record<string, { total: number; step: number }> {
    const out: Record<string, { total: number; step: number }> = {};
    for (const [type, shape] of Object.entries(SHAPES)) {
      const { steps } = bakeSteps(shape.outline, n);
      let total = 0;
      let longest = 0;
      for (const step of steps) {
        const start = performance.now();
        step();
        const ms = performance.now() - start;
        total += ms;
        longest = Math.max(longest, ms);
      }
      out[type] = { total, step: longest };
    }
    return out;
  },
};
