// Drawing the mascot on a canvas: the baked body shaded as short-furred fabric into a sprite
// (once per colour and size), then each frame the sprite moved by the pose, the face, the
// antennas and the accessories.
import type { MascotGlasses, MascotHat } from '../stores/appearance';
import { MARGIN, NORMAL_TABLE, SPAN, bake, bakeKey, bakeResolution, bakeSteps, cachedBake, storeBake, type Baked } from './bake';
import { bodyColor, inkFor, type Rgb } from './color';
import type { Pose } from './engine';
import { shapeOf, type ShapeSpec } from './shapes';

export const ACCESSORY = '#27272b';
export const BRIGHTNESS = 1.12;
export const DEPTH = 0.65;

/** Fabric lighting. */
export const LIGHT = { shadow: 1.15, highlight: 1.45, angle: 295, rim: 0.6, spread: 1.6 };

export interface Look {
  type: string;
  color: string;
  hat: MascotHat;
  glasses: MascotGlasses;
}

/** The baked body for a shape drawn at this many device pixels, if it is ready. */
export function bodyFor(type: string, pixels: number): Baked | undefined {
  return cachedBake(bakeKey(shapeOf(type).label, bakeResolution(pixels), DEPTH));
}

const baking = new Map<string, (() => void)[]>();

/** Queues the baking of a body step by step; `then` runs once it is in the cache. */
export function queueBake(type: string, pixels: number, queue: { enqueue(job: () => void): void }, then: () => void): void {
  const shape = shapeOf(type);
  const key = bakeKey(shape.label, bakeResolution(pixels), DEPTH);
  if (cachedBake(key)) return then();
  const waiting = baking.get(key);
  if (waiting) return void waiting.push(then);
  const listeners = [then];
  baking.set(key, listeners);
  const { steps, result } = bakeSteps(shape.outline, bakeResolution(pixels), DEPTH);
  for (const step of steps) queue.enqueue(step);
  queue.enqueue(() => {
    baking.delete(key);
    if (!cachedBake(key)) storeBake(key, result());
    for (const listener of listeners) listener();
  });
}

