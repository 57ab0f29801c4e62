import { describe, expect, it } from 'vitest';
import { translate } from '../../i18n/translate';
import { hardwareProfile } from '../../models/localHardware';
import type { PullState } from '../../models/localModels';
import type { SystemSnapshot } from '../../platform/types';
import { diskShort, installView, listModels, machineFacts, rowState, sizeText, speedText } from './localView';

const t = (text: string, values?: Record<string, string | number>) => translate(text, values, 'fr');

const snapshot = (over: Partial<SystemSnapshot> = {}): SystemSnapshot => ({
  os: 'linux', arch: 'x86_64', cpuName: 'AMD Ryzen 5 5600', cpuThreads: 12, cpuCores: 6, totalRamMb: 16384, availableRamMb: 9000,
  gpus: [{ name: 'NVIDIA GeForce RTX 3060', vramMb: 12288 }], diskFreeMb: 200 * 1024, appleSilicon: false, ...over,
});

describe('texts', () => {
  it.each([
    [0.52, '532 Mo'],
    [0.99, '1014 Mo'],
    [1, '1.0 Go'],
    [9.3, '9.3 Go'],
    [10, '10 Go'],
    [19.6, '20 Go'],
  ])('size %s GB reads %s', (gb, text) => expect(sizeText(gb, t)).toBe(text));

  it.each([
    [null, null],
    [0.3, '~0.3 tok/s'],
    [9.96, '~10.0 tok/s'],
    [12.4, '~12 tok/s'],
  ])('speed %s reads %s', (tps, text) => expect(speedText(tps)).toBe(text));

  it('machine facts: processor cores when unnamed, graphics with its memory, no graphics, unknown free space', () => {
    const facts = machineFacts(hardwareProfile(snapshot({ cpuName: ' ', diskFreeMb: 0 })), t);
    expect(facts.map((f) => f.value)).toEqual(['6 cœurs', '16 Go', 'NVIDIA GeForce RTX 3060 · 12 Go', '—']);
    expect(machineFacts(hardwareProfile(snapshot({ gpus: [] })), t)[2]!.value).toBe('Aucune (processeur seul)');
  });
});

describe('install progress', () => {
  it.each([
    [null, 'Téléchargement d’Ollama…', 0, '0 / ? Mo'],
    [{ phase: 'download', received: 3 * 1048576, total: 0 }, 'Téléchargement d’Ollama…', 0, '3 / ? Mo'],
    [{ phase: 'download', received: 25 * 1048576, total: 100 * 1048576 }, 'Téléchargement d’Ollama…', 25, '25 / 100 Mo'],
    [{ phase: 'download', received: 120, total: 100 }, 'Téléchargement d’Ollama…', 100, '0 / 0 Mo'],
    [{ phase: 'install', received: 0, total: 0 }, 'Installation en cours…', null, null],
    [{ phase: 'start', received: 0, total: 0 }, 'Démarrage d’Ollama…', null, null],
    [{ phase: 'done', received: 0, total: 0 }, 'Ollama est prêt', null, null],
  ] as const)('%j', (progress, title, percent, amount) => {
    const view = installView(progress ? { ...progress, message: null } : null, t);
    expect(view).toMatchObject({ title, percent, amount });
    expect(view.subtitle).toBe(progress?.phase === 'install' ? 'Ça prend généralement moins d’une minute.' : null);
  });
});

describe('model list', () => {
  const profile = hardwareProfile(snapshot());
  const ids = (rows: { entry: { id: string } }[]) => rows.map((r) => r.entry.id);

  it('is empty until the machine is known', () => {
    expect(listModels({ profile: null, factor: 1, tab: 'all', search: '', installed: [] })).toEqual([]);
  });

  it('recommends one model per category without repeats, installed first, then runnable, then by size', () => {
    const rows = listModels({ profile, factor: 1, tab: 'recommended', search: '', installed: [{ name: 'mystery:latest', size: 3e9 }, { name: 'qwen3:4b', size: 2.5e9 }] });
    expect(new Set(ids(rows)).size).toBe(rows.length);
    expect(ids(rows).slice(0, 2)).toEqual(['qwen3:4b', 'mystery']);
    expect(rows.slice(2).every((r) => !r.installed)).toBe(true);
    // A model the catalog does not know is still listed, without an estimate.
    expect(rows.find((r) => r.entry.id === 'mystery')).toMatchObject({ known: false, installed: true });
    const rest = rows.slice(2);
    expect(rest.map((r) => r.entry.sizeGb)).toEqual([...rest].map((r) => r.entry.sizeGb).sort((a, b) => a - b));
  });

  it('sorts a tab with models that cannot run last; search by name or id', () => {
    const rows = listModels({ profile, factor: 1, tab: 'general', search: '', installed: [] });
    const firstNone = rows.findIndex((r) => r.estimate.tps === null);
    expect(firstNone).toBeGreaterThan(0);
    expect(rows.slice(firstNone).every((r) => r.estimate.tps === null)).toBe(true);
    expect(ids(listModels({ profile, factor: 1, tab: 'all', search: '  GEMMA 3 1', installed: [] }))).toEqual(['gemma3:1b', 'gemma3:12b']);
    expect(ids(listModels({ profile, factor: 1, tab: 'all', search: 'qwq:', installed: [] }))).toEqual(['qwq:32b']);
    expect(listModels({ profile, factor: 1, tab: 'recommended', search: 'zzz', installed: [] })).toEqual([]);
  });

  it('doubles every speed with a factor of 2', () => {
    const one = listModels({ profile, factor: 1, tab: 'light', search: '', installed: [] });
    const two = listModels({ profile, factor: 2, tab: 'light', search: '', installed: [] });
    expect(two.map((r) => r.estimate.tps)).toEqual(one.map((r) => (r.estimate.tps === null ? null : Math.max(0.3, r.estimate.tps * 2))));
  });
});

describe('row state', () => {
  const pull = (over: Partial<PullState>): PullState => ({ status: 'pulling', completed: 0, total: 0, speed: 0, controller: new AbortController(), ...over });
  it.each([
    [false, undefined, { kind: 'available' }],
    [true, undefined, { kind: 'installed' }],
    [false, pull({ status: 'starting' }), { kind: 'downloading', progress: 'Préparation…', speed: null, fraction: 0 }],
    [false, pull({ completed: 1, total: 4, speed: 3 * 1048576 }), { kind: 'downloading', progress: '25 %', speed: '3.0 Mo/s', fraction: 0.25 }],
    [false, pull({ status: 'error', error: 'pull model manifest: file does not exist' }), { kind: 'failed', error: 'pull model manifest: file does not exist' }],
  ] as const)('installed %s, pull %j', (installed, p, expected) => expect(rowState(installed, p, t)).toEqual(expected));

  it('a disk is short only when its free space is known and smaller', () => {
    expect([diskShort(5, 0), diskShort(5, 4), diskShort(5, 5)]).toEqual([false, true, false]);
  });
});
