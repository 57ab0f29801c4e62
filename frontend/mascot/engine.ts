// The mascot's animation engine: from a seed, a state and the elapsed time to one pose per
// frame. Pure: no DOM, no clock of its own.

export type AnimState = 'default' | 'working' | 'sleeping';
const STATES: readonly AnimState[] = ['default', 'working', 'sleeping'];

export interface Pose {
  yaw: number;
  pitch: number;
  roll: number;
  /** Units of the 100 box; y grows downwards. */
  x: number;
  y: number;
  sx: number;
  sy: number;
  eyeOpen: number;
  /** 0 open to 1 closed. */
  blinkL: number;
  blinkR: number;
  lookX: number;
  lookY: number;
  breath: number;
  laugh: number;
  whirl: number;
  whirlAngle: number;
  /** Weights of `default`, `working`, `sleeping`; they sum to 1. */
  w: [number, number, number];
}

const DEG = Math.PI / 180;
const TAU = Math.PI * 2;
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const approach = (value: number, target: number, rate: number, dt: number) =>
  value + (target - value) * (1 - Math.exp(-rate * dt));

/** A figure's seed from its identity: FNV-1a, modulo 1000, over 1000. */
export function seedOf(identity: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < identity.length; i++) {
    h ^= identity.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return (h % 1000) / 1000;
}

/** Mulberry32 started from the seed: numbers in [0, 1). */
export function createRandom(seed: number): () => number {
  let state = Math.floor(seed * 2654435761) >>> 0 || 1;
  return () => {
    state = (state + 1831565813) >>> 0;
    let z = state;
    z = Math.imul(z ^ (z >>> 15), z | 1);
    z ^= z + Math.imul(z ^ (z >>> 7), z | 61);
    return ((z ^ (z >>> 14)) >>> 0) / 4294967296;
  };
}

/** A walker's amplitude, hold range and rate. */
type WalkerParams = readonly [amp: number, holdMin: number, holdMax: number, rate: number];
type WalkerName = 'yaw' | 'pitch' | 'roll' | 'lookX' | 'lookY';
const WALKERS: readonly WalkerName[] = ['yaw', 'pitch', 'roll', 'lookX', 'lookY'];

export const WALKER_PARAMS: Record<'creation' | AnimState, Record<WalkerName, WalkerParams>> = {
  creation: {
    yaw: [36 * DEG, 1.1, 2.6, 3],
    pitch: [10 * DEG, 1.1, 2.6, 2.6],
    roll: [5 * DEG, 1.6, 3.2, 2],
    lookX: [3.6, 0.5, 2, 14],
    lookY: [2.4, 0.5, 2, 14],
  },
  default: {
    yaw: [35 * DEG, 2.6, 5.4, 2],
    pitch: [14 * DEG, 2.8, 5.8, 1.8],
    roll: [3.2 * DEG, 3.4, 6.6, 1.5],
    lookX: [3.6, 0.6, 2.2, 13],
    lookY: [2.4, 0.6, 2.2, 13],
  },
  working: {
    yaw: [16 * DEG, 0.9, 1.8, 4],
    pitch: [3 * DEG, 1.2, 2.4, 3],
    roll: [0, 1, 2, 3],
    lookX: [2, 0.5, 1.2, 12],
    lookY: [1, 0.5, 1.2, 12],
  },
  sleeping: {
    yaw: [7 * DEG, 3, 6, 0.7],
    pitch: [3 * DEG, 3, 6, 0.7],
    roll: [2 * DEG, 3, 6, 0.6],
    lookX: [0, 2, 4, 2],
    lookY: [0, 2, 4, 2],
  },
};

class Walker {
  value = 0;
  velocity = 0;
  target = 0;
  hold = 0;
  pinned = false;
  /** Parameters that take over when the first hold ends (the creation ones are livelier). */
  after: WalkerParams | undefined;
  constructor(
    public params: WalkerParams,
    private readonly spring: boolean,
  ) {}

