import type { Root } from 'hast';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { WorkerLike } from '../../../platform/webfs/grepJob';
import { createMarkdownParser, type ParseReply, type ParseRequest } from './markdownParser';

/** A worker that answers only when the test says so. */
class FakeWorker implements WorkerLike {
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  received: ParseRequest[] = [];
  terminated = false;
  postMessage(message: unknown): void {
    this.received.push(message as ParseRequest);
  }
  terminate(): void {
    this.terminated = true;
  }
  answer(tree: Root | null): void {
    const last = this.received[this.received.length - 1]!;
    this.onmessage?.({ data: { id: last.id, tree } satisfies ParseReply } as MessageEvent);
  }
}

const TREE: Root = { type: 'root', children: [{ type: 'element', tagName: 'p', properties: {}, children: [{ type: 'text', value: 'ok' }] }] };

function setup(budgetMs = 1000) {
  const workers: FakeWorker[] = [];
  const parser = createMarkdownParser(() => {
    const w = new FakeWorker();
    workers.push(w);
    return w;
  }, budgetMs);
  return { parser, workers };
}

afterEach(() => vi.useRealTimers());

describe('Markdown parsing off the page’s thread', () => {
  it('parses in the worker and knows the block afterwards without asking again', async () => {
    const { parser, workers } = setup();
    expect(parser.known('Un *mot*')).toBeUndefined();
    const done = parser.parse('Un *mot*');
    workers[0]!.answer(TREE);
    expect(await done).toBe(TREE);
    expect(parser.known('Un *mot*')).toBe(TREE);
    expect(workers[0]!.received).toHaveLength(1);
  });

  it('shows a block as text when the worker takes longer than the budget, and parses the next one in a new worker', async () => {
    vi.useFakeTimers();
    const { parser, workers } = setup(1000);
    const slow = parser.parse('[[[[[[lent');
    const next = parser.parse('suivant');
    expect(workers[0]!.received.map((r) => r.source)).toEqual(['[[[[[[lent']);
    vi.advanceTimersByTime(1000);
    expect(await slow).toBeNull();
    expect(workers[0]!.terminated).toBe(true);
    expect(workers[1]!.received.map((r) => r.source)).toEqual(['suivant']);
    workers[1]!.answer(TREE);
    expect(await next).toBe(TREE);
    // Drawn again later, the slow block is text at once: it is not parsed a second time.
    expect(parser.known('[[[[[[lent')).toBeNull();
  });

  it('never hands a block past the limits to the worker', async () => {
    const { parser, workers } = setup();
    expect(await parser.parse('- '.repeat(6000) + 'fin')).toBeNull();
    expect(parser.known('>'.repeat(5000))).toBeNull();
    expect(workers).toHaveLength(0);
  });

  it('skips a block no longer wanted when its turn comes', async () => {
    const { parser, workers } = setup();
    const first = parser.parse('un');
    const asked = new AbortController();
    const dropped = parser.parse('un d', asked.signal);
    const last = parser.parse('un deux');
    asked.abort();
    workers[0]!.answer(TREE);
    await first;
    expect(await dropped).toBeNull();
    expect(workers[0]!.received.map((r) => r.source)).toEqual(['un', 'un deux']);
    workers[0]!.answer(TREE);
    expect(await last).toBe(TREE);
  });

  it('shows the block as text when the worker fails', async () => {
    const { parser, workers } = setup();
    const done = parser.parse('texte');
    workers[0]!.onerror?.({} as ErrorEvent);
    expect(await done).toBeNull();
  });
});
