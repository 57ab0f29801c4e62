// The mascot's shapes: closed outlines in a 100 × 100 unit box (y downwards), filled with the
// non-zero rule so that a shape may be a union of parts, with each shape's colour and face.
import type { MascotType } from '../stores/appearance';

export type Point = [number, number];
/** One or more closed polygons, all turning the same way. */
export type Outline = Point[][];

export interface ShapeSpec {
  label: string;
  color: string;
  face: { x: number; y: number; scale: number };
  brightness: number;
  saturation: number;
  outline: Outline;
  /** Antenna stalks drawn on top: from (x, y) up to the tip, with a knob of radius r. */
  antennas?: { x: number; y: number; tipX: number; tipY: number; r: number }[];
}

const TAU = Math.PI * 2;
const STEPS = 160;

function oriented(poly: Point[]): Point[] {
  let area = 0;
  for (let i = 0; i < poly.length; i++) {
    const [x0, y0] = poly[i]!;
    const [x1, y1] = poly[(i + 1) % poly.length]!;
    area += x0 * y1 - x1 * y0;
  }
  return area < 0 ? poly.reverse() : poly;
}

/** A closed curve sampled from a parameter in [0, 2π). */
function curve(f: (t: number) => Point, steps = STEPS): Point[] {
  return oriented(Array.from({ length: steps }, (_, i) => f((i / steps) * TAU)));
}

/** A curve around a centre with a radius per angle (0 at the top, clockwise). */
function polar(cx: number, cy: number, r: (a: number) => number, squashY = 1): Point[] {
  return curve((a) => [cx + r(a) * Math.sin(a), cy - r(a) * Math.cos(a) * squashY]);
}

const ellipse = (cx: number, cy: number, rx: number, ry: number) => curve((a) => [cx + rx * Math.sin(a), cy - ry * Math.cos(a)], 96);

/** A superellipse: rounded square corners for large exponents. */
const squircle = (cx: number, cy: number, rx: number, ry: number, n: number) =>
  curve((a) => {
    const s = Math.sin(a);
    const c = Math.cos(a);
    return [cx + rx * Math.sign(s) * Math.abs(s) ** (2 / n), cy - ry * Math.sign(c) * Math.abs(c) ** (2 / n)];
  });

/** A polygon whose corners are rounded by quadratic curves, cut `radius` back along each edge. */
function rounded(vertices: Point[], radius: number | number[]): Point[] {
  const out: Point[] = [];
  const n = vertices.length;
  for (let i = 0; i < n; i++) {
    const prev = vertices[(i + n - 1) % n]!;
    const v = vertices[i]!;
    const next = vertices[(i + 1) % n]!;
    const r = Array.isArray(radius) ? radius[i % radius.length]! : radius;
    const cut = (to: Point): Point => {
      const d = Math.hypot(to[0] - v[0], to[1] - v[1]);
      const k = Math.min(r, d / 2) / d;
      return [v[0] + (to[0] - v[0]) * k, v[1] + (to[1] - v[1]) * k];
    };
    const a = cut(prev);
    const b = cut(next);
    for (let j = 0; j <= 10; j++) {
      const t = j / 10;
      const u = 1 - t;
      out.push([u * u * a[0] + 2 * u * t * v[0] + t * t * b[0], u * u * a[1] + 2 * u * t * v[1] + t * t * b[1]]);
    }
  }
  return oriented(out);
}

const roundRect = (x0: number, y0: number, x1: number, y1: number, r: number) =>
  rounded(
    [
      [x0, y0],
      [x1, y0],
      [x1, y1],
      [x0, y1],
    ],
    r,
  );

function regular(cx: number, cy: number, radius: number, sides: number, turn: number): Point[] {
  return Array.from({ length: sides }, (_, i) => {
    const a = turn + (i / sides) * TAU;
    return [cx + radius * Math.sin(a), cy - radius * Math.cos(a)] as Point;
  });
}

function star(cx: number, cy: number, outer: number, inner: number): Point[] {
  return Array.from({ length: 10 }, (_, i) => {
    const a = (i / 10) * TAU;
    const r = i % 2 ? inner : outer;
    return [cx + r * Math.sin(a), cy - r * Math.cos(a)] as Point;
  });
}