  draw(random: () => number): void {
    const [amp, holdMin, holdMax] = this.params;
    this.target = (random() * 2 - 1) * amp;
    this.hold = holdMin + (holdMax - holdMin) * random();
    this.pinned = false;
  }

  step(dt: number, random: () => number): void {
    if (!this.pinned) {
      this.hold -= dt;
      if (this.hold <= 0) {
        if (this.after) this.params = this.after;
        this.after = undefined;
        this.draw(random);
      }
    }
    const rate = this.params[3];
    if (this.spring) {
      const k = rate * 1.6;
      this.velocity += (k * k * (this.target - this.value) - 1.8 * k * this.velocity) * dt;
      this.value += this.velocity * dt;
    } else {
      this.value = approach(this.value, this.target, rate, dt);
    }
  }
}

/** Jump settings; times in seconds, heights in units. */
export const JUMP = {
  height: 26,
  airborne: 0.68,
  lean: 6 * DEG,
  stretch: 1,
  squash: 1.15,
  squashTime: 0.37,
  pokeSquashTime: 0.24,
  groundTime: 0.11,
  riseTime: 0.33,
  every: 8,
};
const HOP_PERIOD = 0.68;
const BLEND_TIME: Record<AnimState, number> = { default: 1.2, working: 0.7, sleeping: 1.4 };

/** Smooth up and back down over p in [0, 1]. */
const pulse = (p: number) => Math.sin(Math.PI * clamp(p, 0, 1));
const smooth = (p: number) => {
  const x = clamp(p, 0, 1);
  return x * x * (3 - 2 * x);
};
/** A trapezoid envelope: ramps in over `a`, out over `b` (fractions of the span). */
const envelope = (p: number, a: number, b: number) =>
  p <= 0 || p >= 1 ? 0 : Math.min(1, p / a, (1 - p) / b);

interface Jump {
  start: number;
  anticipation: number;
  length: number;
  side: number;
}

function jumpLength(anticipation: number): number {
  return anticipation + JUMP.airborne + (2 / 7) * JUMP.squashTime + JUMP.groundTime + JUMP.riseTime + 0.05;
}

/** The body's vertical offset, squash and turn during a jump, `at` seconds after it began. */
function jumpShape(jump: Jump, at: number): { y: number; sx: number; sy: number; angle: number; whirl: number; lean: number } {
  const { anticipation: a } = jump;
  const land = (2 / 7) * JUMP.squashTime;
  const out = { y: 0, sx: 1, sy: 1, angle: 0, whirl: 0, lean: 0 };
  const squashBy = (amount: number) => {
    out.sy = 1 - (JUMP.squash - 1) * amount;
    out.sx = 1 + (JUMP.squash - 1) * 0.8 * amount;
  };
  if (at < a) {
    squashBy(smooth(at / a));
  } else if (at < a + JUMP.airborne) {
    const r = (at - a) / JUMP.airborne;
    out.y = -JUMP.height * Math.sin(Math.PI * r);
    // Stretched on the way up and down, round at the top.
    const stretch = 0.12 * JUMP.stretch * Math.abs(Math.cos(Math.PI * r)) * (1 - r * 0.6);
    out.sy = 1 + stretch;
    out.sx = 1 - stretch * 0.6;
    out.angle = TAU * smooth(r) * smooth(r) * (3 - 2 * smooth(r));
    out.whirl = pulse(r);
    out.lean = jump.side * JUMP.lean * pulse(r);
  } else if (at < a + JUMP.airborne + land) {
    squashBy(smooth((at - a - JUMP.airborne) / land));
  } else if (at < a + JUMP.airborne + land + JUMP.groundTime) {
    squashBy(1);
  } else {
    const p = (at - a - JUMP.airborne - land - JUMP.groundTime) / JUMP.riseTime;
    // Back up with a small overshoot.
    squashBy(p >= 1 ? 0 : (1 - smooth(p)) - 0.25 * pulse(p));
  }
  return out;
}

