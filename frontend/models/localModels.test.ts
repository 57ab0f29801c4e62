// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startFakeOllama, type FakeOllama } from '../../e2e/peers/ollama-server';
import { memoryBackend } from '../stores/persist';
import { createSettingsStore } from '../stores/settings';
import { memorySecrets } from '../stores/testDoubles';
import type { FetchLike } from './listModels';
import { catalogEntry } from './localCatalog';
import { estimateSpeed, hardwareProfile } from './localHardware';
import { createLocalModels, type PullState } from './localModels';

let server: FakeOllama;
beforeAll(async () => {
  server = await startFakeOllama({ FAKE_OLLAMA_MODELS: 'plain:1b' });
});
afterAll(async () => {
  await server.close();
});

function setup(fetch: FetchLike = (u, i) => globalThis.fetch(u, i)) {
  const settings = createSettingsStore({ secrets: memorySecrets().secrets, backend: memoryBackend({}) });
  const local = createLocalModels({ fetch, root: server.root, settings });
  const states: PullState[] = [];
  local.store.subscribe((s) => {
    for (const p of Object.values(s.pulls)) states.push(p);
  });
  const localIn = (task: 'code' | 'reasoning' | 'fast' | 'vision' | 'long') =>
    settings.getState().policy[task].filter((t) => t.providerId === 'ollama').map((t) => t.modelId);
  return { settings, local, states, localIn };
}

describe('local models', () => {
  it('pulls with progress, then registers the model first in its tasks', async () => {
    const { local, states, settings, localIn } = setup();
    await local.pullModel('tiny:1b');
    const progress = states.filter((s) => s.total > 0).map((s) => s.completed);
    expect(progress.length).toBeGreaterThan(2);
    expect(progress).toEqual([...progress].sort((a, b) => a - b));
    expect(states.at(-1)).toMatchObject({ completed: 4_000_000, total: 4_000_000 });
    expect(local.store.getState().pulls).toEqual({});
    const provider = settings.getState().providerState.ollama;
    expect(provider?.enabled).toBe(true);
    expect(settings.getState().policy.code[0]).toEqual({ providerId: 'ollama', modelId: 'tiny:1b' });
    expect(localIn('fast')[0]).toBe('tiny:1b');
    expect(localIn('vision')).not.toContain('tiny:1b');
  });

  it('leaves an error state with the server message when a pull fails, and nothing after a cancel', async () => {
    const { local } = setup();
    await local.pullModel('nothing:1b');
    expect(local.store.getState().pulls['nothing:1b']).toMatchObject({ status: 'error', error: 'pull model manifest: file does not exist' });

    const pending = local.pullModel('eyes:2b');
    await new Promise<void>((resolve) => {
      const stop = local.store.subscribe((s) => {
        if ((s.pulls['eyes:2b']?.completed ?? 0) > 0) {
          stop();
          resolve();
        }
      });
    });
    local.cancelPull('eyes:2b');
    await pending;
    expect(local.store.getState().pulls['eyes:2b']).toBeUndefined();
    expect((await local.listInstalledModels()).map((m) => m.name)).not.toContain('eyes:2b');
  });

  it('takes a deleted model out of the policy even when the refresh after it fails', async () => {
    let tagsFail = false;
    const fetch: FetchLike = (u, i) => (tagsFail && u.endsWith('/api/tags') ? Promise.reject(new TypeError('connexion perdue')) : globalThis.fetch(u, i));
    const { local, localIn } = setup(fetch);
    await local.syncLocalModels();
    expect(localIn('fast')).toContain('plain:1b');
    tagsFail = true;
    await expect(local.deleteLocalModel('plain:1b')).rejects.toThrow('connexion perdue');
    for (const task of ['code', 'reasoning', 'fast', 'vision', 'long'] as const) expect(localIn(task)).not.toContain('plain:1b');
    await expect(local.deleteLocalModel('plain:1b')).rejects.toThrow("model 'plain:1b' not found");
  });

  it('calibrates the speed factor on the first installed catalog model', async () => {
    const { local, settings } = setup();
    const profile = hardwareProfile({ os: 'linux', arch: 'x86_64', cpuName: 'Test CPU', cpuThreads: 4, cpuCores: 4, totalRamMb: 16384, availableRamMb: 8000, gpus: [], diskFreeMb: 100_000, appleSilicon: false });
    await local.listInstalledModels();
    expect(await local.calibrate(profile)).toBeNull(); // plain:1b is not in the catalog
    expect(settings.getState().localSpeedFactor).toBe(1);
    await local.pullModel('qwen3:0.6b');
    const estimated = estimateSpeed(catalogEntry('qwen3:0.6b')!, profile).tps!;
    const result = await local.calibrate(profile);
    expect(result?.entry.id).toBe('qwen3:0.6b');
    expect(result?.measured).toBeCloseTo(100);
    expect(settings.getState().localSpeedFactor).toBeCloseTo(Math.min(3, Math.max(0.25, 100 / estimated)));
    expect(await local.calibrate(null)).toBeNull();
  });

  it('measures generation speed from the server counters', async () => {
    const { local } = setup();
    await local.pullModel('tiny:1b');
    expect(await local.benchmarkModel('tiny:1b')).toBeCloseTo(100);
    await expect(local.benchmarkModel('absent:1b')).rejects.toThrow();
  });
});
