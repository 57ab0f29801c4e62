// Baking turns a shape's outline into an inflated, soft body once: coverage mask, signed
// distance, height (a Poisson solve), normals and ambient occlusion. Pure and slow-ish: it runs
// in idle time (scheduler.ts) and its results are cached.
import type { Outline } from './shapes';

export interface Baked {
  /** Cells per side. */
  n: number;
  /** Units per cell. */
  cell: number;
  /** Coverage of each cell by the outline, 0 to 1. */
  mask: Float32Array;
  /** Distance to the outline in units, positive inside. */
  sdf: Float32Array;
  /** Height above the outline in units. */
  height: Float32Array;
  /** Normals as cells of a 64 × 64 table (row × 64 + column) and their fractions (0 to 255, x then y). */
  normalIndex: Uint16Array;
  normalFrac: Uint8Array;
  /** Ambient occlusion, 1 open to 0 closed. */
  ao: Float32Array;
  /** The body's top above the middle of the box, in units. */
  top: number;
}

export const NORMAL_TABLE = 64;
/** The 100-unit box is mapped with a margin of 3 units: 106 units span the grid. */
export const SPAN = 106;
export const MARGIN = 3;
const RELIEF = 1.6;

/** The grid for a figure drawn at this many device pixels. */
export function bakeResolution(pixels: number): number {
  return pixels <= 100 ? 64 : pixels <= 224 ? 96 : 128;
}

const AO_STEPS: Record<number, number[]> = {
  64: [1, 2, 3, 5, 8],
  96: [1, 2, 4, 7, 11],
  128: [1, 2, 4, 7, 11, 15],
};

/** Non-zero coverage of the outline on an n × n grid, exact across, four samples down each cell. */
export function rasterize(outline: Outline, n: number): Float32Array {
  const cov = new Float32Array(n * n);
  const scale = n / SPAN;
  const edges: [number, number, number, number, number][] = [];
  for (const poly of outline) {
    for (let i = 0; i < poly.length; i++) {
      const [ax, ay] = poly[i]!;
      const [bx, by] = poly[(i + 1) % poly.length]!;
      const x0 = (ax + MARGIN) * scale;
      const y0 = (ay + MARGIN) * scale;
      const x1 = (bx + MARGIN) * scale;
      const y1 = (by + MARGIN) * scale;
      if (y0 === y1) continue;
      edges.push(y0 < y1 ? [x0, y0, x1, y1, 1] : [x1, y1, x0, y0, -1]);
    }
  }
  const SUB = 4;
  const crossings: [number, number][] = [];
  for (let row = 0; row < n * SUB; row++) {
    const y = (row + 0.5) / SUB;
    crossings.length = 0;
    for (const [x0, y0, x1, y1, dir] of edges) {
      if (y < y0 || y >= y1) continue;
      crossings.push([x0 + ((y - y0) / (y1 - y0)) * (x1 - x0), dir]);
    }
    crossings.sort((a, b) => a[0] - b[0]);
    let winding = 0;
    const base = Math.floor(row / SUB) * n;
    for (let i = 0; i < crossings.length - 1; i++) {
      winding += crossings[i]![1];
      if (winding === 0) continue;
      const from = Math.max(0, crossings[i]![0]);
      const to = Math.min(n, crossings[i + 1]![0]);
      for (let x = Math.floor(from); x < to; x++) {
        const covered = Math.min(x + 1, to) - Math.max(x, from);
        if (covered > 0) cov[base + x] = cov[base + x]! + covered / SUB;
      }
    }
  }
  for (let i = 0; i < cov.length; i++) cov[i] = Math.min(1, cov[i]!);
  return cov;
}

/** Exact squared Euclidean distance transform in one dimension (Felzenszwalb and Huttenlocher). */
function dt1d(f: Float64Array, n: number, out: Float64Array, v: Int32Array, z: Float64Array): void {
  let k = 0;
  v[0] = 0;
  z[0] = -Infinity;
  z[1] = Infinity;
  for (let q = 1; q < n; q++) {
    if (f[q] === Infinity) continue;
    if (f[v[0]!] === Infinity) {
      v[0] = q;
      continue;
    }
    let s = (f[q]! + q * q - (f[v[k]!]! + v[k]! * v[k]!)) / (2 * q - 2 * v[k]!);
    while (s <= z[k]!) {
      k--;
      s = (f[q]! + q * q - (f[v[k]!]! + v[k]! * v[k]!)) / (2 * q - 2 * v[k]!);
    }
    k++;
    v[k] = q;
    z[k] = s;
    z[k + 1] = Infinity;
  }
  k = 0;
  for (let q = 0; q < n; q++) {
    while (z[k + 1]! < q) k++;
    const d = q - v[k]!;
    out[q] = f[v[k]!] === Infinity ? Infinity : d * d + f[v[k]!]!;
  }
}

