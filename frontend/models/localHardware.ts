// How fast each catalog model would generate on this machine, and which one to recommend.
import type { SystemSnapshot } from '../platform/types';
import type { LocalModelEntry } from './localCatalog';

export interface HardwareProfile {
  ramGb: number;
  vramGb: number;
  gpuName: string | null;
  gpuBandwidth: number;
  cpuBandwidth: number;
  unified: boolean;
  diskFreeGb: number;
  info: SystemSnapshot;
}

export interface SpeedEstimate {
  placement: 'gpu' | 'mixed' | 'cpu' | 'none';
  tps: number | null;
  needGb: number;
}

export type SpeedClass = 'instant' | 'fast' | 'smooth' | 'slow' | 'veryslow' | 'none';

export const SPEED_CLASSES: Readonly<Record<SpeedClass, { label: string; color: string }>> = {
  instant: { label: 'Instantané', color: 'text-ok' },
  fast: { label: 'Rapide', color: 'text-ok' },
  smooth: { label: 'Fluide', color: 'text-accent' },
  slow: { label: 'Lent', color: 'text-warn' },
  veryslow: { label: 'Très lent', color: 'text-err' },
  none: { label: 'Trop lourd', color: 'text-fg-4' },
};

export const MIN_GPU_MB = 1500;
export const SPEED_FACTOR_MIN = 0.25;
export const SPEED_FACTOR_MAX = 3;
export const RECOMMEND_FLOOR = 12;
export const RECOMMEND_FLOOR_LIGHT = 25;

// Memory bandwidth of graphics adapters in GB/s, first match wins.
const GPU_BANDWIDTH: readonly [string, number][] = [
  ['RTX\\s*5090', 1792], ['RTX\\s*5080', 960], ['RTX\\s*5070\\s*Ti', 896], ['RTX\\s*5070', 672], ['RTX\\s*5060\\s*Ti', 448],
  ['RTX\\s*5060', 448], ['RTX\\s*4090', 1008], ['RTX\\s*4080', 717], ['RTX\\s*4070\\s*Ti', 504], ['RTX\\s*4070', 504],
  ['RTX\\s*4060\\s*Ti', 288], ['RTX\\s*4060', 272], ['RTX\\s*3090', 936], ['RTX\\s*3080', 760], ['RTX\\s*3070', 448],
  ['RTX\\s*3060\\s*Ti', 448], ['RTX\\s*3060', 360], ['RTX\\s*3050', 224], ['RTX\\s*20[78]0', 448], ['RTX\\s*2060', 336],
  ['GTX\\s*1080', 320], ['GTX\\s*1070', 256], ['GTX\\s*16[56]0', 192], ['GTX\\s*1060', 192], ['RTX\\s*A6000|RTX\\s*6000', 768],
  ['A100', 1555], ['H100', 2000], ['RX\\s*9070', 640], ['RX\\s*7900\\s*XTX', 960], ['RX\\s*7900', 800],
  ['RX\\s*7800', 624], ['RX\\s*7700', 432], ['RX\\s*7600', 288], ['RX\\s*6900|RX\\s*6800', 512], ['RX\\s*6700', 384],
  ['RX\\s*6600', 224], ['Arc.*B580', 456], ['Arc.*A770', 560], ['Arc.*A750', 512], ['Arc.*A[35]\\d0', 186],
];

// Bandwidth of unified memory (processor and graphics on one memory), first match wins.
const UNIFIED_BANDWIDTH: readonly [string, number][] = [
  ['M4 Max', 546], ['M4 Pro', 273], ['M4', 120], ['M3 Max', 400], ['M3 Pro', 150], ['M3', 100], ['M2 Ultra', 800],
  ['M2 Max', 400], ['M2 Pro', 200], ['M2', 100], ['M1 Ultra', 800], ['M1 Max', 400], ['M1 Pro', 200], ['M1', 68],
];

const lookup = (table: readonly [string, number][], name: string) => table.find(([p]) => new RegExp(p, 'i').test(name))?.[1];

const INTEGRATED = /Intel\(R\) (UHD|Iris|HD)|Radeon\(TM\) Graphics|Radeon Graphics|Microsoft Basic|Vega \d+ Graphics/i;
const DISCRETE_WORDS = /RX|Arc/i;
const FAST_CPU = /Ultra|Ryzen\s*(AI|[79]\d{3})|Core.*1[34]\d{3}|Threadripper|EPYC|Xeon/i;

