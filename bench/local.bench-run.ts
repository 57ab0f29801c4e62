// Local model server figure: throughput of the native chat path (line reader, reasoning
// splitter, tool-call parser, StreamEvents) on a 50 MB recorded stream against a bare line split
// of the same bytes.
import { it } from 'vitest';
import type { ClientContext } from '../frontend/models/chatClient';
import { createOllamaClient } from '../frontend/models/ollamaClient';
import { RateTracker } from '../frontend/models/rateTracker';
import type { StreamRequest, ToolFunction } from '../frontend/models/streamTypes';
import type { ModelSpec, ProviderSpec } from '../frontend/models/types';

const MB = 1024 * 1024;
const READ_CHUNK = 64 * 1024;
const tools: ToolFunction[] = [{ type: 'function', function: { name: 'read_file', description: 'Read a file', parameters: { type: 'object' } } }];
const MODEL: ModelSpec = { id: 'm', label: 'M', context: 131072, caps: { tools: true, vision: false, reasoning: true } };
const PROVIDER: ProviderSpec = { id: 'ollama', name: 'Ollama', baseUrl: 'http://bench.invalid/v1', defaultLimits: {}, quirks: { noAuth: true, ollamaNative: true }, models: [MODEL] };

const line = (message: object, done = false) => `${JSON.stringify({ model: 'm', created_at: '2026-01-01T00:00:00Z', message: { role: 'assistant', ...message }, done })}\n`;

/** A long native answer: thinking fields, inline think blocks, prose, code fences, one tool call. */
function recordedStream(targetBytes: number): Uint8Array {
  const words = 'Le modèle local répond sans quitter la machine 🙂 '.split(/(?<= )/);
  const parts: string[] = [];
  let size = 0;
  let i = 0;
  while (size < targetBytes) {
    const k = i % 400;
    let piece: string;
    if (k === 0) piece = line({ content: '', thinking: 'Je réfléchis à la question posée. ' });
    else if (k === 1) piece = line({ content: '\n<think>' });
    else if (k === 40) piece = line({ content: '</think>\n' });
    else if (k === 200) piece = line({ content: '\n```ts\nconst x = 1;\n```\n' });
    else piece = line({ content: words[i % words.length]! });
    parts.push(piece);
    size += Buffer.byteLength(piece);
    i++;
  }
  parts.push(line({ content: '', tool_calls: [{ function: { name: 'read_file', arguments: { path: 'a.ts' } } }] }));
  parts.push(`${JSON.stringify({ model: 'm', message: { role: 'assistant', content: '' }, done: true, done_reason: 'stop', prompt_eval_count: 10, eval_count: 10 })}\n`);
  return new TextEncoder().encode(parts.join(''));
}

function bodyOf(bytes: Uint8Array): ReadableStream<Uint8Array> {
  let offset = 0;
  return new ReadableStream<Uint8Array>({
    pull(controller) {
      if (offset >= bytes.length) {
        controller.close();
        return;
      }
      controller.enqueue(bytes.subarray(offset, offset + READ_CHUNK));
      offset += READ_CHUNK;
    },
  });
}

async function bareLineSplit(bytes: Uint8Array): Promise<number> {
  const reader = bodyOf(bytes).getReader();
  const decoder = new TextDecoder();
  let pending = '';
  let lines = 0;
  while (true) {
    const { done, value } = await reader.read();
    if (done) break;
    pending += decoder.decode(value, { stream: true });
    const parts = pending.split('\n');
    pending = parts.pop()!;
    lines += parts.length;
  }
  return lines;
}

async function pipeline(bytes: Uint8Array): Promise<number> {
  const client = createOllamaClient();
  const ctx: ClientContext = {
    fetch: async () => new Response(bodyOf(bytes), { status: 200, headers: { 'content-type': 'application/x-ndjson' } }),
    tracker: new RateTracker({ storage: null }),
    log: () => {},
    keyValue: () => null,
  };
  const request: StreamRequest = { task: 'code', messages: [{ role: 'user', content: 'x' }], tools };
  let events = 0;
  for await (const _ of client.attempt(ctx, request, { providerId: 'ollama', modelId: 'm' }, PROVIDER, MODEL, null, request.messages, { text: '', toolCalls: false })) {
    events++;
  }
  return events;
}

async function best(runs: number, fn: () => Promise<unknown>): Promise<number> {
  let fastest = Infinity;
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    await fn();
    fastest = Math.min(fastest, performance.now() - start);
  }
  return fastest;
}

it('native stream throughput', async () => {
  const bytes = recordedStream(50 * MB);
  const mb = bytes.length / MB;
  const events = await pipeline(bytes);
  const lines = await bareLineSplit(bytes);
  const fullMs = await best(3, () => pipeline(bytes));
  const bareMs = await best(3, () => bareLineSplit(bytes));
  const full = mb / (fullMs / 1000);
  const bare = mb / (bareMs / 1000);
  console.log(`native stream: ${mb.toFixed(1)} MB, ${lines} lines, ${events} StreamEvents`);
  console.log(`  full path (lines, reasoning splitter, tool-call parser, events): ${full.toFixed(1)} MB/s`);
  console.log(`  bare line split of the same bytes:                              ${bare.toFixed(1)} MB/s`);
  console.log(`  ratio bare / full: ${(bare / full).toFixed(2)}×`);
});
