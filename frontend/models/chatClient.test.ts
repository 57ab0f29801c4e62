// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import {
  chunk,
  errorBodies,
  errorReply,
  eventBytes,
  startOpenAIServer,
  textReply,
  usageChunk,
  type OpenAIServer,
  type ScriptedReply,
} from '../../e2e/peers/openai-server';
import { attempt, type ClientContext } from './chatClient';
import type { PlatformRequestInit } from '../platform/types';
import { ProviderError } from './errors';
import { RateTracker } from './rateTracker';
import type { AttemptProgress, RouterEventInput, StreamEvent, StreamRequest, ToolFunction } from './streamTypes';
import type { ModelSpec, ProviderSpec } from './types';

let server: OpenAIServer;
beforeAll(async () => {
  server = await startOpenAIServer();
});
afterAll(async () => {
  await server.close();
});
beforeEach(() => {
  server.requests.length = 0;
  server.setHandler(null);
});

const readFile: ToolFunction = { type: 'function', function: { name: 'read_file', description: 'Read', parameters: {} } };
const MODEL: ModelSpec = { id: 'test-model', label: 'Test', context: 32768, caps: { tools: true, vision: false, reasoning: true } };

function provider(over: Partial<ProviderSpec> = {}): ProviderSpec {
  return {
    id: 'scripted',
    name: 'Scripted',
    baseUrl: `${server.baseUrl}/`,
    defaultLimits: {},
    headers: { 'X-Title': 'Skerrow' },
    quirks: { streamUsage: true },
    models: [MODEL],
    ...over,
  };
}

function context(fetchFn: ClientContext['fetch'] = (u, i) => fetch(u, i)) {
  const log: RouterEventInput[] = [];
  const tracker = new RateTracker({ storage: null });
  const ctx: ClientContext = { fetch: fetchFn, tracker, log: (e) => void log.push(e), keyValue: (id) => (id === 'k1' ? 'sk-secret' : null) };
  return { ctx, log, tracker };
}

async function run(
  reply: ScriptedReply | null,
  request: Partial<StreamRequest> = {},
  env = context(),
  prov = provider(),
): Promise<{ events: StreamEvent[]; error: unknown; progress: AttemptProgress } & ReturnType<typeof context>> {
  if (reply) server.enqueue(reply);
  const progress: AttemptProgress = { text: '', toolCalls: false };
  const req: StreamRequest = { task: 'code', messages: [{ role: 'user', content: 'Bonjour' }], ...request };
  const events: StreamEvent[] = [];
  let error: unknown = null;
  try {
    for await (const e of attempt(env.ctx, req, { providerId: 'scripted', modelId: MODEL.id }, prov, MODEL, 'k1', req.messages, progress)) {
      events.push(e);
    }
  } catch (e) {
    error = e;
  }
  return { events, error, progress, ...env };
}

const textOf = (events: StreamEvent[], type: 'text' | 'reasoning') =>
  events.map((e) => (e.type === type ? e.delta : '')).join('');

