import { describe, expect, it } from 'vitest';
import { GREP_TOO_LONG, grepInWorker, type GrepJob, type WorkerLike } from './grepJob';

const job = { handle: {}, folders: [], pattern: 'x', options: {} } as unknown as GrepJob;

function fakeWorker(answer: (w: WorkerLike) => void) {
  const w = {
    onmessage: null,
    onerror: null,
    posted: [] as unknown[],
    terminated: false,
    postMessage(m: unknown) {
      this.posted.push(m);
      answer(this);
    },
    terminate() {
      this.terminated = true;
    },
  } satisfies WorkerLike & { posted: unknown[]; terminated: boolean };
  return w;
}

describe('grep in a worker', () => {
  it('hands the job over and returns the worker’s matches, then stops it', async () => {
    const w = fakeWorker((self) => queueMicrotask(() => self.onmessage?.({ data: { matches: [{ path: 'a', line: 1, text: 'x' }] } } as MessageEvent)));
    expect(await grepInWorker(job, () => w)).toEqual([{ path: 'a', line: 1, text: 'x' }]);
    expect(w.posted).toEqual([job]);
    expect(w.terminated).toBe(true);
  });

  it('passes the worker’s error on', async () => {
    const w = fakeWorker((self) => queueMicrotask(() => self.onmessage?.({ data: { error: 'Dossier introuvable : src' } } as MessageEvent)));
    await expect(grepInWorker(job, () => w)).rejects.toThrow('Dossier introuvable : src');
  });

  it('stops a search that never ends at the time limit', async () => {
    const w = fakeWorker(() => {});
    await expect(grepInWorker(job, () => w, 5)).rejects.toThrow(GREP_TOO_LONG);
    expect(w.terminated).toBe(true);
  });
});
