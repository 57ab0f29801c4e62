// The page's side of grep over a granted folder: one worker per search, stopped at a time limit.
import type { GrepMatch, GrepOptions } from '../types';
import type { FolderHandle } from './handleDir';

export const GREP_LIMIT_MS = 20_000;
export const GREP_TOO_LONG =
  'Recherche arrêtée : ce dossier est trop grand pour être parcouru à temps dans l’aperçu navigateur.';

export interface GrepJob {
  handle: FolderHandle;
  folders: string[];
  pattern: string;
  options: GrepOptions;
}

export interface WorkerLike {
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  postMessage(message: unknown): void;
  terminate(): void;
}

export function spawnGrepWorker(): WorkerLike {
  return new Worker(new URL('./grepWorker.ts', import.meta.url), { type: 'module' });
}

export function grepInWorker(job: GrepJob, spawn: () => WorkerLike = spawnGrepWorker, limitMs = GREP_LIMIT_MS): Promise<GrepMatch[]> {
  return new Promise((resolve, reject) => {
    const worker = spawn();
    const finish = (settle: () => void) => {
      clearTimeout(timer);
      worker.terminate();
      settle();
    };
    const timer = setTimeout(() => finish(() => reject(new Error(GREP_TOO_LONG))), limitMs);
    worker.onmessage = (event: MessageEvent<{ matches?: GrepMatch[]; error?: string }>) => {
      const { matches, error } = event.data;
      finish(() => (error !== undefined ? reject(new Error(error)) : resolve(matches ?? [])));
    };
    worker.onerror = (event) => finish(() => reject(new Error(event.message || 'La recherche a échoué.')));
    worker.postMessage(job);
  });
}