describe('attempt against an OpenAI-compatible server', () => {
  it('marks the key header and the provider headers as secret for the host', async () => {
    const seen: PlatformRequestInit[] = [];
    const env = context((u, i) => {
      seen.push(i ?? {});
      return fetch(u, i);
    });
    const { error } = await run({ events: [chunk({ content: 'ok' }, 'stop')] }, {}, env, provider({ headers: { 'api-key': 'x' } }));
    expect(error).toBeNull();
    expect(seen[0]!.secretHeaders).toEqual(['Authorization', 'api-key']);
  });

  it('streams text and reasoning from fields and think tags, then usage and done, and logs the success', async () => {
    const reply: ScriptedReply = {
      events: [
        chunk({ role: 'assistant', reasoning_content: 'Je pense' }),
        chunk({ reasoning: ' encore' }),
        chunk({ content: '<think>caché' }),
        chunk({ content: '</think>\nRéponse ' }),
        chunk({ content: 'finale 🎉' }),
        chunk({}, 'stop'),
        usageChunk(42, 7),
      ],
      done: false,
      chunkBytes: 13,
    };
    const { events, error, progress, log, tracker } = await run(reply);
    expect(error).toBeNull();
    expect(textOf(events, 'reasoning')).toBe('Je pense encorecaché');
    expect(textOf(events, 'text')).toBe('Réponse finale 🎉');
    expect(events.slice(-2)).toEqual([
      { type: 'usage', promptTokens: 42, completionTokens: 7 },
      { type: 'done', finishReason: 'stop', target: { providerId: 'scripted', modelId: 'test-model' } },
    ]);
    expect(progress.text).toBe('Réponse finale 🎉');
    expect(log).toHaveLength(1);
    expect(log[0]).toMatchObject({ kind: 'success', status: 200, keyId: 'k1', tokensIn: 42, tokensOut: 7, task: 'code' });
    expect(log[0]!.latencyMs).toBeGreaterThanOrEqual(0);
    expect(log[0]!.ttftMs).toBeGreaterThanOrEqual(0);
    expect(tracker.health('k1', 'scripted', 'test-model', { rpm: 10, tpm: 1000 })).toMatchObject({
      rpm: { used: 1 },
      tpm: { used: 49 },
    });
    const sent = server.requests[0]!;
    expect(sent.path).toBe('/chat/completions');
    expect(sent.headers.authorization).toBe('Bearer sk-secret');
    expect(sent.headers.accept).toBe('text/event-stream');
    expect(sent.headers['x-title']).toBe('Skerrow');
    expect(sent.body).toMatchObject({ model: 'test-model', stream: true, stream_options: { include_usage: true } });
  });

  it('numbers tool calls without index by their ids and sends id-less pieces to the latest call', async () => {
    const reply: ScriptedReply = {
      events: [
        chunk({ tool_calls: [{ id: 'call_1', type: 'function', function: { name: 'read_file', arguments: '' } }] }),
        chunk({ tool_calls: [{ function: { arguments: '{"path":' } }] }),
        chunk({ tool_calls: [{ id: 'call_2', function: { name: 'read_file', arguments: '{"pa' } }] }),
        chunk({ tool_calls: [{ function: { arguments: 'th":"b"}' } }] }),
        chunk({}, 'tool_calls'),
      ],
    };
    const { events, progress } = await run(reply, { tools: [readFile] });
    const calls = events.filter((e) => e.type === 'tool_call');
    expect(calls).toEqual([
      { type: 'tool_call', index: 0, id: 'call_1', name: 'read_file', argsDelta: '' },
      { type: 'tool_call', index: 0, argsDelta: '{"path":' },
      { type: 'tool_call', index: 1, id: 'call_2', name: 'read_file', argsDelta: '{"pa' },
      { type: 'tool_call', index: 1, argsDelta: 'th":"b"}' },
    ]);
    expect(progress.toolCalls).toBe(true);
    expect(events.at(-1)).toMatchObject({ type: 'done', finishReason: 'tool_calls' });
    expect(server.requests[0]!.body).toMatchObject({ tools: [readFile], tool_choice: 'auto' });
  });

  it('turns a fenced JSON call written as text into a tool call', async () => {
    const text = 'Je lis.\n```json\n{"name":"read_file","arguments":{"path":"a.ts"}}\n```';
    const { events } = await run(textReply(text, { size: 5 }), { tools: [readFile] });
    expect(textOf(events, 'text')).toBe('Je lis.\n');
    const call = events.find((e) => e.type === 'tool_call');
    expect(call).toMatchObject({ index: 0, name: 'read_file', argsDelta: '{"path":"a.ts"}' });
    expect((call as { id: string }).id).toMatch(/^call_/);
    expect(events.at(-1)).toMatchObject({ type: 'done', finishReason: 'tool_calls' });
  });

  it('estimates tokens when the provider reports none or zero', async () => {
    const { events } = await run(textReply('x'.repeat(37), { usage: [0, 0] }));
    expect(events.find((e) => e.type === 'usage')).toEqual({ type: 'usage', promptTokens: 4 + 2, completionTokens: 10 });
  });

  it.each<[string, ScriptedReply, Partial<ProviderError>]>([
    [
      '429 with retry-after and rate headers',
      errorReply(429, errorBodies.openai('Rate limit reached for requests'), {
        'retry-after': '20',
        'x-ratelimit-remaining-requests': '0',
        'x-ratelimit-reset-requests': '30s',
      }),
      { reason: 'rate_limit', status: 429, retryAfterMs: 20_000 },
    ],
    ['429 quota, Gemini shape', errorReply(429, errorBodies.gemini('You exceeded your current quota'), { 'retry-after': '5' }), { reason: 'quota', retryAfterMs: 5000 }],
    ['401 keeps no delay', errorReply(401, errorBodies.plainError('Invalid API Key'), { 'retry-after': '5' }), { reason: 'auth', retryAfterMs: null, message: 'HTTP 401 · Invalid API Key' }],
    ['403', errorReply(403, errorBodies.topMessage('Forbidden')), { reason: 'auth', message: 'HTTP 403 · Forbidden' }],
    ['404', errorReply(404, errorBodies.openai('The model `x` does not exist')), { reason: 'not_found' }],
    ['413', errorReply(413, 'Request Entity Too Large'), { reason: 'unsupported' }],
    ['400 context', errorReply(400, errorBodies.openai("This model's maximum context length is 8192 tokens")), { reason: 'unsupported' }],
    ['503 HTML page', errorReply(503, errorBodies.html('Service Unavailable'), { 'retry-after': '3' }), { reason: 'server', retryAfterMs: 3000 }],
    [
      'error object inside the stream',
      { events: [chunk({ content: 'a' }), { error: { code: 429, message: 'Rate limit exceeded' } }] },
      { reason: 'rate_limit', status: 429, message: 'HTTP 429 · Rate limit exceeded' },
    ],
    ['error object with a text code', { events: [{ error: { code: 'overloaded', message: 'busy' } }] }, { reason: 'server', status: 500, message: 'busy' }],
    [
      'error object with a null code',
      { events: [chunk({ content: 'a' }), { error: { code: null, message: 'Provider returned error' } }] },
      { reason: 'server', status: 500, message: 'Provider returned error' },
    ],
    ['error object with a numeric text code', { events: [{ error: { code: '429', message: 'slow down' } }] }, { reason: 'rate_limit', status: 429, message: 'HTTP 429 · slow down' }],
    ['stream ended without end', { events: [chunk({ content: 'début de réponse' })], done: false }, { reason: 'network', message: 'Réponse interrompue avant la fin' }],
    ['nothing visible', { events: [chunk({ role: 'assistant' }), chunk({}, 'stop')] }, { reason: 'server', message: 'Réponse vide du fournisseur' }],
  ])('%s', async (_name, reply, expected) => {
    const { error, log, tracker, progress } = await run(reply);
    expect(error).toBeInstanceOf(ProviderError);
    expect(error).toMatchObject(expected);
    expect(log).toEqual([]);
    // the request counts even though it failed
    expect(tracker.health('k1', 'scripted', 'test-model', {}).rpm.used).toBe(1);
    if (expected.message === 'Réponse interrompue avant la fin') expect(progress.text).toBe('début de réponse');
  });

  it('masks the key and key-looking tokens that an error echoes, in the status error and in the stream', async () => {
    const echoed = 'Incorrect API key provided: sk-secret. Authorization: Bearer sk-secret; also gsk_0123456789abcdef';
    for (const reply of [errorReply(401, errorBodies.openai(echoed)), { events: [{ error: { code: 401, message: echoed } }] }]) {
      const { error } = await run(reply);
      expect(error).toMatchObject({ reason: 'auth', message: 'HTTP 401 · Incorrect API key provided: ••••. Authorization: Bearer ••••; also ••••' });
    }
  });

  it('counts the estimate of a failed attempt only once the provider has taken the request', async () => {
    const refused = await run(errorReply(429, errorBodies.openai('Rate limit reached')));
    expect(refused.tracker.health('k1', 'scripted', 'test-model', {}).tpm.used).toBe(0);
    const unreachable = await run(null, {}, context(), provider({ baseUrl: 'http://127.0.0.1:9/v1' }));
    expect(unreachable.tracker.health('k1', 'scripted', 'test-model', {}).tpm.used).toBe(0);
    // cut after 37 characters: the prompt (4 + 2) and the 10 tokens that came back
    const cut = await run({ events: [chunk({ content: 'y'.repeat(37) })], done: false });
    expect(cut.error).toMatchObject({ reason: 'network' });
    expect(cut.tracker.health('k1', 'scripted', 'test-model', {}).tpm.used).toBe(16);
  });

  it('feeds the rate headers of a failed answer to the tracker', async () => {
    const { tracker } = await run(
      errorReply(429, errorBodies.openai('Rate limit reached'), { 'x-ratelimit-remaining-requests': '0', 'x-ratelimit-reset-requests': '30s' }),
    );
    expect(tracker.activeCooldown('k1', 'test-model')?.reason).toBe('Quota de requêtes épuisé');
    expect(tracker.health('k1', 'scripted', 'test-model', {}).remote).toMatchObject({ remainingRequests: 0 });
  });

  it('fails with a network error when nobody listens, and when the connection drops mid-stream', async () => {
    const down = await run(null, {}, context(), provider({ baseUrl: 'http://127.0.0.1:9/v1' }));
    expect(down.error).toMatchObject({ reason: 'network' });
    expect((down.error as Error).message).toMatch(/^Réseau : /);

    const cut = await run({ ...textReply('Une réponse qui sera coupée en plein milieu', { size: 4 }), dropAfterBytes: 400 });
    expect(cut.error).toBeTruthy();
    expect(cut.progress.text.length).toBeGreaterThan(0);
  });

  it('ends at once with the abort error when aborted mid-stream, leaving nothing running', async () => {
    const controller = new AbortController();
    server.enqueue({ endless: true, delayMs: 2 });
    const events: StreamEvent[] = [];
    const env = context();
    const gen = attempt(env.ctx, { task: 'code', messages: [], signal: controller.signal }, { providerId: 'scripted', modelId: MODEL.id }, provider(), MODEL, 'k1', [{ role: 'user', content: 'x' }], { text: '', toolCalls: false });
    await expect(
      (async () => {
        for await (const e of gen) {
          events.push(e);
          if (events.length === 5) controller.abort();
        }
      })(),
    ).rejects.toMatchObject({ name: 'AbortError' });
    expect(events).toHaveLength(5);
    expect(await server.idle()).toBe(true);
  });

  const cut = textReply('début puis plus rien', { size: 6 });
  // the limit that is short is the only one that can run out
  it.each<[string, ScriptedReply, { firstByteMs: number; idleMs: number }, string]>([
    ['before the status line', { stallBeforeStatus: true }, { firstByteMs: 40, idleMs: 10_000 }, ''],
    ['after the headers', { stallAfterBytes: 0 }, { firstByteMs: 40, idleMs: 10_000 }, ''],
    ['mid-answer', { ...cut, stallAfterBytes: eventBytes(cut, 2) }, { firstByteMs: 10_000, idleMs: 40 }, 'début '],
  ])('fails as a network error when the provider stalls %s, closing the connection', async (_name, reply, limits, streamed) => {
    const env = context();
    env.ctx.inactivity = () => limits;
    // answered by a handler: a request given up before it reached the server leaves no reply queued
    server.setHandler(() => reply);
    const r = await run(null, {}, env);
    expect(r.error).toBeInstanceOf(ProviderError);
    expect(r.error).toMatchObject({ reason: 'network', status: 0, message: 'Réseau : aucune donnée du fournisseur depuis 0 s' });
    expect(r.progress.text).toBe(streamed);
    expect(await server.idle()).toBe(true);
  });

  it('ends with the abort error when aborted while waiting for a slow first byte', async () => {
    const controller = new AbortController();
    // Aborted once the server has the request, while its answer is held back.
    server.setHandler(() => {
      controller.abort();
      return { ...textReply('tard'), firstByteDelayMs: 400 };
    });
    const r = await run(null, { signal: controller.signal });
    expect(r.error).toMatchObject({ name: 'AbortError' });
    expect(await server.idle()).toBe(true);
  });
});

