// The page's side of highlighting: one worker for the whole app, asked per block.
import type { HighlightedLanguage } from './languages';
import type { TokenLines } from './tokenize';

export interface HighlightRequest {
  id: number;
  code: string;
  language: HighlightedLanguage;
}

export interface HighlightReply {
  id: number;
  lines: TokenLines | null;
}

/** Blocks longer than this stay plain: drawing their tokens would hold the page too long. */
export const MAX_HIGHLIGHT_CHARS = 30_000;

/**
 * A worker left without work this long is stopped: with its engine and grammars it holds tens
 * of MB. Starting it again costs its grammars' loading, off the page's thread: long enough that
 * scrolling or a streamed answer with a few blocks keeps the one worker.
 */
export const WORKER_IDLE_MS = 10_000;

/** undefined: not started (or stopped when idle); null: no worker can be had. */
let worker: Worker | null | undefined;
let next = 0;
const waiting = new Map<number, (lines: TokenLines | null) => void>();
let idleTimer: ReturnType<typeof setTimeout> | undefined;

function stopWhenIdle(): void {
  clearTimeout(idleTimer);
  if (waiting.size > 0) return;
  idleTimer = setTimeout(() => {
    if (waiting.size > 0 || !worker) return;
    worker.terminate();
    worker = undefined;
  }, WORKER_IDLE_MS);
}

function startWorker(): Worker | null {
  if (worker !== undefined) return worker;
  try {
    worker = typeof Worker === 'undefined' ? null : new Worker(new URL('./highlight.worker.ts', import.meta.url), { type: 'module' });
  } catch {
    worker = null;
  }
  if (worker) {
    worker.onmessage = (event: MessageEvent<HighlightReply>) => {
      waiting.get(event.data.id)?.(event.data.lines);
      waiting.delete(event.data.id);
      stopWhenIdle();
    };
    worker.onerror = () => {
      for (const done of waiting.values()) done(null);
      waiting.clear();
      stopWhenIdle();
    };
  }
  return worker;
}

/** The block's tokens, or null when it stays plain (too long, no grammar, or a failure). */
export async function highlight(code: string, language: HighlightedLanguage): Promise<TokenLines | null> {
  if (code.length > MAX_HIGHLIGHT_CHARS) return null;
  // Without a worker the block stays plain rather than hold the page.
  const w = startWorker();
  if (!w) return null;
  clearTimeout(idleTimer);
  const id = ++next;
  return new Promise((resolve) => {
    waiting.set(id, resolve);
    w.postMessage({ id, code, language } satisfies HighlightRequest);
  });
}