export interface PointerInput {
  x: number;
  y: number;
  strength: number;
}

export class MascotEngine {
  t = 0;
  /** Multiplies the elapsed time of each update. */
  speed = 1;
  readonly pose: Pose;
  private readonly random: () => number;
  private current: AnimState;
  private weights: [number, number, number];
  private blend: { from: [number, number, number]; to: [number, number, number]; start: number; length: number } | null = null;
  private readonly walkers: Record<WalkerName, Walker>;
  private pointer: PointerInput = { x: 0, y: 0, strength: 0 };
  private smoothPointer = { x: 0, y: 0, strength: 0 };
  private pointerYaw = 0;
  private nextGaze = Infinity;
  private gaze: [number, number] = [0, 0];
  private nextBlink: number;
  private blinkStart = -Infinity;
  private lastWasDouble = false;
  private nextDart: number;
  private dart: { start: number; length: number; x: number; y: number } | null = null;
  private jump: Jump | null = null;
  private nextJump = Infinity;
  private hop: { start: number; index: number; strength: number } | null = null;
  private hopCount = 0;
  private nextLaugh = Infinity;
  private laughSpan: { start: number; length: number } | null = null;
  private laughValue = 0;
  private nextNod = Infinity;
  private nodStart = -Infinity;
  private breathPhase = 0;
  private jelly = 0;
  private jellyVelocity = 0;
  private lastTurn = 0;
  private eyeLead = 0;

  constructor(seed: number, state: AnimState) {
    this.random = createRandom(seed);
    this.current = state;
    this.weights = oneHot(state);
    this.walkers = {
      yaw: new Walker(WALKER_PARAMS.creation.yaw, true),
      pitch: new Walker(WALKER_PARAMS.creation.pitch, true),
      roll: new Walker(WALKER_PARAMS.creation.roll, true),
      lookX: new Walker(WALKER_PARAMS.creation.lookX, false),
      lookY: new Walker(WALKER_PARAMS.creation.lookY, false),
    };
    for (const name of WALKERS) {
      this.walkers[name].after = WALKER_PARAMS[state][name];
      this.walkers[name].draw(this.random);
    }
    this.nextBlink = 1 + 3 * this.random();
    this.nextDart = 1 + 2 * this.random();
    this.pose = restingPose(state);
    this.enter(state);
  }

  get state(): AnimState {
    return this.current;
  }

  /** The weights of the three states as they stand. */
  get w(): readonly [number, number, number] {
    return this.weights;
  }

  get jumping(): boolean {
    return this.jump !== null;
  }

  setState(state: AnimState, immediate = false): void {
    if (state === this.current) {
      if (immediate) {
        this.weights = oneHot(state);
        this.blend = null;
      }
      return;
    }
    const previous = this.current;
    this.current = state;
    if (immediate) {
      this.weights = oneHot(state);
      this.blend = null;
    } else {
      this.blend = {
        from: [...this.weights],
        to: oneHot(state),
        start: this.t,
        length: previous === 'sleeping' ? 1 : BLEND_TIME[state],
      };
    }
    for (const name of WALKERS) {
      this.walkers[name].params = WALKER_PARAMS[state][name];
      this.walkers[name].after = undefined;
      this.walkers[name].draw(this.random);
    }
    this.enter(state);
  }

  /** The pointer relative to the figure (units of its size) and how much it counts (0 to 1). */
  setPointer(x: number, y: number, strength: number): void {
    this.pointer = { x, y, strength: clamp(strength, 0, 1) };
  }

  /** A poke makes the figure jump unless it is in the first 60 % of a jump; says whether it did. */
  poke(): boolean {
    if (this.jump && this.t - this.jump.start < 0.6 * this.jump.length) return false;
    this.startJump(JUMP.pokeSquashTime);
    this.nextJump = this.t + this.jumpDelay(1.1);
    return true;
  }