describe('attempt over every chunking', () => {
  // A recorded stream with every kind of delta; multi-byte characters and tags cross chunk edges.
  const recorded = [
    chunk({ role: 'assistant', content: '' }),
    chunk({ reasoning_content: 'Réflexion… ' }),
    chunk({ content: '<thi' }),
    chunk({ content: 'nk>pensée 🤔</th' }),
    chunk({ content: 'ink>\nVoici ' }),
    chunk({ content: 'la réponse ✓\n```json\n{"name":"ignored"}\n```\n' }),
    chunk({ tool_calls: [{ index: 0, id: 'call_a', type: 'function', function: { name: 'read_file', arguments: '{"pa' } }] }),
    chunk({ tool_calls: [{ index: 0, function: { arguments: 'th":"é.ts"}' } }] }),
    chunk({}, 'tool_calls'),
    usageChunk(100, 20),
  ]
    .map((e) => `data: ${JSON.stringify(e)}\n\n`)
    .join(': comment\n') + 'data: [DONE]\n\n';
  const bytes = new TextEncoder().encode(recorded);

  async function eventsFor(cuts: number[]): Promise<StreamEvent[]> {
    const fetchFn = async () => {
      const parts: Uint8Array[] = [];
      let start = 0;
      for (const c of cuts) {
        parts.push(bytes.slice(start, c));
        start = c;
      }
      parts.push(bytes.slice(start));
      let i = 0;
      const body = new ReadableStream<Uint8Array>({
        pull(controller) {
          if (i < parts.length) controller.enqueue(parts[i++]!);
          else controller.close();
        },
      });
      return new Response(body, { status: 200, headers: { 'content-type': 'text/event-stream' } });
    };
    const r = await run(null, { tools: [readFile] }, context(fetchFn));
    expect(r.error).toBeNull();
    return r.events.map((e) => (e.type === 'tool_call' && e.id?.startsWith('call_') && e.id !== 'call_a' ? { ...e, id: 'call_*' } : e));
  }

  it('gives the same StreamEvents for every byte boundary', async () => {
    const whole = await eventsFor([]);
    expect(textOf(whole, 'text')).toBe('Voici la réponse ✓\n```json\n{"name":"ignored"}\n```\n');
    expect(textOf(whole, 'reasoning')).toBe('Réflexion… pensée 🤔');
    for (let i = 1; i < bytes.length; i++) {
      expect(await eventsFor([i]), `cut at byte ${i}`).toEqual(whole);
    }
    const every = Array.from({ length: bytes.length - 1 }, (_, i) => i + 1);
    expect(await eventsFor(every)).toEqual(whole);
  }, 30_000);

  it('gives the same StreamEvents through the real server cut in small pieces', async () => {
    const whole = await eventsFor([]);
    for (const cut of [1, 3, 64]) {
      server.enqueue({ body: recorded, contentType: 'text/event-stream', chunkBytes: cut });
      const r = await run(null, { tools: [readFile] });
      expect(r.error).toBeNull();
      expect(r.events).toEqual(whole);
    }
  });
});
