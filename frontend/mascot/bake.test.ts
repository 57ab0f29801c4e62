import { describe, expect, it } from 'vitest';
import { bake, bakeSteps, normalAt, rasterize, SPAN } from './bake';
import { queueBake } from './renderer';
import { SHAPES } from './shapes';

describe('baking', () => {
  it('covers the outline: a circle of radius 40 units fills its area on the grid', () => {
    const n = 64;
    const mask = rasterize([Array.from({ length: 256 }, (_, i) => [50 + 40 * Math.cos((i / 256) * 2 * Math.PI), 50 + 40 * Math.sin((i / 256) * 2 * Math.PI)] as [number, number])], n);
    const cellArea = (SPAN / n) ** 2;
    const area = mask.reduce((a, c) => a + c, 0) * cellArea;
    expect(area).toBeCloseTo(Math.PI * 40 * 40, -2);
  });

  it('inflates a body: distance positive inside, highest in the middle, normals facing out at the rim', () => {
    const b = bake(SHAPES.circle.outline, 64);
    const cellOf = (x: number, y: number) => Math.round(((y + 3) / SPAN) * 64 - 0.5) * 64 + Math.round(((x + 3) / SPAN) * 64 - 0.5);
    const middle = cellOf(50, 52);
    expect(b.sdf[middle]).toBeGreaterThan(30);
    expect(b.sdf[cellOf(50, 2)]).toBeLessThan(0);
    expect(Math.max(...b.height)).toBeCloseTo(b.height[middle]!, 0);
    expect(normalAt(b, middle)[2]).toBeGreaterThan(0.95);
    expect(normalAt(b, cellOf(88, 52))[0]).toBeGreaterThan(0.6);
    expect(normalAt(b, cellOf(12, 52))[0]).toBeLessThan(-0.6);
    // The top of the circle (centre 52, radius 38.5) is near 13.5 units.
    expect(b.top).toBeGreaterThan(12);
    expect(b.top).toBeLessThan(16);
  });

  it('gives the same body step by step as at once, and queues each step as its own job', () => {
    const { steps, result } = bakeSteps(SHAPES.star.outline, 64);
    expect(steps.length).toBeGreaterThan(2);
    for (const step of steps) step();
    expect(result()).toEqual(bake(SHAPES.star.outline, 64));

    const jobs: (() => void)[] = [];
    const done: string[] = [];
    const queue = { enqueue: (job: () => void) => void jobs.push(job) };
    queueBake('puddle', 300, queue, () => done.push('a'));
    queueBake('puddle', 300, queue, () => done.push('b'));
    expect(jobs.length).toBe(steps.length + 1);
    while (jobs.length) jobs.shift()!();
    expect(done).toEqual(['a', 'b']);
    queueBake('puddle', 300, queue, () => done.push('c'));
    expect(jobs).toHaveLength(0);
    expect(done).toEqual(['a', 'b', 'c']);
  });
});