/** Distance (in cells) from every cell to the nearest cell where `seed` holds. */
export function distanceTransform(n: number, seed: (i: number) => boolean): Float64Array {
  const grid = new Float64Array(n * n);
  for (let i = 0; i < grid.length; i++) grid[i] = seed(i) ? 0 : Infinity;
  const f = new Float64Array(n);
  const out = new Float64Array(n);
  const v = new Int32Array(n);
  const z = new Float64Array(n + 1);
  for (let x = 0; x < n; x++) {
    for (let y = 0; y < n; y++) f[y] = grid[y * n + x]!;
    dt1d(f, n, out, v, z);
    for (let y = 0; y < n; y++) grid[y * n + x] = out[y]!;
  }
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) f[x] = grid[y * n + x]!;
    dt1d(f, n, out, v, z);
    for (let x = 0; x < n; x++) grid[y * n + x] = Math.sqrt(out[x]!);
  }
  return grid;
}

/** The separable 1-4-6-4-1 filter (÷ 16), edges clamped. */
export function blur(src: Float32Array, n: number): Float32Array<ArrayBuffer> {
  const tmp = new Float32Array(n * n);
  const out = new Float32Array(n * n);
  const at = (i: number) => Math.min(n - 1, Math.max(0, i));
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      const r = y * n;
      tmp[r + x] =
        (src[r + at(x - 2)]! + 4 * src[r + at(x - 1)]! + 6 * src[r + x]! + 4 * src[r + at(x + 1)]! + src[r + at(x + 2)]!) / 16;
    }
  }
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      out[y * n + x] =
        (tmp[at(y - 2) * n + x]! +
          4 * tmp[at(y - 1) * n + x]! +
          6 * tmp[y * n + x]! +
          4 * tmp[at(y + 1) * n + x]! +
          tmp[at(y + 2) * n + x]!) /
        16;
    }
  }
  return out;
}

/** Gauss-Seidel sweeps (over-relaxed) of ∇²u = −1 inside, u = 0 outside, grid spacing h cells. */
function relax(u: Float64Array, inside: Uint8Array, n: number, h: number, sweeps: number): void {
  const rhs = h * h;
  for (let s = 0; s < sweeps; s++) {
    for (let y = 1; y < n - 1; y++) {
      for (let x = 1; x < n - 1; x++) {
        const i = y * n + x;
        if (!inside[i]) continue;
        const next = (u[i - 1]! + u[i + 1]! + u[i - n]! + u[i + n]! + rhs) / 4;
        u[i] = u[i]! + 1.7 * (next - u[i]!);
      }
    }
  }
}

