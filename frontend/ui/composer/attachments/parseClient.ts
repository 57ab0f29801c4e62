// Runs one job in a fresh parse worker, ended when it answers; in place where workers do not exist.
// The parsers are imported only there, so that the page never loads them otherwise.
import type { Job, Reply } from './jobs';

export function runInWorker(job: Job): Promise<Reply> {
  if (typeof Worker === 'undefined') return import('./jobs').then(({ runJob }) => runJob(job));
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('./parseWorker.ts', import.meta.url), { type: 'module' });
    worker.onmessage = (event: MessageEvent<Reply>) => {
      worker.terminate();
      resolve(event.data);
    };
    worker.onerror = (event) => {
      worker.terminate();
      reject(new Error(event.message || 'worker'));
    };
    worker.postMessage(job);
  });
}
