// One figure on one canvas: its engine, its body, when it shows and when it animates. The view
// component owns one; the shared frame loop drives it while its canvas is on screen.
import { MascotEngine, restingPose, seedOf, type AnimState, type Pose } from './engine';
import { bakeBody, bodyFor, drawFrame, queueBake, type Look } from './renderer';
import { frameLoop, idleQueue, type FrameClient, type FrameOutcome } from './scheduler';

export interface FigureInputs {
  look: Look;
  state: AnimState;
  speed: number;
  /** Layout size in CSS pixels. */
  size: number;
  interactive: boolean;
  /** Drawn once in the state's resting pose, never animated (reduced motion, paused). */
  still: boolean;
}

/** The backing store's pixel ratio: the device's, at most 2. */
export function pixelRatio(): number {
  return Math.min(2, Math.max(1, window.devicePixelRatio || 1));
}

// The pointer over the window, shared by all figures.
const pointer = { x: 0, y: 0, inside: false };
let listening = false;
function listenPointer(): void {
  if (listening) return;
  listening = true;
  window.addEventListener('pointermove', (e) => Object.assign(pointer, { x: e.clientX, y: e.clientY, inside: true }), { passive: true });
  document.documentElement.addEventListener('pointerleave', () => (pointer.inside = false));
  window.addEventListener('blur', () => (pointer.inside = false));
}

/** The pointer relative to a figure whose layout box is `box`: offset in figure sizes and strength. */
export function pointerInput(px: number, py: number, box: { left: number; top: number; size: number }): { x: number; y: number; strength: number } {
  const dx = (px - (box.left + box.size / 2)) / box.size;
  const dy = (py - (box.top + box.size / 2)) / box.size;
  const d = Math.hypot(dx, dy);
  const strength = d <= 1 ? 1 : d >= 3 ? 0 : (3 - d) / 2;
  const k = Math.max(1, d);
  const c = (v: number) => Math.max(-1.2, Math.min(1.2, v / k));
  return { x: c(dx), y: c(dy), strength };
}

// Figures waiting for their bodies appear together, or each after this long.
const REVEAL_LIMIT_MS = 4000;
const FADE_S = 0.3;
const waiting = new Set<Figure>();

export class Figure implements FrameClient {
  private engine: MascotEngine | null = null;
  private inputs: FigureInputs | null = null;
  private onScreen = true;
  private joined = false;
  private waitingSince = 0;
  private fade = 0;
  private time = 0;
  private bakeQueued = '';
  private drawnKey = '';
  private drawnPose: number[] | null = null;
  private drawnAt = 0;

  constructor(
    private readonly canvas: HTMLCanvasElement,
    private readonly seed: number,
  ) {
    listenPointer();
  }

  static seedFor(identity: string): number {
    return seedOf(identity);
  }

  update(inputs: FigureInputs): void {
    const previous = this.inputs;
    this.inputs = inputs;
    if (this.engine) {
      this.engine.speed = inputs.speed;
      if (previous?.state !== inputs.state) this.engine.setState(inputs.state, inputs.still);
    }
    const ratio = pixelRatio();
    const side = Math.round(1.5 * inputs.size * ratio);
    if (this.canvas.width !== side) {
      this.canvas.width = side;
      this.canvas.height = side;
    }
    this.sync();
    if (inputs.still || !this.joined) this.drawStill();
  }

  /** Called by the view when its canvas enters or leaves the screen. */
  setOnScreen(visible: boolean): void {
    this.onScreen = visible;
    this.sync();
  }

  poke(): void {
    if (this.inputs?.interactive && !this.inputs.still) this.engine?.poke();
  }

  destroy(): void {
    this.onScreen = false;
    this.inputs = null;
    waiting.delete(this);
    this.sync();
  }

  private sync(): void {
    const join = Boolean(this.inputs && !this.inputs.still && this.onScreen);
    if (join === this.joined) return;
    this.joined = join;
    if (join) frameLoop().add(this);
    else frameLoop().remove(this);
  }

  private pixels(): number {
    return this.inputs!.size * pixelRatio();
  }

  /** The body if ready; otherwise queues its baking and calls `then` once it is there. */
  private body(then?: () => void) {
    const { look } = this.inputs!;
    const baked = bodyFor(look.type, this.pixels());
    if (baked) return baked;
    const key = `${look.type}:${this.pixels()}`;
    if (this.bakeQueued !== key) {
      this.bakeQueued = key;
      queueBake(look.type, this.pixels(), idleQueue(), () => then?.());
    }
    return undefined;
  }