/** Bakes now, when a figure cannot wait any longer or is drawn off-screen. */
export function bakeBody(type: string, pixels: number): Baked {
  const shape = shapeOf(type);
  const key = bakeKey(shape.label, bakeResolution(pixels), DEPTH);
  let baked = cachedBake(key);
  if (!baked) {
    baked = bake(shape.outline, bakeResolution(pixels), DEPTH);
    storeBake(key, baked);
  }
  return baked;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The lit colour for every cell of the normal table. */
function lightTable(base: Rgb): Float32Array {
  const table = new Float32Array(NORMAL_TABLE * NORMAL_TABLE * 3);
  const a = (LIGHT.angle * Math.PI) / 180;
  const lx = Math.sin(a) * 0.72;
  const ly = -Math.cos(a) * 0.72;
  const lz = 0.69;
  for (let iy = 0; iy < NORMAL_TABLE; iy++) {
    for (let ix = 0; ix < NORMAL_TABLE; ix++) {
      const nx = (ix / (NORMAL_TABLE - 1)) * 2 - 1;
      const ny = (iy / (NORMAL_TABLE - 1)) * 2 - 1;
      const nz = Math.sqrt(Math.max(0, 1 - nx * nx - ny * ny));
      const ndl = nx * lx + ny * ly + nz * lz;
      // Wrapped diffuse: fabric lets light round the edges.
      const wrap = clamp((ndl + LIGHT.spread - 1) / LIGHT.spread, 0, 1);
      const diffuse = (0.3 + 0.7 * wrap) ** LIGHT.shadow;
      const sheen = (LIGHT.highlight - 1) * Math.max(0, ndl) ** 6 * 0.55;
      // Velvet: the grazing edge catches a soft light of the body's own colour.
      const rim = LIGHT.rim * (1 - nz) ** 2.4 * (0.45 + 0.55 * wrap);
      const i = (iy * NORMAL_TABLE + ix) * 3;
      for (let c = 0; c < 3; c++) {
        const lit = base[c]! * diffuse;
        table[i + c] = lit + (1 - lit) * sheen + base[c]! * rim * 0.35;
      }
    }
  }
  return table;
}

/** A stable noise in [-1, 1] for integer coordinates. */
function hash(x: number, y: number): number {
  let h = Math.imul(x | 0, 374761393) + Math.imul(y | 0, 668265263);
  h = Math.imul(h ^ (h >>> 13), 1274126177);
  return (((h ^ (h >>> 16)) >>> 0) / 4294967296) * 2 - 1;
}

export interface Sprite {
  canvas: HTMLCanvasElement | OffscreenCanvas;
  /** Pixels per unit. */
  scale: number;
}

/** The shaded body on a canvas spanning the baked box at `scale` pixels per unit. */
export function shadeBody(baked: Baked, base: Rgb, scale: number, makeCanvas: (w: number, h: number) => HTMLCanvasElement | OffscreenCanvas): Sprite | null {
  const size = Math.max(1, Math.ceil(SPAN * scale));
  const canvas = makeCanvas(size, size);
  const ctx = canvas.getContext('2d') as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
  if (!ctx) return null;
  const image = ctx.createImageData(size, size);
  const data = image.data;
  const table = lightTable(base);
  const { n, cell, sdf, ao, normalIndex, normalFrac } = baked;
  // Fur shows from about 60 pixels up; below it would only be noise.
  const fur = clamp((scale * 100 - 50) / 80, 0, 1);
  const furCell = Math.max(1, scale * 0.9);
  for (let py = 0; py < size; py++) {
    const gy = ((py + 0.5) / scale / cell) - 0.5;
    const y0 = clamp(Math.floor(gy), 0, n - 2);
    const ty = clamp(gy - y0, 0, 1);
    for (let px = 0; px < size; px++) {
      const gx = ((px + 0.5) / scale / cell) - 0.5;
      const x0 = clamp(Math.floor(gx), 0, n - 2);
      const tx = clamp(gx - x0, 0, 1);
      const i00 = y0 * n + x0;
      const w00 = (1 - tx) * (1 - ty);
      const w10 = tx * (1 - ty);
      const w01 = (1 - tx) * ty;
      const w11 = tx * ty;
      const bilerp = (f: Float32Array) => f[i00]! * w00 + f[i00 + 1]! * w10 + f[i00 + n]! * w01 + f[i00 + n + 1]! * w11;
      const noise = fur > 0 ? hash(Math.floor(px / furCell), Math.floor(py / furCell)) : 0;
      const d = bilerp(sdf) + noise * 0.5 * fur;
      const alpha = clamp(d * scale + 0.5, 0, 1);
      if (alpha <= 0) continue;
      // Normal-table coordinates, interpolated between the four cells.
      let nx = 0;
      let ny = 0;
      for (const [j, w] of [
        [i00, w00],
        [i00 + 1, w10],
        [i00 + n, w01],
        [i00 + n + 1, w11],
      ] as const) {
        const index = normalIndex[j]!;
        nx += ((index % NORMAL_TABLE) + normalFrac[2 * j]! / 255) * w;
        ny += (Math.floor(index / NORMAL_TABLE) + normalFrac[2 * j + 1]! / 255) * w;
      }
      const ix = clamp(Math.floor(nx), 0, NORMAL_TABLE - 2);
      const iy = clamp(Math.floor(ny), 0, NORMAL_TABLE - 2);
      const fx = nx - ix;
      const fy = ny - iy;
      const t = (iy * NORMAL_TABLE + ix) * 3;
      const occlusion = 0.62 + 0.38 * bilerp(ao);
      const grain = 1 + noise * 0.025 * fur;
      const o = (py * size + px) * 4;
      for (let c = 0; c < 3; c++) {
        const v =
          (table[t + c]! * (1 - fx) + table[t + 3 + c]! * fx) * (1 - fy) +
          (table[t + NORMAL_TABLE * 3 + c]! * (1 - fx) + table[t + NORMAL_TABLE * 3 + 3 + c]! * fx) * fy;
        data[o + c] = clamp(v * occlusion * grain, 0, 1) * 255;
      }
      data[o + 3] = alpha * 255;
    }
  }
  ctx.putImageData(image, 0, 0);
  return { canvas, scale };
}

const sprites = new Map<string, Sprite>();
const MAX_SPRITES = 40;

/** The shaded body of a figure, cached by shape, grid, colour and pixel scale. */
export function spriteFor(shape: ShapeSpec, baked: Baked, color: string, scale: number): Sprite | null {
  const key = `${shape.label}:${baked.n}:${color}:${scale.toFixed(3)}`;
  let sprite = sprites.get(key);
  if (!sprite) {
    const made = shadeBody(baked, bodyColor(color, BRIGHTNESS, shape.saturation), scale, (w, h) => {
      const c = document.createElement('canvas');
      c.width = w;
      c.height = h;
      return c;
    });
    if (!made) return null;
    if (sprites.size >= MAX_SPRITES) sprites.delete(sprites.keys().next().value!);
    sprites.set(key, made);
    sprite = made;
  }
  return sprite;
}

export interface FrameInput {
  look: Look;
  baked: Baked;
  pose: Pose;
  /** The figure's layout size in CSS pixels and the backing store's pixel ratio. */
  size: number;
  ratio: number;
  /** 0 to 1, for fading in. */
  alpha: number;
  /** Seconds, for the sleeping z's. */
  time: number;
}

const rgba = ([r, g, b]: Rgb, a: number) => `rgba(${Math.round(r * 255)},${Math.round(g * 255)},${Math.round(b * 255)},${a})`;
const shade = (c: Rgb, k: number): Rgb => c.map((v) => clamp(v * k, 0, 1)) as Rgb;

/** Draws one frame of the figure on a canvas of 1.5 × size CSS pixels. */
export function drawFrame(ctx: CanvasRenderingContext2D, input: FrameInput): void {
  const { look, baked, pose, size, ratio } = input;
  const shape = shapeOf(look.type);
  const px = size * ratio;
  const unit = px / 100;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, ctx.canvas.width, ctx.canvas.height);
  if (input.alpha <= 0) return;
  ctx.globalAlpha = input.alpha;
  const body = bodyColor(look.color, BRIGHTNESS, shape.saturation);
  const sprite = spriteFor(shape, baked, look.color, unit);

  // Units of the 100 box, placed inside the canvas's extra room.
  ctx.setTransform(unit, 0, 0, unit, 0.25 * px, 0.35 * px);

  // The shadow on the ground shrinks as the figure rises.
  const lift = clamp(-pose.y / 30, 0, 1);
  ctx.fillStyle = `rgba(0,0,0,${0.32 * (1 - 0.6 * lift)})`;
  ctx.beginPath();
  ctx.ellipse(50 + pose.x, 93, 30 * (1 - 0.35 * lift), 4.2 * (1 - 0.35 * lift), 0, 0, Math.PI * 2);
  ctx.fill();

  // Body transform: squash from the feet, roll about the middle, the turn narrows the body.
  const facing = Math.cos(pose.whirlAngle);
  const turnWidth = (0.58 + 0.42 * Math.abs(facing)) * (1 - 0.05 * (1 - Math.cos(pose.yaw)));
  ctx.translate(50 + pose.x, 90 + pose.y);
  ctx.rotate(pose.roll);
  ctx.scale(pose.sx * turnWidth, pose.sy);
  ctx.translate(-50, -90);

  drawAntennas(ctx, shape, body);
  if (sprite) ctx.drawImage(sprite.canvas as CanvasImageSource, -MARGIN, -MARGIN, SPAN, SPAN);

  // The face slides with the turn and the pitch; it hides while the back is turned.
  const faceAlpha = clamp((facing - 0.1) / 0.35, 0, 1);
  const boost = clamp(1 + (50 - size) / 32, 1, 1.6);
  const face = {
    x: shape.face.x + Math.sin(pose.yaw) * 14 + Math.sin(pose.whirlAngle) * 26,
    y: shape.face.y - Math.sin(pose.pitch) * 12,
    scale: shape.face.scale * boost,
    squeeze: Math.cos(pose.yaw) * Math.max(0.3, facing),
  };
  if (faceAlpha > 0) {
    ctx.globalAlpha = input.alpha * faceAlpha;
    drawFace(ctx, face, pose, body, size);
    if (look.glasses !== 'none') drawGlasses(ctx, look.glasses, face, pose);
  }
  ctx.globalAlpha = input.alpha;
  if (look.hat !== 'none') drawHat(ctx, look.hat, baked.top, shape.face.x + Math.sin(pose.yaw) * 5);
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  if (pose.w[2] > 0.5 && size >= 34) drawZ(ctx, px, input.time, (pose.w[2] - 0.5) * 2 * input.alpha);
  ctx.globalAlpha = 1;
}