  update(seconds: number): Pose {
    const dt = Math.min(0.05, Math.max(0, seconds * this.speed));
    this.t += dt;
    const t = this.t;
    this.stepWeights();
    const [w0, w1, w2] = this.weights;
    const awake = w0 + w1;

    // Wander, with the state's gaze pins.
    if (this.current === 'default' && t >= this.nextGaze) this.pickGaze();
    for (const name of WALKERS) this.walkers[name].step(dt, this.random);

    // Pointer.
    const sp = this.smoothPointer;
    sp.strength = approach(sp.strength, this.pointer.strength, 8, dt);
    sp.x = approach(sp.x, this.pointer.x, 14, dt);
    sp.y = approach(sp.y, this.pointer.y, 14, dt);
    const s = sp.strength;
    const wander = 1 - 0.75 * s;
    this.pointerYaw = approach(this.pointerYaw, 22 * DEG * sp.x * s, 5, dt);

    const p = this.pose;
    p.w = [w0, w1, w2];
    p.yaw = this.walkers.yaw.value * wander + this.pointerYaw;
    p.pitch = 5 * DEG * w1 - 16 * DEG * w2 + this.walkers.pitch.value * wander - 12 * DEG * sp.y * s;
    p.roll = 6 * DEG * w2 + this.walkers.roll.value * wander;
    p.x = 0;
    p.y = 3 * w2;
    p.sx = 1;
    p.sy = 1;
    p.lookX = this.walkers.lookX.value * wander + 4.5 * sp.x * s;
    p.lookY = w2 + this.walkers.lookY.value * wander + 3 * sp.y * s;
    p.whirl = 0;
    p.whirlAngle = 0;

    this.stepBlinks(awake);
    this.stepDarts(awake);
    this.stepJumps();
    this.stepHops(w1);
    this.stepLaughs(dt);
    this.stepNods();

    // Breathing and floating.
    this.breathPhase += dt / (3.6 + 1.2 * w2);
    const b = Math.sin(TAU * this.breathPhase);
    p.breath = 0.5 + 0.5 * b;
    p.sx *= 1 + b * (0.008 + 0.014 * w2);
    p.sy *= 1 + b * (0.012 + 0.02 * w2);
    p.y += 2 * Math.sin((TAU * t) / 3.4) * (1 - w2);

    // Jelly from fast turns; the eyes lead the turn.
    const turn = p.yaw + p.whirlAngle;
    const turnSpeed = dt > 0 ? (turn - this.lastTurn) / dt : 0;
    this.lastTurn = turn;
    const target = Math.min(0.22, 0.055 * Math.abs(turnSpeed));
    this.jellyVelocity += (256 * (target - this.jelly) - 14.4 * this.jellyVelocity) * dt;
    this.jelly += this.jellyVelocity * dt;
    const L = clamp(this.jelly, -0.08, 0.28) * 0.6;
    p.sx *= 1 + L;
    p.sy *= 1 - 0.55 * L;
    this.eyeLead = approach(this.eyeLead, clamp(turnSpeed * 2.4, -2.2, 2.2), 9, dt);
    p.lookX += this.eyeLead;
    return p;
  }

  private enter(state: AnimState): void {
    const t = this.t;
    this.nextGaze = state === 'default' ? t + 2.6 + 1.8 * this.random() : Infinity;
    this.nextJump = state === 'default' ? t + this.jumpDelay(0.6) : Infinity;
    this.nextLaugh = state === 'working' ? t + 0.5 + 1.2 * this.random() : Infinity;
    this.nextNod = state === 'sleeping' ? t + 2.5 + 4 * this.random() : Infinity;
    this.gaze = [0, 0];
  }

  private jumpDelay(f: number): number {
    return JUMP.every * f * (0.625 + 0.75 * this.random());
  }

