import { describe, expect, it } from 'vitest';
import { createRandom, JUMP, MascotEngine, restingPose, seedOf, type AnimState } from './engine';

const DEG = Math.PI / 180;

/** Runs the engine for `seconds` in 1/60 s steps, calling `each` with every pose. */
function run(engine: MascotEngine, seconds: number, each?: (p: MascotEngine['pose'], t: number) => void): void {
  const steps = Math.round(seconds * 60);
  for (let i = 0; i < steps; i++) {
    const pose = engine.update(1 / 60);
    each?.(pose, engine.t);
  }
}

describe('random numbers', () => {
  it('seeds from the identity in [0, 1) by thousandths, the same every time', () => {
    for (const id of [':r0:', ':r1:', 'sidebar', '']) {
      const seed = seedOf(id);
      expect(seed).toBe(seedOf(id));
      expect(seed).toBeGreaterThanOrEqual(0);
      expect(seed).toBeLessThan(1);
      expect(Math.round(seed * 1000)).toBeCloseTo(seed * 1000, 9);
    }
    // FNV-1a of the empty text is its offset basis 2166136261.
    expect(seedOf('')).toBe(261 / 1000);
  });

  it('draws the same numbers in [0, 1) from the same seed, and something from a zero seed', () => {
    const a = createRandom(0.42);
    const b = createRandom(0.42);
    const xs = Array.from({ length: 200 }, () => a());
    expect(xs).toEqual(Array.from({ length: 200 }, () => b()));
    expect(xs.every((x) => x >= 0 && x < 1)).toBe(true);
    expect(new Set(xs).size).toBe(200);
    const zero = createRandom(0);
    expect(zero()).not.toBe(zero());
  });
});

describe('states', () => {
  it.each([
    ['default', 'working', 0.7],
    ['default', 'sleeping', 1.4],
    ['working', 'default', 1.2],
    ['sleeping', 'working', 1],
    ['sleeping', 'default', 1],
  ] as [AnimState, AnimState, number][])('blends from %s to %s over %s s with the cosine easing', (from, to, length) => {
    const engine = new MascotEngine(0.3, from);
    engine.setState(to);
    const index = ['default', 'working', 'sleeping'].indexOf(to);
    // Half-way through, the cosine easing is at one half.
    const halfSteps = Math.round((length / 2) * 100);
    for (let i = 0; i < halfSteps; i++) engine.update(0.01);
    expect(engine.w[index]).toBeCloseTo(0.5, 1);
    expect(engine.w.reduce((a, b) => a + b, 0)).toBeCloseTo(1, 9);
    for (let i = 0; i < halfSteps + 2; i++) engine.update(0.01);
    expect(engine.w[index]).toBe(1);
  });

  it('jumps to the new weights when set immediately', () => {
    const engine = new MascotEngine(0.3, 'default');
    engine.setState('sleeping', true);
    expect(engine.w).toEqual([0, 0, 1]);
  });

  it('advances by the elapsed time times the speed, at most 0.05 s per update', () => {
    const engine = new MascotEngine(0.5, 'working');
    engine.update(1);
    expect(engine.t).toBeCloseTo(0.05, 9);
    engine.speed = 0.8;
    engine.update(0.02);
    expect(engine.t).toBeCloseTo(0.05 + 0.016, 9);
    engine.speed = 1.25;
    engine.update(0.02);
    expect(engine.t).toBeCloseTo(0.05 + 0.016 + 0.025, 9);
  });

  it('gives a still resting pose per state', () => {
    expect(restingPose('default')).toMatchObject({ pitch: 0, roll: 0, y: 0, eyeOpen: 1, w: [1, 0, 0] });
    expect(restingPose('working').pitch).toBeCloseTo(5 * DEG, 9);
    expect(restingPose('sleeping')).toMatchObject({ y: 3, lookY: 1, eyeOpen: 0, w: [0, 0, 1] });
    expect(restingPose('sleeping').pitch).toBeCloseTo(-16 * DEG, 9);
  });
});

