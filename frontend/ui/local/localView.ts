// What the local model screens show, without React: size and speed texts, the install
// progress, the machine card and the model list with its order.
import type { Translate } from '../../i18n/translate';
import type { InstalledModel } from '../../models/ollamaApi';
import { catalogEntry, LOCAL_CATALOG, type LocalCategory, type LocalModelEntry } from '../../models/localCatalog';
import { bestModel, estimateSpeed, RECOMMEND_FLOOR, RECOMMEND_FLOOR_LIGHT, type HardwareProfile, type SpeedEstimate } from '../../models/localHardware';
import { bareName, sameModel, type PullState } from '../../models/localModels';
import type { InstallProgress } from '../../platform/types';

const MIB = 1048576;

export type SetupPhase = 'checking' | 'starting' | 'missing' | 'installing' | 'ready' | 'error';
export type BrowserTab = 'recommended' | 'all' | LocalCategory;

/** "{n} Mo" below 1 GB, else "{n} Go" with one decimal below 10 GB. */
export function sizeText(gb: number, t: Translate): string {
  if (gb < 1) return t('{n} Mo', { n: Math.round(gb * 1024) });
  return t('{n} Go', { n: gb >= 10 ? Math.round(gb) : gb.toFixed(1) });
}

/** "~12 tok/s", one decimal below 10; null for a model that cannot run. */
export function speedText(tps: number | null): string | null {
  if (tps === null) return null;
  return `~${tps >= 10 ? Math.round(tps) : tps.toFixed(1)} tok/s`;
}

export interface InstallView {
  title: string;
  subtitle: string | null;
  /** Percentage of a determinate bar, or null for an endless sweep. */
  percent: number | null;
  /** "{a} / {b} Mo" during the download. */
  amount: string | null;
}

export function installView(progress: InstallProgress | null, t: Translate): InstallView {
  const phase = progress?.phase ?? 'download';
  if (phase === 'download') {
    const received = progress?.received ?? 0;
    const total = progress?.total ?? 0;
    const percent = total > 0 ? Math.min(100, (received / total) * 100) : 0;
    const b = total > 0 ? String(Math.round(total / MIB)) : '?';
    return { title: t('Téléchargement d’Ollama…'), subtitle: null, percent, amount: t('{a} / {b} Mo', { a: Math.round(received / MIB), b }) };
  }
  if (phase === 'install') return { title: t('Installation en cours…'), subtitle: t('Ça prend généralement moins d’une minute.'), percent: null, amount: null };
  if (phase === 'start') return { title: t('Démarrage d’Ollama…'), subtitle: null, percent: null, amount: null };
  return { title: t('Ollama est prêt'), subtitle: null, percent: null, amount: null };
}

export interface MachineFact {
  label: string;
  value: string;
}

export function machineFacts(p: HardwareProfile, t: Translate): MachineFact[] {
  const cpu = p.info.cpuName.trim() || t('{n} cœurs', { n: p.info.cpuCores });
  const gpu = p.gpuName ? (p.vramGb > 0 ? `${p.gpuName} · ${sizeText(p.vramGb, t)}` : p.gpuName) : t('Aucune (processeur seul)');
  return [
    { label: t('Processeur'), value: cpu },
    { label: t('Mémoire'), value: sizeText(p.ramGb, t) },
    { label: t('Carte graphique'), value: gpu },
    { label: t('Espace libre'), value: p.diskFreeGb > 0 ? sizeText(p.diskFreeGb, t) : '—' },
  ];
}

export const PLACEMENT_LABELS: Readonly<Record<SpeedEstimate['placement'], string>> = {
  gpu: 'Carte graphique',
  mixed: 'GPU + mémoire',
  cpu: 'Processeur',
  none: 'Trop lourd',
};

export interface ListedModel {
  entry: LocalModelEntry;
  estimate: SpeedEstimate;
  installed: boolean;
  /** False for an installed model the catalog does not know: no estimate to show. */
  known: boolean;
}

const RECOMMENDED_ORDER: readonly LocalCategory[] = ['general', 'code', 'reasoning', 'vision', 'uncensored', 'light'];