  private stepWeights(): void {
    const blend = this.blend;
    if (!blend) return;
    const p = Math.min(1, (this.t - blend.start) / blend.length);
    const e = 0.5 - 0.5 * Math.cos(Math.PI * p);
    this.weights = [0, 1, 2].map((i) => blend.from[i]! + (blend.to[i]! - blend.from[i]!) * e) as [number, number, number];
    if (p >= 1) {
      this.weights = [...blend.to];
      this.blend = null;
    }
  }

  private pickGaze(): void {
    const [x, y] = this.gaze;
    if (x !== 0 || y !== 0) {
      const r = this.random();
      this.gaze = r < 0.66 ? [-x, -y] : r < 0.85 ? [-x, y] : [0, 0];
    } else {
      const d = Math.floor(this.random() * 4);
      this.gaze = [d & 1 ? 1 : -1, d & 2 ? 1 : -1];
    }
    const strength = 0.84 + 0.16 * this.random();
    const pin = (walker: Walker, value: number) => {
      walker.target = value;
      walker.pinned = true;
    };
    pin(this.walkers.yaw, this.gaze[0] * 35 * DEG * strength);
    pin(this.walkers.pitch, this.gaze[1] * 14 * DEG * strength);
    pin(this.walkers.roll, this.gaze[0] * 3.2 * DEG * strength);
    this.nextGaze = this.t + 2.6 + 1.8 * this.random();
  }

  private stepBlinks(awake: number): void {
    const t = this.t;
    const p = this.pose;
    if (t >= this.nextBlink && this.blinkStart + 0.17 < t) {
      if (awake > 0.5) {
        this.blinkStart = t;
        const end = t + 0.17;
        if (!this.lastWasDouble && this.random() < 0.22) {
          this.lastWasDouble = true;
          this.nextBlink = end + 0.28;
        } else {
          this.lastWasDouble = false;
          this.nextBlink = end + 2.2 + 2.6 * this.random();
        }
      } else {
        this.nextBlink = t + 2.2 + 2.6 * this.random();
      }
    }
    const blink = t - this.blinkStart < 0.17 ? Math.sin((Math.PI * (t - this.blinkStart)) / 0.17) : 0;
    // Asleep the lids are down.
    const lids = Math.max(blink, smooth((this.weights[2] - 0.3) / 0.5));
    p.blinkL = lids;
    p.blinkR = lids;
    p.eyeOpen = 1 - lids;
  }

  private stepDarts(awake: number): void {
    const t = this.t;
    if (!this.dart && t >= this.nextDart) {
      if (awake > 0.5) {
        this.dart = {
          start: t,
          length: 0.25 + 0.45 * this.random(),
          x: (this.random() * 2 - 1) * 4,
          y: (this.random() * 2 - 1) * 2,
        };
      } else {
        this.nextDart = t + 1.2 + 2.6 * this.random();
      }
    }
    const dart = this.dart;
    if (!dart) return;
    const p = (t - dart.start) / dart.length;
    if (p >= 1) {
      this.dart = null;
      this.nextDart = t + 1.2 + 2.6 * this.random();
      return;
    }
    const k = envelope(p, 0.15, 0.2) * awake;
    this.pose.lookX += dart.x * k;
    this.pose.lookY += dart.y * k;
  }

  private startJump(anticipation: number): void {
    this.jump = { start: this.t, anticipation, length: jumpLength(anticipation), side: this.random() < 0.5 ? -1 : 1 };
  }

  private stepJumps(): void {
    const t = this.t;
    if (!this.jump && this.current === 'default' && t >= this.nextJump) {
      this.startJump(0.2 * JUMP.airborne);
      this.nextJump = t + this.jumpDelay(1);
    }
    const jump = this.jump;
    if (!jump) return;
    const at = t - jump.start;
    if (at >= jump.length) {
      this.jump = null;
      return;
    }
    this.applyLeap(jumpShape(jump, at));
  }