function drawAntennas(ctx: CanvasRenderingContext2D, shape: ShapeSpec, body: Rgb): void {
  for (const a of shape.antennas ?? []) {
    ctx.strokeStyle = rgba(shade(body, 0.62), 1);
    ctx.lineWidth = 3.2;
    ctx.lineCap = 'round';
    ctx.beginPath();
    ctx.moveTo(a.x, a.y + 6);
    ctx.quadraticCurveTo(a.x, (a.y + a.tipY) / 2, a.tipX, a.tipY);
    ctx.stroke();
    const g = ctx.createRadialGradient(a.tipX - a.r * 0.4, a.tipY - a.r * 0.4, a.r * 0.1, a.tipX, a.tipY, a.r);
    g.addColorStop(0, rgba(shade(body, 1.25), 1));
    g.addColorStop(1, rgba(shade(body, 0.7), 1));
    ctx.fillStyle = g;
    ctx.beginPath();
    ctx.arc(a.tipX, a.tipY, a.r, 0, Math.PI * 2);
    ctx.fill();
  }
}

interface Face {
  x: number;
  y: number;
  scale: number;
  squeeze: number;
}

function drawFace(ctx: CanvasRenderingContext2D, face: Face, pose: Pose, body: Rgb, size: number): void {
  const ink = inkFor(body);
  const s = face.scale;
  const spread = 11.5 * s * (0.55 + 0.45 * Math.abs(face.squeeze));
  const ex = face.x + pose.lookX * 0.6;
  const ey = face.y - 3 * s + pose.lookY * 0.6;
  const laugh = pose.laugh;
  ctx.fillStyle = ink;
  ctx.strokeStyle = ink;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';

  // Cheeks.
  if (size >= 30) {
    ctx.fillStyle = `rgba(255,110,140,${0.26 + 0.14 * laugh})`;
    for (const side of [-1, 1]) {
      ctx.beginPath();
      ctx.ellipse(face.x + side * (spread + 7 * s), ey + 9.5 * s, 5 * s, 3 * s, 0, 0, Math.PI * 2);
      ctx.fill();
    }
    ctx.fillStyle = ink;
  }

  for (const [side, blink] of [
    [-1, pose.blinkL],
    [1, pose.blinkR],
  ] as const) {
    const x = ex + side * spread;
    const rx = 4.3 * s;
    const ry = 5.8 * s;
    const open = clamp(1 - blink, 0, 1);
    if (laugh > 0.45) {
      // Squeezed shut with joy: ^ ^.
      ctx.lineWidth = 2.6 * s;
      ctx.beginPath();
      ctx.moveTo(x - rx, ey + 1.5 * s);
      ctx.quadraticCurveTo(x, ey - 5 * s, x + rx, ey + 1.5 * s);
      ctx.stroke();
    } else if (open < 0.18) {
      // Closed lids: a soft downward curve.
      ctx.lineWidth = 2.3 * s;
      ctx.beginPath();
      ctx.moveTo(x - rx, ey);
      ctx.quadraticCurveTo(x, ey + 3.6 * s, x + rx, ey);
      ctx.stroke();
    } else {
      ctx.beginPath();
      ctx.ellipse(x, ey, rx, ry * open, 0, 0, Math.PI * 2);
      ctx.fill();
      if (ink !== '#F7F5F2' && size >= 24 && open > 0.5) {
        ctx.fillStyle = 'rgba(255,255,255,0.92)';
        ctx.beginPath();
        ctx.arc(x - 1.4 * s, ey - 2.1 * s * open, 1.55 * s, 0, Math.PI * 2);
        ctx.fill();
        ctx.fillStyle = ink;
      }
    }
  }

  // Mouth: a small smile, opening wide with a laugh, a little "o" asleep.
  const mx = face.x + pose.lookX * 0.3;
  const my = face.y + 7 * s + pose.lookY * 0.3;
  if (laugh > 0.05) {
    const w = (3.2 + 2.2 * laugh) * s;
    ctx.beginPath();
    ctx.moveTo(mx - w, my - 0.6 * s);
    ctx.quadraticCurveTo(mx, my + (1 + 7 * laugh) * s, mx + w, my - 0.6 * s);
    ctx.closePath();
    ctx.fill();
  } else if (pose.w[2] > 0.6) {
    ctx.lineWidth = 1.5 * s;
    ctx.beginPath();
    ctx.ellipse(mx, my + 0.5 * s, 1.5 * s, 1.9 * s, 0, 0, Math.PI * 2);
    ctx.stroke();
  } else {
    ctx.lineWidth = 2.1 * s;
    ctx.beginPath();
    ctx.moveTo(mx - 3.4 * s, my - 0.4 * s);
    ctx.quadraticCurveTo(mx, my + 3 * s, mx + 3.4 * s, my - 0.4 * s);
    ctx.stroke();
  }
}