/** The best model of each category for this machine, in category order, without repeats. */
export function recommendedEntries(p: HardwareProfile, factor: number, catalog: readonly LocalModelEntry[] = LOCAL_CATALOG): LocalModelEntry[] {
  const out: LocalModelEntry[] = [];
  for (const category of RECOMMENDED_ORDER) {
    const floor = category === 'light' ? RECOMMEND_FLOOR_LIGHT : RECOMMEND_FLOOR;
    const best = bestModel(
      catalog.filter((e) => e.categories.includes(category)),
      p,
      factor,
      floor,
    );
    if (best && !out.includes(best)) out.push(best);
  }
  return out;
}

/** The general model recommended for this machine (the card above the list). */
export function recommendation(p: HardwareProfile, factor: number): LocalModelEntry | null {
  return bestModel(
    LOCAL_CATALOG.filter((e) => e.categories.includes('general')),
    p,
    factor,
    RECOMMEND_FLOOR,
  );
}

/** An installed model outside the catalog, listed so that it can still be used or removed. */
function outsider(m: InstalledModel): LocalModelEntry {
  const id = bareName(m.name);
  return { id, name: id, params: 0, sizeGb: m.size / 1e9, context: 0, categories: [], gen: 0, desc: '' };
}

/** The rows of the model list: searched, by tab, installed first, then those that run, then by size. */
export function listModels(options: { profile: HardwareProfile | null; factor: number; tab: BrowserTab; search: string; installed: readonly InstalledModel[] }): ListedModel[] {
  const { profile, factor, tab, installed } = options;
  if (!profile) return [];
  const needle = options.search.trim().toLowerCase();
  const matches = (e: LocalModelEntry) => !needle || e.name.toLowerCase().includes(needle) || e.id.includes(needle);
  const outsiders = tab === 'recommended' || tab === 'all' ? installed.filter((m) => !catalogEntry(m.name)).map(outsider) : [];
  let entries: LocalModelEntry[];
  if (tab === 'recommended') entries = recommendedEntries(profile, factor);
  else if (tab === 'all') entries = [...LOCAL_CATALOG];
  else entries = LOCAL_CATALOG.filter((e) => e.categories.includes(tab));
  const rows = [...entries, ...outsiders].filter(matches).map((entry) => {
    const known = entry.params > 0;
    return {
      entry,
      estimate: known ? estimateSpeed(entry, profile, factor) : { placement: 'none' as const, tps: null, needGb: 0 },
      installed: installed.some((m) => sameModel(m.name, entry.id)),
      known,
    };
  });
  const rank = (r: ListedModel) => (r.installed ? 0 : 1) * 2 + (r.estimate.tps !== null || !r.known ? 0 : 1);
  return rows
    .map((r, i) => ({ r, i }))
    .sort((a, b) => rank(a.r) - rank(b.r) || a.r.entry.sizeGb - b.r.entry.sizeGb || a.i - b.i)
    .map(({ r }) => r);
}

export type RowState =
  | { kind: 'failed'; error: string }
  | { kind: 'downloading'; progress: string; speed: string | null; fraction: number }
  | { kind: 'installed' }
  | { kind: 'available' };

export function rowState(installed: boolean, pull: PullState | undefined, t: Translate): RowState {
  if (pull?.status === 'error') return { kind: 'failed', error: pull.error ?? '' };
  if (pull) {
    const fraction = pull.total > 0 ? Math.min(1, pull.completed / pull.total) : 0;
    return {
      kind: 'downloading',
      progress: pull.total > 0 ? `${Math.round(fraction * 100)} %` : t('Préparation…'),
      speed: pull.speed > 0 ? t('{n} Mo/s', { n: (pull.speed / MIB).toFixed(1) }) : null,
      fraction,
    };
  }
  return installed ? { kind: 'installed' } : { kind: 'available' };
}

/** The free space is known and smaller than the download. */
export function diskShort(sizeGb: number, diskFreeGb: number): boolean {
  return diskFreeGb > 0 && diskFreeGb < sizeGb;
}