  private applyLeap(leap: ReturnType<typeof jumpShape>): void {
    const p = this.pose;
    p.y += leap.y;
    p.sx *= leap.sx;
    p.sy *= leap.sy;
    p.roll += leap.lean;
    p.whirlAngle += leap.angle;
    p.whirl = Math.max(p.whirl, leap.whirl);
  }

  private stepHops(working: number): void {
    const t = this.t;
    if (!this.hop && this.current === 'working' && !this.jump) {
      this.hop = { start: t, index: this.hopCount++, strength: working };
    }
    const hop = this.hop;
    if (!hop) return;
    const r = (t - hop.start) / HOP_PERIOD;
    if (r >= 1) {
      this.hop = this.current === 'working' ? { start: hop.start + HOP_PERIOD, index: this.hopCount++, strength: working } : null;
      if (this.hop) this.stepHops(working);
      return;
    }
    // The hop follows the working weight, and one under way keeps its strength to the end.
    const strength = this.current === 'working' ? working : hop.strength;
    hop.strength = strength;
    const big = hop.index % 3 === 2;
    const air = 0.78;
    const p = this.pose;
    if (r < air) {
      const q = r / air;
      p.y -= (big ? 26 : 18) * Math.sin(Math.PI * q) * strength;
      const stretch = 0.08 * Math.abs(Math.cos(Math.PI * q)) * strength;
      p.sy *= 1 + stretch;
      p.sx *= 1 - stretch * 0.6;
      if (big) {
        p.whirlAngle += TAU * smooth(q) * smooth(q) * (3 - 2 * smooth(q));
        p.whirl = Math.max(p.whirl, pulse(q) * strength);
      }
    } else {
      const squash = pulse((r - air) / (1 - air)) * 0.12 * strength;
      p.sy *= 1 - squash;
      p.sx *= 1 + squash * 0.8;
    }
    p.roll += (hop.index % 2 ? -1 : 1) * 6 * DEG * Math.sin(Math.PI * r) * strength;
  }

  private stepLaughs(dt: number): void {
    const t = this.t;
    if (!this.laughSpan && this.current === 'working' && t >= this.nextLaugh) {
      this.laughSpan = { start: t, length: 0.6 + 0.5 * this.random() };
    }
    let target = 0;
    const span = this.laughSpan;
    if (span) {
      const q = (t - span.start) / span.length;
      if (q >= 1) {
        this.laughSpan = null;
        this.nextLaugh = t + 1.6 + 2.2 * this.random();
      } else {
        target = envelope(q, 0.18, 0.22);
      }
    }
    this.laughValue = approach(this.laughValue, target * this.weights[1], 30, dt);
    this.pose.laugh = this.laughValue;
  }

  private stepNods(): void {
    const t = this.t;
    if (this.current === 'sleeping' && t >= this.nextNod && t - this.nodStart >= 1.7) {
      this.nodStart = t;
      this.nextNod = t + 4 + 4 * this.random();
    }
    const q = (t - this.nodStart) / 1.7;
    if (q >= 1) return;
    const drop = q < 0.72 ? smooth(q / 0.72) : 1 - smooth((q - 0.72) / 0.28);
    this.pose.pitch -= 13 * DEG * drop * this.weights[2];
  }
}

function oneHot(state: AnimState): [number, number, number] {
  return STATES.map((s) => (s === state ? 1 : 0)) as [number, number, number];
}

/** The still pose of a state: what reduced motion and paused figures show. */
export function restingPose(state: AnimState): Pose {
  const w = oneHot(state);
  const asleep = w[2];
  return {
    yaw: 0,
    pitch: 5 * DEG * w[1] - 16 * DEG * asleep,
    roll: 6 * DEG * asleep,
    x: 0,
    y: 3 * asleep,
    sx: 1,
    sy: 1,
    eyeOpen: 1 - asleep,
    blinkL: asleep,
    blinkR: asleep,
    lookX: 0,
    lookY: asleep,
    breath: 0.5,
    laugh: 0,
    whirl: 0,
    whirlAngle: 0,
    w,
  };
}
