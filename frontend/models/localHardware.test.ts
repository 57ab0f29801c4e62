import { describe, expect, it } from 'vitest';
import type { SystemSnapshot } from '../platform/types';
import { LOCAL_CATALOG, catalogEntry } from './localCatalog';
import { bestModel, estimateSpeed, hardwareProfile, speedClass, speedFactor } from './localHardware';

const machine = (over: Partial<SystemSnapshot>): SystemSnapshot => ({
  os: 'Debian GNU/Linux 12',
  arch: 'x86_64',
  cpuName: '',
  cpuThreads: 8,
  cpuCores: 4,
  totalRamMb: 16384,
  availableRamMb: 8000,
  gpus: [],
  diskFreeMb: 102400,
  appleSilicon: false,
  ...over,
});

// Recorded from real machines (names as the system reports them).
const DESKTOP = machine({
  cpuName: 'AMD Ryzen 7 7800X3D 8-Core Processor',
  cpuCores: 8,
  totalRamMb: 32768,
  gpus: [
    { name: 'AMD Radeon(TM) Graphics', vramMb: 512 },
    { name: 'NVIDIA GeForce RTX 4070', vramMb: 12282 },
  ],
});
const LAPTOP = machine({ cpuName: 'Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz', gpus: [{ name: 'Intel(R) UHD Graphics 620', vramMb: 0 }] });
const GAMING_LAPTOP = machine({ cpuName: 'Intel(R) Core(TM) i7-13700H', cpuCores: 14, gpus: [{ name: 'NVIDIA GeForce RTX 4060 Laptop GPU', vramMb: 8188 }] });
const MAC = machine({ cpuName: 'Apple M2 Pro', cpuCores: 10, totalRamMb: 32768, appleSilicon: true });
const UNKNOWN_GPU = machine({ gpus: [{ name: 'Moore Threads MTT S80', vramMb: 16384 }] });

const entry = (id: string) => catalogEntry(id)!;

describe('hardware profile', () => {
  it('reads the adapter, its bandwidth and the processor class from the snapshot', () => {
    expect(hardwareProfile(DESKTOP)).toMatchObject({ ramGb: 32, gpuName: 'NVIDIA GeForce RTX 4070', gpuBandwidth: 504, cpuBandwidth: 55, unified: false, diskFreeGb: 100 });
    expect(hardwareProfile(DESKTOP).vramGb).toBeCloseTo(11.994, 3);
    expect(hardwareProfile(LAPTOP)).toMatchObject({ vramGb: 0, gpuName: 'Intel(R) UHD Graphics 620', gpuBandwidth: 0, cpuBandwidth: 40 });
    expect(hardwareProfile(GAMING_LAPTOP)).toMatchObject({ gpuBandwidth: 272 * 0.75, cpuBandwidth: 70 });
    expect(hardwareProfile(MAC)).toMatchObject({ unified: true, gpuBandwidth: 200, cpuBandwidth: 200, gpuName: 'Apple M2 Pro' });
    expect(hardwareProfile(MAC).vramGb).toBeCloseTo(22.4);
    expect(hardwareProfile(UNKNOWN_GPU).gpuBandwidth).toBe(640);
  });
});

describe('speed estimates and recommendation', () => {
  it('places models on the graphics adapter, across both memories, on the processor, or nowhere', () => {
    const desktop = hardwareProfile(DESKTOP);
    const on8b = estimateSpeed(entry('qwen3:8b'), desktop);
    expect(on8b.placement).toBe('gpu');
    expect(on8b.tps!).toBeCloseTo((504 * 0.62) / 5.2, 5);
    const on14b = estimateSpeed(entry('qwen3:14b'), desktop);
    expect(on14b.placement).toBe('mixed');
    expect(on14b.tps!).toBeCloseTo(19.06, 1);
    expect(estimateSpeed(entry('llama3.3:70b'), desktop)).toMatchObject({ placement: 'none', tps: null });
    const laptop = hardwareProfile(LAPTOP);
    expect(estimateSpeed(entry('qwen3:4b'), laptop)).toMatchObject({ placement: 'cpu', tps: 8.8 });
    expect(estimateSpeed(entry('gemma3:27b'), laptop).placement).toBe('none');
    expect(estimateSpeed(entry('qwen3:4b'), laptop, 2).tps).toBeCloseTo(17.6);
  });

  it('classes speeds by the table', () => {
    const cases: [number | null, string][] = [[60, 'instant'], [45, 'instant'], [44.9, 'fast'], [20, 'fast'], [9, 'smooth'], [8.8, 'slow'], [3.9, 'veryslow'], [null, 'none']];
    for (const [tps, cls] of cases) expect(speedClass(tps)).toBe(cls);
  });

  it('recommends the best-scoring model above the floor', () => {
    const desktop = hardwareProfile(DESKTOP);
    const few = ['qwen3:4b', 'qwen3:8b', 'qwen3:14b', 'llama3.3:70b'].map(entry);
    expect(bestModel(few, desktop)?.id).toBe('qwen3:14b');
    expect(bestModel(few, desktop, 1, 25)?.id).toBe('qwen3:8b');
    expect(bestModel(few, hardwareProfile(LAPTOP))).toBeNull();
    expect(bestModel(LOCAL_CATALOG, hardwareProfile(LAPTOP), 1, 4)).not.toBeNull();
  });

  it('bounds the calibration factor', () => {
    expect(speedFactor(10, 100)).toBe(0.25);
    expect(speedFactor(50, 25)).toBe(2);
    expect(speedFactor(900, 100)).toBe(3);
  });
});