function ghost(): Point[] {
  const pts: Point[] = [];
  // The dome, from the left side over the top to the right side.
  for (let i = 0; i <= 40; i++) {
    const a = Math.PI + (i / 40) * Math.PI;
    pts.push([50 + 35 * Math.cos(a), 46 + 36 * Math.sin(a)]);
  }
  pts.push([85, 62], [85.5, 78]);
  // Three soft scallops along the hem.
  for (let i = 0; i <= 60; i++) {
    const x = 85.5 - (i / 60) * 71;
    const y = 82 + 7 * Math.abs(Math.sin(((85.5 - x) / 71) * Math.PI * 3)) ** 0.8 - 2;
    pts.push([x, y]);
  }
  pts.push([14.5, 78], [15, 62]);
  return oriented(pts);
}

export const SHAPES: Record<MascotType, ShapeSpec> = {
  clover: {
    label: 'Clover',
    color: '#41C4FF',
    face: { x: 50, y: 50, scale: 1 },
    brightness: 1.2,
    saturation: 1.59,
    outline: [ellipse(50, 29, 22, 20), ellipse(50, 73, 22, 20), ellipse(28, 51, 20, 22), ellipse(72, 51, 20, 22), ellipse(50, 51, 27, 27)],
  },
  flower: {
    label: 'Flower',
    color: '#2FCB7A',
    face: { x: 50, y: 51, scale: 0.95 },
    brightness: 1,
    saturation: 1.5,
    outline: [
      ellipse(50, 53, 25, 25),
      ...[0, 1, 2, 3, 4].map((i) => {
        const a = (i / 5) * TAU;
        return ellipse(50 + 23 * Math.sin(a), 53 - 23 * Math.cos(a), 18, 18);
      }),
    ],
  },
  triangle: {
    label: 'Triangle',
    color: '#DC48FF',
    face: { x: 50, y: 61, scale: 0.9 },
    brightness: 1,
    saturation: 1.5,
    outline: [
      rounded(
        [
          [50, 10],
          [93, 88],
          [7, 88],
        ],
        [22, 18, 18],
      ),
    ],
  },
  square: {
    label: 'Square',
    color: '#35B8FF',
    face: { x: 50, y: 50, scale: 1 },
    brightness: 1,
    saturation: 1.5,
    outline: [squircle(50, 51, 38, 37, 4.5)],
  },
  blob: {
    label: 'Blob',
    color: '#2FCB7A',
    face: { x: 49.5, y: 50, scale: 1 },
    brightness: 1,
    saturation: 1.5,
    outline: [polar(49.5, 54, (a) => 38 + 2.2 * Math.sin(2 * a + 0.6) + 1.6 * Math.cos(3 * a - 0.4) + 0.8 * Math.sin(5 * a), 0.94)],
  },
  ghost: {
    label: 'Ghost',
    color: '#F4F2FA',
    face: { x: 50, y: 48, scale: 0.95 },
    brightness: 1,
    saturation: 1.5,
    outline: [ghost()],
  },
  circle: {
    label: 'Circle',
    color: '#9A62FF',
    face: { x: 50, y: 50, scale: 1 },
    brightness: 1,
    saturation: 1.5,
    outline: [ellipse(50, 52, 40, 38.5)],
  },
  drop: {
    label: 'Drop',
    color: '#1ED3C6',
    face: { x: 50, y: 62, scale: 0.9 },
    brightness: 1,
    saturation: 1.5,
    outline: [
      curve((t) => {
        // A teardrop: the point at the top, round and full at the bottom.
        const w = Math.sin(t) * Math.sin(t / 2) ** 1.1;
        return [50 + 44 * w, 10 + 80 * ((1 - Math.cos(t)) / 2) ** 0.9];
      }),
    ],
  },
  star: {
    label: 'Star',
    color: '#EFDB8E',
    face: { x: 50, y: 52, scale: 0.82 },
    brightness: 1.1,
    saturation: 1.84,
    outline: [rounded(star(50, 54, 47, 25), [10, 6])],
  },
  droid: {
    label: 'Droid',
    color: '#D5DBEA',
    face: { x: 50, y: 60, scale: 0.95 },
    brightness: 1,
    saturation: 1.5,
    outline: [ellipse(50, 50, 34, 33), roundRect(17, 48, 83, 90, 13)],
    antennas: [{ x: 50, y: 20, tipX: 50, tipY: 8, r: 4.2 }],
  },
  mech: {
    label: 'Mech',
    color: '#95A6C4',
    face: { x: 50, y: 59, scale: 1 },
    brightness: 1,
    saturation: 1.5,
    outline: [roundRect(13, 28, 87, 90, 12), roundRect(6, 48, 16, 72, 4), roundRect(84, 48, 94, 72, 4)],
    antennas: [
      { x: 32, y: 30, tipX: 27, tipY: 14, r: 3.6 },
      { x: 68, y: 30, tipX: 73, tipY: 14, r: 3.6 },
    ],
  },
  alien: {
    label: 'Alien',
    color: '#9CD66A',
    face: { x: 50, y: 45, scale: 1.05 },
    brightness: 1,
    saturation: 1.5,
    // An egg upside down: a wide brow over a small round chin.
    outline: [polar(50, 52, (a) => 36 * (1 + 0.16 * Math.cos(a) + 0.04 * Math.cos(2 * a)), 1.08)],
  },
  hexagon: {
    label: 'Hexagon',
    color: '#EB7575',
    face: { x: 50, y: 50, scale: 0.95 },
    brightness: 1,
    saturation: 1.5,
    outline: [rounded(regular(50, 52, 45, 6, Math.PI / 6), 9)],
  },
  cat: {
    label: 'Cat',
    color: '#EAA06F',
    face: { x: 50, y: 58, scale: 1 },
    brightness: 1.22,
    saturation: 1.88,
    outline: [
      squircle(50, 60, 41, 31, 2.6),
      rounded(
        [
          [16, 50],
          [21, 12],
          [46, 34],
        ],
        [4, 6, 4],
      ),
      rounded(
        [
          [54, 34],
          [79, 12],
          [84, 50],
        ],
        [4, 6, 4],
      ),
    ],
  },
  cloud: {
    label: 'Cloud',
    color: '#CFD5E4',
    face: { x: 50, y: 58, scale: 0.95 },
    brightness: 1,
    saturation: 1.5,
    outline: [
      roundRect(8, 46, 92, 88, 21),
      ellipse(30, 52, 20, 19),
      ellipse(54, 40, 25, 24),
      ellipse(75, 55, 17, 16),
    ],
  },
  pill: {
    label: 'Pill',
    color: '#ACAAF3',
    face: { x: 50, y: 50, scale: 0.9 },
    brightness: 1,
    saturation: 1.5,
    outline: [roundRect(7, 22, 93, 80, 29)],
  },
  pebble: {
    label: 'Pebble',
    color: '#ABC793',
    face: { x: 50, y: 50, scale: 0.95 },
    brightness: 1,
    saturation: 1.5,
    outline: [polar(50, 53, (a) => 40 + 3 * Math.cos(2 * a) + 2 * Math.sin(3 * a + 1) + 1.5 * Math.cos(a + 0.5), 0.85)],
  },
  puddle: {
    label: 'Puddle',
    color: '#EE8BDB',
    face: { x: 50, y: 50, scale: 0.95 },
    brightness: 1,
    saturation: 1.5,
    outline: [
      curve((t) => {
        // Low and wide, flat underneath, with a soft ripple along the rim.
        const s = Math.sin(t);
        const c = Math.cos(t);
        const top = c > 0 ? 30 + 2.5 * Math.sin(3 * t + 0.5) : 26;
        return [50 + (45 + 2 * Math.cos(4 * t)) * s, 60 - top * Math.sign(c) * Math.abs(c) ** (c > 0 ? 1 : 0.45)];
      }),
    ],
  },
};

/** The shape of a type; an unknown one falls back to `clover`. */
export function shapeOf(type: string): ShapeSpec {
  return (SHAPES as Record<string, ShapeSpec | undefined>)[type] ?? SHAPES.clover;
}