/** The Poisson solution on the mask by coarse-to-fine relaxation over up to four halvings. */
export function solvePoisson(mask: Float32Array, n: number): Float64Array {
  const levels: { n: number; inside: Uint8Array; cov: Float32Array }[] = [];
  let cov = mask;
  let size = n;
  for (let level = 0; level <= 4; level++) {
    const inside = new Uint8Array(size * size);
    for (let i = 0; i < inside.length; i++) inside[i] = cov[i]! > 0.5 ? 1 : 0;
    levels.push({ n: size, inside, cov });
    if (size % 2 || size <= 8) break;
    const half = size / 2;
    const coarse = new Float32Array(half * half);
    for (let y = 0; y < half; y++) {
      for (let x = 0; x < half; x++) {
        const i = 2 * y * size + 2 * x;
        coarse[y * half + x] = (cov[i]! + cov[i + 1]! + cov[i + size]! + cov[i + size + 1]!) / 4;
      }
    }
    cov = coarse;
    size = half;
  }
  let u: Float64Array | null = null;
  for (let l = levels.length - 1; l >= 0; l--) {
    const { n: m, inside } = levels[l]!;
    const h = 2 ** l;
    const next: Float64Array = new Float64Array(m * m);
    if (u) {
      // Start from the coarser solution, bilinearly interpolated.
      const c = m / 2;
      const prev = u;
      for (let y = 0; y < m; y++) {
        for (let x = 0; x < m; x++) {
          if (!inside[y * m + x]) continue;
          const fx = Math.min(c - 1, Math.max(0, (x - 0.5) / 2));
          const fy = Math.min(c - 1, Math.max(0, (y - 0.5) / 2));
          const x0 = Math.floor(fx);
          const y0 = Math.floor(fy);
          const x1 = Math.min(c - 1, x0 + 1);
          const y1 = Math.min(c - 1, y0 + 1);
          const tx = fx - x0;
          const ty = fy - y0;
          next[y * m + x] =
            (prev[y0 * c + x0]! * (1 - tx) + prev[y0 * c + x1]! * tx) * (1 - ty) +
            (prev[y1 * c + x0]! * (1 - tx) + prev[y1 * c + x1]! * tx) * ty;
        }
      }
    }
    relax(next, inside, m, h, u ? 24 : 80);
    u = next;
  }
  return u!;
}

/** A bake cut into steps of a few milliseconds each, for the idle queue; `result` once all ran. */
export function bakeSteps(outline: Outline, n: number, depth = 0.65): { steps: (() => void)[]; result: () => Baked } {
  const cell = SPAN / n;
  const count = n * n;
  let mask: Float32Array = new Float32Array(0);
  let sdf: Float32Array = new Float32Array(0);
  let height: Float32Array = new Float32Array(0);
  const normalIndex = new Uint16Array(count);
  const normalFrac = new Uint8Array(count * 2);
  const ao = new Float32Array(count).fill(1);
  let topUnits = 0;
  const at = (f: Float32Array, x: number, y: number) => f[Math.min(n - 1, Math.max(0, y)) * n + Math.min(n - 1, Math.max(0, x))]!;

  const distance = () => {
    mask = rasterize(outline, n);
    // Signed distance in units, refined at the edge by the coverage.
    const inDist = distanceTransform(n, (i) => mask[i]! < 0.5);
    const outDist = distanceTransform(n, (i) => mask[i]! >= 0.5);
    let d = new Float32Array(count);
    for (let i = 0; i < count; i++) {
      const c = mask[i]!;
      const cells = c > 0 && c < 1 ? c - 0.5 : c >= 0.5 ? inDist[i]! - 0.5 : -(outDist[i]! - 0.5);
      d[i] = cells * cell;
    }
    d = blur(blur(d, n), n);
    sdf = d;
  };

  const inflate = () => {
    // Height: the square root of the Poisson solution, scaled to the shape's plumpness.
    const u = solvePoisson(mask, n);
    let maxU = 0;
    for (let i = 0; i < count; i++) maxU = Math.max(maxU, u[i]!);
    const P = 2 * Math.sqrt(maxU) * cell;
    const D = 15 * depth;
    const peak = Math.min(1.5 * D + 0.32 * P, 1.4 * P);
    const rootMax = Math.sqrt(maxU) || 1;
    const h = new Float32Array(count);
    for (let i = 0; i < count; i++) h[i] = (Math.sqrt(Math.max(0, u[i]!)) / rootMax) * peak;
    height = blur(h, n);
  };

  const normals = () => {
    // Bent towards the outline's own normal near the edge.
    for (let y = 0; y < n; y++) {
      for (let x = 0; x < n; x++) {
        const i = y * n + x;
        const hx = (at(height, x + 1, y) - at(height, x - 1, y)) / (2 * cell);
        const hy = (at(height, x, y + 1) - at(height, x, y - 1)) / (2 * cell);
        // Slopes are exaggerated a little: a plush reads rounder than its true height.
        let nx = -hx * RELIEF;
        let ny = -hy * RELIEF;
        let nz = 1;
        const gx = at(sdf, x + 1, y) - at(sdf, x - 1, y);
        const gy = at(sdf, x, y + 1) - at(sdf, x, y - 1);
        const gl = Math.hypot(gx, gy);
        const t = Math.min(1, Math.max(0, 1 - sdf[i]! / 2));
        if (gl > 1e-6 && t > 0) {
          const len = Math.hypot(nx, ny, nz);
          nx = (nx / len) * (1 - t) + (-gx / gl) * t;
          ny = (ny / len) * (1 - t) + (-gy / gl) * t;
          nz = (nz / len) * (1 - t) + 0.2 * t;
        }
        const len = Math.hypot(nx, ny, nz);
        const tx = ((nx / len + 1) / 2) * (NORMAL_TABLE - 1);
        const ty = ((ny / len + 1) / 2) * (NORMAL_TABLE - 1);
        const ix = Math.min(NORMAL_TABLE - 2, Math.floor(tx));
        const iy = Math.min(NORMAL_TABLE - 2, Math.floor(ty));
        normalIndex[i] = iy * NORMAL_TABLE + ix;
        normalFrac[2 * i] = Math.round((tx - ix) * 255);
        normalFrac[2 * i + 1] = Math.round((ty - iy) * 255);
      }
    }
  };

  // Ambient occlusion, in bands of rows: the steepest rise seen in eight directions.
  const BANDS = 4;
  const occlusion = (band: number) => () => {
    const steps = AO_STEPS[n] ?? AO_STEPS[64]!;
    const dirs = [
      [1, 0],
      [-1, 0],
      [0, 1],
      [0, -1],
      [0.7071, 0.7071],
      [-0.7071, 0.7071],
      [0.7071, -0.7071],
      [-0.7071, -0.7071],
    ] as const;
    for (let y = Math.floor((band * n) / BANDS); y < Math.floor(((band + 1) * n) / BANDS); y++) {
      for (let x = 0; x < n; x++) {
        const i = y * n + x;
        if (mask[i]! <= 0) continue;
        const h0 = height[i]!;
        let occlusion = 0;
        for (const [dx, dy] of dirs) {
          let slope = 0;
          for (const d of steps) {
            const sx = Math.round(x + dx * d);
            const sy = Math.round(y + dy * d);
            if (sx < 0 || sy < 0 || sx >= n || sy >= n) break;
            slope = Math.max(slope, (height[sy * n + sx]! - h0) / (d * cell));
          }
          occlusion += Math.atan(slope) / (Math.PI / 2);
        }
        ao[i] = 1 - occlusion / dirs.length;
      }
    }
  };

  const crown = () => {
    // The top of the body over the middle of the box (where hats sit).
    const column = Math.round(((50 + MARGIN) / SPAN) * n);
    let topRow = 0;
    while (topRow < n - 1 && mask[topRow * n + column]! < 0.5) topRow++;
    topUnits = (topRow + 0.5) * cell - MARGIN;
  };

  return {
    steps: [distance, inflate, normals, ...Array.from({ length: BANDS }, (_, band) => occlusion(band)), crown],
    result: () => ({ n, cell, mask, sdf, height, normalIndex, normalFrac, ao, top: topUnits }),
  };
}