function drawGlasses(ctx: CanvasRenderingContext2D, kind: MascotGlasses, face: Face, pose: Pose): void {
  const s = face.scale;
  const spread = 11.5 * s * (0.55 + 0.45 * Math.abs(face.squeeze));
  const cx = face.x + pose.lookX * 0.25;
  const cy = face.y - 3 * s;
  ctx.strokeStyle = ACCESSORY;
  ctx.fillStyle = ACCESSORY;
  ctx.lineWidth = 2.2 * s;
  const lens = (x: number) => {
    ctx.beginPath();
    if (kind === 'round') ctx.arc(x, cy, 7.6 * s, 0, Math.PI * 2);
    else if (kind === 'square') ctx.roundRect(x - 8 * s, cy - 6.5 * s, 16 * s, 13 * s, 2.5 * s);
    else {
      ctx.moveTo(x - 8.5 * s, cy - 5 * s);
      ctx.lineTo(x + 8.5 * s, cy - 5 * s);
      ctx.quadraticCurveTo(x + 8.5 * s, cy + 7 * s, x, cy + 6.5 * s);
      ctx.quadraticCurveTo(x - 8.5 * s, cy + 7 * s, x - 8.5 * s, cy - 5 * s);
    }
    if (kind === 'shades') {
      ctx.fill();
      // A glint across each dark lens.
      ctx.save();
      ctx.strokeStyle = 'rgba(255,255,255,0.35)';
      ctx.lineWidth = 1.3 * s;
      ctx.beginPath();
      ctx.moveTo(x - 4.5 * s, cy - 1.5 * s);
      ctx.lineTo(x - 1.5 * s, cy - 3.8 * s);
      ctx.stroke();
      ctx.restore();
    } else {
      ctx.fillStyle = 'rgba(255,255,255,0.14)';
      ctx.fill();
      ctx.fillStyle = ACCESSORY;
      ctx.stroke();
    }
  };
  lens(cx - spread);
  lens(cx + spread);
  ctx.beginPath();
  ctx.moveTo(cx - spread + 7 * s, cy - 1.5 * s);
  ctx.quadraticCurveTo(cx, cy - 4 * s, cx + spread - 7 * s, cy - 1.5 * s);
  ctx.stroke();
}