export function hardwareProfile(info: SystemSnapshot): HardwareProfile {
  const ramGb = info.totalRamMb / 1024;
  const diskFreeGb = info.diskFreeMb / 1024;
  const cpuBandwidth = FAST_CPU.test(info.cpuName) ? 70 : info.cpuCores >= 8 ? 55 : 40;
  if (info.appleSilicon) {
    const b = lookup(UNIFIED_BANDWIDTH, info.cpuName) ?? 100;
    return { ramGb, vramGb: 0.7 * ramGb, gpuName: info.cpuName || 'Apple Silicon', gpuBandwidth: b, cpuBandwidth: b, unified: true, diskFreeGb, info };
  }
  const discrete = info.gpus.filter((g) => !(INTEGRATED.test(g.name) && !DISCRETE_WORDS.test(g.name)));
  const best = discrete.reduce<(typeof discrete)[number] | null>((a, g) => (!a || g.vramMb > a.vramMb ? g : a), null);
  if (!best || best.vramMb < MIN_GPU_MB) {
    return { ramGb, vramGb: 0, gpuName: info.gpus[0]?.name ?? null, gpuBandwidth: 0, cpuBandwidth, unified: false, diskFreeGb, info };
  }
  const vramGb = best.vramMb / 1024;
  let gpuBandwidth = lookup(GPU_BANDWIDTH, best.name) ?? Math.min(900, 40 * vramGb);
  if (/Laptop|Mobile|Max-Q/i.test(best.name)) gpuBandwidth *= 0.75;
  return { ramGb, vramGb, gpuName: best.name, gpuBandwidth, cpuBandwidth, unified: false, diskFreeGb, info };
}

export function estimateSpeed(entry: LocalModelEntry, p: HardwareProfile, factor = 1): SpeedEstimate {
  const need = 1.12 * entry.sizeGb + 0.5 + Math.min(2.5, 0.06 * entry.params);
  const bytes = entry.active ? (entry.sizeGb * entry.active) / entry.params : entry.sizeGb;
  const gpu = p.gpuBandwidth * 0.62;
  const cpu = p.cpuBandwidth * 0.55;
  let placement: SpeedEstimate['placement'];
  let raw = 0;
  if (p.unified) {
    placement = need <= p.vramGb ? 'gpu' : 'none';
    raw = gpu / bytes;
  } else if (p.vramGb > 0 && need <= 0.95 * p.vramGb) {
    placement = 'gpu';
    raw = gpu / bytes;
  } else if (p.vramGb > 0 && need <= 0.95 * p.vramGb + 0.75 * p.ramGb) {
    placement = 'mixed';
    const f = (0.9 * p.vramGb) / need;
    raw = 1 / ((f * bytes) / gpu + ((1 - f) * bytes) / cpu);
  } else if (need <= 0.8 * p.ramGb) {
    placement = 'cpu';
    raw = cpu / bytes;
  } else {
    placement = 'none';
  }
  return { placement, tps: placement === 'none' ? null : Math.max(0.3, raw * factor), needGb: need };
}

export function speedClass(tps: number | null): SpeedClass {
  if (tps === null) return 'none';
  if (tps >= 45) return 'instant';
  if (tps >= 20) return 'fast';
  if (tps >= 9) return 'smooth';
  if (tps >= 4) return 'slow';
  return 'veryslow';
}

/** The best-scoring entry that runs at least at `floor` tokens per second. */
export function bestModel(entries: readonly LocalModelEntry[], p: HardwareProfile, factor = 1, floor = RECOMMEND_FLOOR): LocalModelEntry | null {
  let kept: LocalModelEntry | null = null;
  let keptScore = -Infinity;
  for (const entry of entries) {
    const { tps } = estimateSpeed(entry, p, factor);
    if (tps === null || tps < floor) continue;
    const score = Math.log2(1 + entry.params) * entry.gen;
    if (score > keptScore) {
      kept = entry;
      keptScore = score;
    }
  }
  return kept;
}

/** The measured-to-estimated speed ratio, kept within bounds. */
export function speedFactor(measured: number, estimated: number): number {
  return Math.min(SPEED_FACTOR_MAX, Math.max(SPEED_FACTOR_MIN, measured / estimated));
}