  private drawStill(): void {
    const inputs = this.inputs;
    if (!inputs) return;
    const baked = this.body(() => this.drawStill());
    if (!baked) return;
    const ctx = this.canvas.getContext('2d');
    if (!ctx) return;
    drawFrame(ctx, {
      look: inputs.look,
      baked,
      pose: restingPose(inputs.state),
      size: inputs.size,
      ratio: pixelRatio(),
      alpha: 1,
      time: 0,
    });
  }

  frame(dt: number): FrameOutcome {
    const inputs = this.inputs;
    if (!inputs) return 'calm';
    const now = performance.now();
    let baked = this.body();
    if (!baked) {
      if (!waiting.has(this)) {
        waiting.add(this);
        this.waitingSince = now;
      }
      idleQueue().flush(20);
      baked = this.body();
      if (!baked && now - this.waitingSince > REVEAL_LIMIT_MS) baked = bakeBody(inputs.look.type, this.pixels());
      // Waiting counts as moving: the loop keeps its pace until the figure shows.
      if (!baked) return 'moving';
    }
    if (waiting.has(this)) {
      const othersBaking = [...waiting].some((f) => f !== this && f.inputs && !bodyFor(f.inputs.look.type, f.pixels()));
      if (othersBaking && now - this.waitingSince < REVEAL_LIMIT_MS) return 'moving';
      waiting.delete(this);
    } else if (this.fade === 0 && !this.engine) {
      // Ready at once: no fade needed.
      this.fade = 1;
    }
    this.fade = Math.min(1, this.fade + dt / FADE_S);
    if (!this.engine) {
      this.engine = new MascotEngine(this.seed, inputs.state);
      this.engine.speed = inputs.speed;
    }
    const engine = this.engine;
    if (inputs.interactive && pointer.inside) {
      const rect = this.canvas.getBoundingClientRect();
      const size = inputs.size;
      const p = pointerInput(pointer.x, pointer.y, { left: rect.left + 0.25 * size, top: rect.top + 0.35 * size, size });
      engine.setPointer(p.x, p.y, p.strength);
    } else {
      engine.setPointer(0, 0, 0);
    }
    this.time += dt;
    // The engine takes at most 0.05 s (times the speed) per update: a calm tick of 0.1 s is two.
    const chunk = 0.05 / Math.max(engine.speed, 0.01);
    let left = dt;
    do {
      const step = Math.min(chunk, left);
      engine.update(step);
      left -= step;
    } while (left > 1e-9);
    const pose = engine.pose;
    const ratio = pixelRatio();
    const look = inputs.look;
    const key = `${look.type}${look.color}${look.hat}${look.glasses}${inputs.size}${ratio}`;
    const seen = poseSignature(pose, inputs.size * ratio, this.time, this.fade);
    const same = key === this.drawnKey && this.drawnPose;
    if (same && !movedVisibly(this.drawnPose!, seen, inputs.size)) return 'calm';
    // Small figures move at most 30 times a second: each frame costs the window a repaint.
    if (same && inputs.size < 48 && this.time - this.drawnAt < 1 / 30 - 0.004) return 'moving';
    const ctx = this.canvas.getContext('2d');
    if (!ctx) return 'calm';
    drawFrame(ctx, { look, baked, pose, size: inputs.size, ratio, alpha: this.fade, time: this.time });
    this.drawnKey = key;
    this.drawnPose = seen;
    this.drawnAt = this.time;
    return 'drawn';
  }
}

/** Where the pose puts the figure's parts, roughly, in device pixels for a figure of `pixels`. */
export function poseSignature(pose: Pose, pixels: number, time: number, alpha: number): number[] {
  const u = pixels / 100;
  const asleep = pose.w[2] > 0.5 && pixels >= 34;
  return [
    pose.x * u,
    pose.y * u,
    (pose.sx - 1) * 50 * u,
    (pose.sy - 1) * 50 * u,
    pose.roll * 40 * u,
    Math.sin(pose.yaw) * 14 * u,
    Math.sin(pose.pitch) * 12 * u,
    Math.cos(pose.whirlAngle) * 40 * u,
    Math.sin(pose.whirlAngle) * 26 * u,
    pose.lookX * 0.6 * u,
    pose.lookY * 0.6 * u,
    pose.blinkL * 6 * u,
    pose.blinkR * 6 * u,
    pose.laugh * 8 * u,
    pose.w[1] * 8 * u,
    pose.w[2] * 8 * u,
    // The sleeping z's drift up.
    asleep ? ((time / 2.4) % 1) * 0.22 * pixels : 0,
    alpha * 32,
  ];
}

/** The least change worth a new frame: half a device pixel, a whole one on small figures whose
 * slow drifts nobody sees. */
export function movedVisibly(a: number[], b: number[], size: number): boolean {
  const least = size < 48 ? 1 : 0.5;
  return a.some((v, i) => Math.abs(v - b[i]!) > least);
}