function drawHat(ctx: CanvasRenderingContext2D, hat: MascotHat, top: number, x: number): void {
  const y = top + 3;
  const light = 'rgba(255,255,255,0.16)';
  ctx.fillStyle = ACCESSORY;
  ctx.strokeStyle = ACCESSORY;
  ctx.lineJoin = 'round';
  ctx.lineCap = 'round';
  ctx.beginPath();
  if (hat === 'beret') {
    ctx.ellipse(x + 3, y - 4, 22, 8.5, -0.14, 0, Math.PI * 2);
    ctx.fill();
    ctx.beginPath();
    ctx.moveTo(x + 2, y - 12);
    ctx.lineTo(x + 3, y - 17);
    ctx.lineWidth = 2.6;
    ctx.stroke();
    ctx.fillStyle = light;
    ctx.beginPath();
    ctx.ellipse(x - 4, y - 8, 10, 2.6, -0.14, 0, Math.PI * 2);
    ctx.fill();
  } else if (hat === 'beanie') {
    ctx.moveTo(x - 21, y);
    ctx.bezierCurveTo(x - 21, y - 27, x + 21, y - 27, x + 21, y);
    ctx.closePath();
    ctx.fill();
    ctx.beginPath();
    ctx.roundRect(x - 23, y - 4, 46, 8, 4);
    ctx.fill();
    ctx.fillStyle = light;
    for (let i = -3; i <= 3; i++) ctx.fillRect(x + i * 6 - 0.8, y - 3, 1.6, 6);
    ctx.fillStyle = ACCESSORY;
    ctx.beginPath();
    ctx.arc(x, y - 23, 5.2, 0, Math.PI * 2);
    ctx.fill();
  } else if (hat === 'party') {
    ctx.moveTo(x - 13, y + 1);
    ctx.lineTo(x + 1, y - 30);
    ctx.lineTo(x + 13, y + 1);
    ctx.closePath();
    ctx.fill();
    ctx.save();
    ctx.clip();
    ctx.strokeStyle = light;
    ctx.lineWidth = 2.4;
    for (let i = 0; i < 4; i++) {
      ctx.beginPath();
      ctx.moveTo(x - 20, y - 4 - i * 8);
      ctx.lineTo(x + 20, y + 4 - i * 8);
      ctx.stroke();
    }
    ctx.restore();
    ctx.beginPath();
    ctx.arc(x + 1, y - 31, 3.6, 0, Math.PI * 2);
    ctx.fill();
  } else if (hat === 'crown') {
    ctx.moveTo(x - 17, y + 1);
    ctx.lineTo(x - 19, y - 17);
    ctx.lineTo(x - 9, y - 8);
    ctx.lineTo(x, y - 21);
    ctx.lineTo(x + 9, y - 8);
    ctx.lineTo(x + 19, y - 17);
    ctx.lineTo(x + 17, y + 1);
    ctx.closePath();
    ctx.fill();
    ctx.fillStyle = light;
    for (const [gx, gy] of [
      [x - 19, y - 18],
      [x, y - 22],
      [x + 19, y - 18],
    ] as const) {
      ctx.beginPath();
      ctx.arc(gx, gy, 2.4, 0, Math.PI * 2);
      ctx.fill();
    }
    ctx.fillRect(x - 15, y - 4, 30, 2);
  }
}

/** Sleeping z's drifting up beside the head, in canvas pixels. */
function drawZ(ctx: CanvasRenderingContext2D, px: number, time: number, alpha: number): void {
  ctx.fillStyle = '#c9c9d4';
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  for (let i = 0; i < 2; i++) {
    const p = (time / 2.4 + i / 2) % 1;
    ctx.globalAlpha = alpha * Math.sin(Math.PI * p) * 0.85;
    ctx.font = `600 ${Math.round(px * (0.12 + 0.06 * p))}px system-ui, sans-serif`;
    ctx.fillText('z', px * (1.12 + 0.1 * p), px * (0.45 - 0.22 * p));
  }
}

/** Draws a figure synchronously (baking if needed), for off-screen uses such as the window icon. */
export function drawStill(ctx: CanvasRenderingContext2D, look: Look, size: number, ratio: number, pose: Pose): void {
  drawFrame(ctx, { look, baked: bakeBody(look.type, size * ratio), pose, size, ratio, alpha: 1, time: 0 });
}