/** Bakes an outline at a grid resolution at once; `depth` is the depth setting (0.65 by default). */
export function bake(outline: Outline, n: number, depth = 0.65): Baked {
  const { steps, result } = bakeSteps(outline, n, depth);
  for (const step of steps) step();
  return result();
}

/** The unit normal stored for a cell. */
export function normalAt(baked: Baked, i: number): [number, number, number] {
  const index = baked.normalIndex[i]!;
  const nx = (((index % NORMAL_TABLE) + baked.normalFrac[2 * i]! / 255) / (NORMAL_TABLE - 1)) * 2 - 1;
  const ny = ((Math.floor(index / NORMAL_TABLE) + baked.normalFrac[2 * i + 1]! / 255) / (NORMAL_TABLE - 1)) * 2 - 1;
  return [nx, ny, Math.sqrt(Math.max(0, 1 - nx * nx - ny * ny))];
}

const MAX_CACHED = 48;
const cache = new Map<string, Baked>();

export function bakeKey(type: string, n: number, depth: number): string {
  return `${type}:${n}:${depth}`;
}

export function cachedBake(key: string): Baked | undefined {
  return cache.get(key);
}

export function storeBake(key: string, baked: Baked): void {
  if (cache.size >= MAX_CACHED) cache.clear();
  cache.set(key, baked);
}
