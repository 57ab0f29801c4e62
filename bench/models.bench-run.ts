// Model access figures: throughput of the whole stream pipeline (SSE reader, reasoning splitter,
// text tool-call parser, StreamEvents) on a 50 MB recorded stream against a bare line split of
// the same bytes, and the router's overhead from `stream()` to the request leaving, with the
// built-in providers (12) and 40 keys configured.
import { it } from 'vitest';
import { attempt, type ClientContext } from '../frontend/models/chatClient';
import { BUILTIN_PROVIDERS, defaultPolicy } from '../frontend/models/catalog';
import { RateTracker } from '../frontend/models/rateTracker';
import { createRouter } from '../frontend/models/router';
import type { StreamRequest, ToolFunction } from '../frontend/models/streamTypes';
import type { ApiKeyEntry, ModelSpec, ProviderSpec } from '../frontend/models/types';

const MB = 1024 * 1024;
const READ_CHUNK = 64 * 1024;
const tools: ToolFunction[] = [
  { type: 'function', function: { name: 'read_file', description: 'Read a file', parameters: { type: 'object' } } },
  { type: 'function', function: { name: 'run_command', description: 'Run a command', parameters: { type: 'object' } } },
];

const sse = (o: object) => `data: ${JSON.stringify(o)}\n\n`;
const delta = (d: object, finish: string | null = null) =>
  sse({ id: 'chatcmpl-1', object: 'chat.completion.chunk', created: 1, model: 'm', choices: [{ index: 0, delta: d, finish_reason: finish }] });

/** A long answer as a provider streams it: reasoning fields, inline think blocks, prose, code fences. */
function recordedStream(targetBytes: number): Uint8Array {
  const words = 'Le routeur choisit le meilleur modèle disponible pour chaque tâche, puis répond 🙂 '.split(/(?<= )/);
  const parts: string[] = [delta({ role: 'assistant', content: '' })];
  let size = parts[0]!.length;
  let i = 0;
  while (size < targetBytes) {
    let piece: string;
    const k = i % 400;
    if (k === 0) piece = delta({ reasoning_content: 'Je réfléchis à la question posée. ' });
    else if (k === 1) piece = delta({ content: '\n<think>' });
    else if (k === 40) piece = delta({ content: '</think>\n' });
    else if (k === 200) piece = delta({ content: '\n```ts\nconst x = 1;\n```\n' });
    else piece = delta({ content: words[i % words.length]! });
    parts.push(piece);
    size += Buffer.byteLength(piece);
    i++;
  }
  parts.push(delta({ tool_calls: [{ index: 0, id: 'call_1', type: 'function', function: { name: 'read_file', arguments: '{"path":"a.ts"}' } }] }));
  parts.push(delta({}, 'tool_calls'));
  parts.push(sse({ choices: [], usage: { prompt_tokens: 10, completion_tokens: 10 } }));
  parts.push('data: [DONE]\n\n');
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

/** The baseline: decode the same chunks and split them into lines, nothing more. */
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

const MODEL: ModelSpec = { id: 'm', label: 'M', context: 131072, caps: { tools: true, vision: false, reasoning: true } };
const PROVIDER: ProviderSpec = { id: 'p', name: 'P', baseUrl: 'http://bench.invalid/v1', defaultLimits: {}, quirks: {}, models: [MODEL] };

async function pipeline(bytes: Uint8Array): Promise<number> {
  const ctx: ClientContext = {
    fetch: async () => new Response(bodyOf(bytes), { status: 200, headers: { 'content-type': 'text/event-stream' } }),
    tracker: new RateTracker({ storage: null }),
    log: () => {},
    keyValue: () => 'k',
  };
  const request: StreamRequest = { task: 'code', messages: [{ role: 'user', content: 'x' }], tools };
  let events = 0;
  for await (const _ of attempt(ctx, request, { providerId: 'p', modelId: 'm' }, PROVIDER, MODEL, 'k', request.messages, { text: '', toolCalls: false })) {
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

it('router overhead from stream() to the request leaving', async () => {
  const providers = BUILTIN_PROVIDERS as ProviderSpec[];
  const keyed = providers.filter((p) => !p.quirks.noAuth);
  const keys: ApiKeyEntry[] = Array.from({ length: 40 }, (_, i) => ({
    id: `key_${i}`,
    providerId: keyed[i % keyed.length]!.id,
    label: `Clé ${i + 1}`,
    hint: '••••',
    createdAt: 0,
  }));
  const tracker = new RateTracker({ storage: null });
  const answer = new TextEncoder().encode(delta({ content: 'ok' }) + delta({}, 'stop') + 'data: [DONE]\n\n');
  let leftAt = 0;
  const router = createRouter({
    providers: () => providers,
    isEnabled: () => true,
    policy: defaultPolicy,
    keys: () => keys,
    keyValue: (id) => `secret-${id}`,
    fallbackWhenPinned: () => true,
    tracker,
    log: () => {},
    fetch: async () => {
      leftAt = performance.now();
      return new Response(answer.slice(), { status: 200, headers: { 'content-type': 'text/event-stream' } });
    },
  });
  const messages: StreamRequest['messages'] = [
    { role: 'system', content: 'You are a coding agent. '.repeat(200) },
    ...Array.from({ length: 30 }, (_, i) => ({ role: i % 2 ? ('assistant' as const) : ('user' as const), content: 'Une étape de la conversation. '.repeat(20) })),
  ];
  const samples: number[] = [];
  for (let i = 0; i < 3000; i++) {
    // fresh limits every time, so every run takes the first candidate's best key
    tracker.resetAll();
    const start = performance.now();
    for await (const _ of router.stream({ task: 'code', messages, tools })) {
      // drain
    }
    if (i >= 200) samples.push((leftAt - start) * 1000);
  }
  samples.sort((a, b) => a - b);
  const at = (q: number) => samples[Math.min(samples.length - 1, Math.floor(q * samples.length))]!;
  console.log(`router overhead (${providers.length} providers, ${keys.length} keys, ${samples.length} streams):`);
  console.log(`  median ${at(0.5).toFixed(1)} µs, p90 ${at(0.9).toFixed(1)} µs, p99 ${at(0.99).toFixed(1)} µs, max ${at(1).toFixed(1)} µs`);
});

it('stream pipeline throughput', async () => {
  const bytes = recordedStream(50 * MB);
  const mb = bytes.length / MB;
  await pipeline(bytes.subarray(0, 0)).catch(() => {}); // warm the code paths
  const events = await pipeline(bytes);
  const lines = await bareLineSplit(bytes);
  const fullMs = await best(3, () => pipeline(bytes));
  const bareMs = await best(3, () => bareLineSplit(bytes));
  const full = mb / (fullMs / 1000);
  const bare = mb / (bareMs / 1000);
  console.log(`stream pipeline: ${mb.toFixed(1)} MB, ${lines} lines, ${events} StreamEvents`);
  console.log(`  full path (SSE, reasoning splitter, tool-call parser, events): ${full.toFixed(1)} MB/s`);
  console.log(`  bare line split of the same bytes:                           ${bare.toFixed(1)} MB/s`);
  console.log(`  ratio bare / full: ${(bare / full).toFixed(2)}×`);
});