describe('motion', () => {
  it('blinks within four seconds when awake, and keeps its eyes shut asleep', () => {
    const awake = new MascotEngine(0.1, 'default');
    let blinked = false;
    run(awake, 4.3, (p) => (blinked ||= p.blinkL > 0.9));
    expect(blinked).toBe(true);
    const asleep = new MascotEngine(0.1, 'sleeping');
    let open = 0;
    run(asleep, 10, (p) => (open = Math.max(open, p.eyeOpen)));
    expect(open).toBe(0);
  });

  it('jumps now and then when idle, about every 8 s', () => {
    const engine = new MascotEngine(0.2, 'default');
    let jumps = 0;
    let airborne = false;
    let highest = 0;
    run(engine, 80, (p) => {
      const up = p.y < -10;
      if (up && !airborne) jumps++;
      airborne = up;
      highest = Math.min(highest, p.y);
    });
    expect(jumps).toBeGreaterThanOrEqual(6);
    expect(jumps).toBeLessThanOrEqual(16);
    expect(highest).toBeLessThan(-JUMP.height + 4);
  });

  it('hops without pause while working, every third hop higher and with a turn', () => {
    const engine = new MascotEngine(0.7, 'working');
    const peaks: number[] = [];
    let turned = 0;
    let low = 0;
    run(engine, 0.68 * 6, (p) => {
      low = Math.min(low, p.y);
      turned = Math.max(turned, p.whirlAngle);
      if (Math.abs((engine.t % 0.68) - 0.68 * 0.39) < 1 / 120) peaks.push(p.y);
    });
    expect(peaks.length).toBeGreaterThanOrEqual(5);
    expect(low).toBeLessThan(-22);
    expect(turned).toBeGreaterThan(Math.PI * 1.9);
  });

  it('laughs now and then while working, never while idle', () => {
    const working = new MascotEngine(0.4, 'working');
    let laugh = 0;
    run(working, 6, (p) => (laugh = Math.max(laugh, p.laugh)));
    expect(laugh).toBeGreaterThan(0.8);
    const idle = new MascotEngine(0.4, 'default');
    laugh = 0;
    run(idle, 6, (p) => (laugh = Math.max(laugh, p.laugh)));
    expect(laugh).toBe(0);
  });

  it('nods its head down while asleep', () => {
    const engine = new MascotEngine(0.9, 'sleeping');
    let lowest = 0;
    run(engine, 9, (p) => (lowest = Math.min(lowest, p.pitch)));
    expect(lowest).toBeLessThan(-16 * DEG - 8 * DEG);
  });

  it('turns towards a near pointer and ignores it at strength 0', () => {
    const near = new MascotEngine(0.6, 'sleeping');
    near.setPointer(1, 0, 1);
    const far = new MascotEngine(0.6, 'sleeping');
    far.setPointer(1, 0, 0);
    run(near, 3);
    run(far, 3);
    // Asleep the walkers barely move: the difference is the pointer's 22° (less a quarter of the wander).
    expect(near.pose.yaw - far.pose.yaw).toBeGreaterThan(15 * DEG);
    expect(near.pose.lookX - far.pose.lookX).toBeGreaterThan(3);
  });
});

describe('poke', () => {
  it('starts a jump; another poke in the first 60 % does nothing, after it starts a new one', () => {
    const engine = new MascotEngine(0.5, 'working');
    expect(engine.poke()).toBe(true);
    const length = JUMP.pokeSquashTime + JUMP.airborne + (2 / 7) * JUMP.squashTime + JUMP.groundTime + JUMP.riseTime + 0.05;
    run(engine, 0.5 * length);
    expect(engine.jumping).toBe(true);
    expect(engine.poke()).toBe(false);
    run(engine, 0.15 * length);
    expect(engine.poke()).toBe(true);
  });
});
