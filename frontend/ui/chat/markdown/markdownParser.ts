// The page's side of Markdown parsing: one worker, one block at a time, each within a time
// budget. A block the worker does not finish in time is shown as text and the worker is
// replaced, so no text a model writes can hold the window. Trees are kept by source, so a
// block drawn again (a scrolled list, a reopened panel) is not parsed again.
import type { Root } from 'hast';
import type { WorkerLike } from '../../../platform/webfs/grepJob';
import { parseable } from './markdownLimits';
import { parseMarkdown } from './parseMarkdown';

export interface ParseRequest {
  id: number;
  source: string;
}

export interface ParseReply {
  id: number;
  tree: Root | null;
}

/** A tree to draw, or null: show the source as text. */
export type ParsedBlock = Root | null;

/** The longest a block may take to parse before it is shown as text. */
export const PARSE_BUDGET_MS = 5_000;
const CACHE_SIZE = 256;

export interface MarkdownParser {
  /** The block's tree when it is known without waiting; undefined: ask `parse`. */
  known(source: string): ParsedBlock | undefined;
  /** Parses the block; a block no longer wanted (aborted) before its turn is skipped. */
  parse(source: string, signal?: AbortSignal): Promise<ParsedBlock>;
}

interface Job {
  id: number;
  source: string;
  signal?: AbortSignal;
  resolve: (tree: ParsedBlock) => void;
}

/** With `spawn` null (no workers here) blocks are parsed on the calling thread. */
export function createMarkdownParser(spawn: (() => WorkerLike) | null, budgetMs = PARSE_BUDGET_MS): MarkdownParser {
  const cache = new Map<string, ParsedBlock>();
  const queue: Job[] = [];
  let worker: WorkerLike | null = null;
  let current: Job | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let nextId = 0;

  const remember = (source: string, tree: ParsedBlock) => {
    cache.delete(source);
    cache.set(source, tree);
    if (cache.size > CACHE_SIZE) cache.delete(cache.keys().next().value!);
  };

  const finish = (tree: ParsedBlock) => {
    clearTimeout(timer);
    const job = current!;
    current = null;
    remember(job.source, tree);
    job.resolve(tree);
    pump();
  };

  const stopWorker = () => {
    worker?.terminate();
    worker = null;
  };

  const startWorker = (): WorkerLike => {
    const w = spawn!();
    w.onmessage = (event: MessageEvent<ParseReply>) => {
      if (current && event.data.id === current.id) finish(event.data.tree);
    };
    w.onerror = () => {
      if (worker === w) stopWorker();
      if (current) finish(null);
    };
    return w;
  };

  function pump(): void {
    if (current) return;
    for (let job = queue.shift(); job; job = queue.shift()) {
      const known = cache.get(job.source);
      if (known !== undefined) job.resolve(known);
      else if (job.signal?.aborted) job.resolve(null);
      else {
        current = job;
        worker ??= startWorker();
        timer = setTimeout(() => {
          stopWorker();
          finish(null);
        }, budgetMs);
        worker.postMessage({ id: job.id, source: job.source } satisfies ParseRequest);
        return;
      }
    }
  }

  const known = (source: string): ParsedBlock | undefined => {
    const hit = cache.get(source);
    if (hit !== undefined) return hit;
    if (!parseable(source)) return null;
    if (spawn) return undefined;
    const tree = parseMarkdown(source);
    remember(source, tree);
    return tree;
  };

  return {
    known,
    parse(source, signal) {
      const now = known(source);
      if (now !== undefined) return Promise.resolve(now);
      return new Promise((resolve) => {
        queue.push({ id: ++nextId, source, signal, resolve });
        pump();
      });
    },
  };
}

let shared: MarkdownParser | undefined;

/** The app's parser, made on first use. */
export function markdownParser(): MarkdownParser {
  shared ??= createMarkdownParser(
    typeof Worker === 'undefined' ? null : () => new Worker(new URL('./markdown.worker.ts', import.meta.url), { type: 'module' }),
  );
  return shared;
}
