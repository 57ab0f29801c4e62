// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startFakeOllama, type FakeOllama } from '../../e2e/peers/ollama-server';
import type { ClientContext } from './chatClient';
import { ProviderError } from './errors';
import { createOllamaClient, nativeMessages, SERVER_DOWN, type OllamaClientOptions } from './ollamaClient';
import { deleteModel, listInstalled, pullModel, serverRoot, showModel } from './ollamaApi';
import { RateTracker } from './rateTracker';
import type { AttemptProgress, RouterEventInput, StreamEvent, StreamRequest, ToolFunction } from './streamTypes';
import type { ModelSpec, ProviderSpec } from './types';

let server: FakeOllama;
beforeAll(async () => {
  server = await startFakeOllama({ FAKE_OLLAMA_MODELS: 'tiny:1b,plain:1b,eyes:2b' });
});
afterAll(async () => {
  await server.close();
});

const readFile: ToolFunction = { type: 'function', function: { name: 'read_file', description: 'Read', parameters: {} } };
const TINY: ModelSpec = { id: 'tiny:1b', label: 'Tiny', context: 8192, caps: { tools: true, vision: false, reasoning: true } };
// Claims tools and thinking, but the server refuses both.
const PLAIN: ModelSpec = { id: 'plain:1b', label: 'Plain', context: 4096, caps: { tools: true, vision: false, reasoning: true } };

function provider(root = server.root): ProviderSpec {
  return { id: 'ollama', name: 'Ollama', baseUrl: `${root}/v1/`, defaultLimits: {}, quirks: { noAuth: true, ollamaNative: true }, models: [TINY] };
}

function context() {
  const log: RouterEventInput[] = [];
  const tracker = new RateTracker({ storage: null });
  const ctx: ClientContext = { fetch: (u, i) => fetch(u, i), tracker, log: (e) => void log.push(e), keyValue: () => null };
  return { ctx, log, tracker };
}

async function run(model: ModelSpec, request: Partial<StreamRequest> = {}, options: OllamaClientOptions = {}, prov = provider()) {
  const client = createOllamaClient(options);
  const env = context();
  const progress: AttemptProgress = { text: '', toolCalls: false };
  const req: StreamRequest = { task: 'code', messages: [{ role: 'system', content: 'Tu es utile.' }, { role: 'user', content: 'Bonjour' }], ...request };
  const events: StreamEvent[] = [];
  let error: unknown = null;
  try {
    for await (const e of client.attempt(env.ctx, req, { providerId: 'ollama', modelId: model.id }, prov, model, null, req.messages, progress)) events.push(e);
  } catch (e) {
    error = e;
  }
  const chats = server.log().filter((l) => l.startsWith('chat ')).map((l) => JSON.parse(l.slice(5)) as Record<string, unknown>);
  return { events, error, progress, chats, ...env };
}

const textOf = (events: StreamEvent[], type: 'text' | 'reasoning') => events.map((e) => (e.type === type ? e.delta : '')).join('');

describe('native chat against the local server', () => {
  it('turns the line stream into text, reasoning, usage and done', async () => {
    const before = server.log().length;
    const { events, error, log, progress } = await run(TINY);
    expect(error).toBeNull();
    expect(textOf(events, 'text')).toBe('Bonjour depuis le modèle local.');
    expect(textOf(events, 'reasoning')).toBe('Je réfléchis.');
    expect(progress.text).toBe('Bonjour depuis le modèle local.');
    expect(events.at(-2)).toMatchObject({ type: 'usage', completionTokens: 6 });
    expect(events.at(-1)).toMatchObject({ type: 'done', finishReason: 'stop' });
    expect(log).toHaveLength(1);
    expect(log[0]).toMatchObject({ kind: 'success', keyId: null, status: 200, tokensOut: 6 });
    const chat = JSON.parse(server.log().slice(before).find((l) => l.startsWith('chat '))!.slice(5)) as Record<string, unknown>;
    expect(chat).toMatchObject({ think: true, keep_alive: '30m', options: { num_ctx: 8192 } });
  });

  it('yields native tool calls with fresh ids and finishes with tool_calls', async () => {
    const { events, error, progress } = await run(TINY, { tools: [readFile], messages: [{ role: 'user', content: 'utilise un outil' }] });
    expect(error).toBeNull();
    const calls = events.filter((e) => e.type === 'tool_call');
    expect(calls).toHaveLength(1);
    expect(calls[0]).toMatchObject({ index: 0, name: 'read_file', argsDelta: '{"path":"notes.txt"}' });
    expect((calls[0] as { id: string }).id).toMatch(/^call_/);
    expect(progress.toolCalls).toBe(true);
    expect(events.at(-1)).toMatchObject({ type: 'done', finishReason: 'tool_calls' });
  });

  it('asks again without tools, then without thinking, when the model refuses them', async () => {
    const before = server.log().length;
    const { events, error } = await run(PLAIN, { tools: [readFile] }, {}, provider());
    expect(error).toBeNull();
    expect(textOf(events, 'text')).toBe('Bonjour depuis le modèle local.');
    const posts = server.log().slice(before).filter((l) => l.startsWith('POST /api/chat'));
    expect(posts).toHaveLength(3);
    const chats = server.log().slice(before).filter((l) => l.startsWith('chat ')).map((l) => JSON.parse(l.slice(5)) as Record<string, unknown>);
    expect(chats).toEqual([expect.objectContaining({ tools: 0, think: null })]);
  });

  it('reports a missing model with the download hint', async () => {
    const { error } = await run({ ...TINY, id: 'absent:7b' });
    expect(error).toBeInstanceOf(ProviderError);
    expect((error as ProviderError).reason).toBe('not_found');
    expect((error as ProviderError).message).toBe('Modèle « absent:7b » introuvable dans Ollama : téléchargez-le dans Paramètres → Modèles locaux.');
  });

  it('starts a stopped server once, then does not try again within a minute', async () => {
    const later = await startFakeOllama({ FAKE_OLLAMA_MODELS: 'tiny:1b' });
    const root = later.root;
    await later.close();
    let starts = 0;
    let revived: FakeOllama | null = null;
    let now = 1_000_000;
    const port = Number(root.split(':').at(-1));
    const client = createOllamaClient({
      start: async () => {
        starts++;
        revived = await startFakeOllama({ FAKE_OLLAMA_MODELS: 'tiny:1b', OLLAMA_HOST: `127.0.0.1:${port}` });
        return '0.0.0-fake';
      },
      sleep: async () => {},
      now: () => now,
    });
    const env = context();
    const progress: AttemptProgress = { text: '', toolCalls: false };
    const req: StreamRequest = { task: 'code', messages: [{ role: 'user', content: 'Bonjour' }] };
    const collect = async () => {
      const events: StreamEvent[] = [];
      try {
        for await (const e of client.attempt(env.ctx, req, { providerId: 'ollama', modelId: TINY.id }, provider(root), TINY, null, req.messages, progress)) events.push(e);
        return events;
      } catch (e) {
        return e;
      }
    };
    try {
      const first = await collect();
      expect(starts).toBe(1);
      expect(textOf(first as StreamEvent[], 'text')).toBe('Bonjour depuis le modèle local.');
      await revived!.close();
      now += 30_000;
      const second = await collect();
      expect(starts).toBe(1);
      expect(second).toBeInstanceOf(ProviderError);
      expect((second as ProviderError).message).toBe(SERVER_DOWN);
      expect((second as ProviderError).reason).toBe('network');
    } finally {
      await (revived as FakeOllama | null)?.close();
    }
  }, 60_000);
});

describe('context sizing', () => {
  it('grows to fit, never shrinks, and respects small models', () => {
    const client = createOllamaClient();
    const big = { id: 'big', context: 131072 };
    expect(client.context(big, 10_000, 8192)).toBe(16384);
    expect(client.context(big, 1000)).toBe(16384);
    expect(client.context({ id: 'small', context: 4096 }, 50_000)).toBe(4096);
    expect(client.context({ id: 'tiny', context: 1024 }, 10)).toBe(2048);
  });

  it('sends num_predict within [256, maxTokens]', async () => {
    const before = server.log().length;
    const long = 'mot '.repeat(40_000);
    await run({ ...TINY, context: 131072 }, { maxTokens: 8192, messages: [{ role: 'user', content: long }] });
    const chat = server.log().slice(before).find((l) => l.startsWith('chat '));
    const options = (JSON.parse(chat!.slice(5)) as { options: { num_ctx: number; num_predict: number } }).options;
    expect(options.num_predict).toBeGreaterThanOrEqual(256);
    expect(options.num_predict).toBeLessThanOrEqual(8192);
    expect(options.num_ctx).toBeGreaterThan(8192);
  });
});

describe('native messages', () => {
  const picture = { role: 'user' as const, content: [{ type: 'text' as const, text: 'Regarde' }, { type: 'image_url' as const, image_url: { url: 'data:image/png;base64,iVBORw0KGgo=' } }] };
  it('sends images to a vision model and a placeholder otherwise', () => {
    expect(nativeMessages([picture], { nativeTools: false, toolsRequested: false, vision: true })).toEqual([{ role: 'user', content: 'Regarde', images: ['iVBORw0KGgo='] }]);
    expect(nativeMessages([picture], { nativeTools: false, toolsRequested: false, vision: false })).toEqual([
      { role: 'user', content: 'Regarde\n[image non visible pour ce modèle]' },
    ]);
  });
  it('gives tool results the name of their call and parses arguments to objects', () => {
    const out = nativeMessages(
      [
        { role: 'assistant', content: null, tool_calls: [{ id: 'c1', type: 'function', function: { name: 'read_file', arguments: '{"path":"a"}' } }, { id: 'c2', type: 'function', function: { name: 'x', arguments: '[1]' } }] },
        { role: 'tool', tool_call_id: 'c1', content: 'contenu' },
      ],
      { nativeTools: true, toolsRequested: true, vision: false },
    );
    expect(out).toEqual([
      { role: 'assistant', content: '', tool_calls: [{ function: { name: 'read_file', arguments: { path: 'a' } } }, { function: { name: 'x', arguments: {} } }] },
      { role: 'tool', content: 'contenu', tool_name: 'read_file' },
    ]);
  });
});

describe('server API', () => {
  it('derives the server root from the provider address', () => {
    expect(serverRoot('http://127.0.0.1:11434/v1/')).toBe('http://127.0.0.1:11434');
    expect(serverRoot('http://127.0.0.1:11434//')).toBe('http://127.0.0.1:11434');
  });

  it('pulls with progress, resumes after a cancel, and deletes', async () => {
    const f = (u: string, i?: RequestInit) => fetch(u, i);
    const seen: number[] = [];
    for await (const line of pullModel(f, server.root, 'eyes:2b')) if (line.completed !== undefined) seen.push(line.completed);
    expect(seen.length).toBeGreaterThan(2);
    expect(seen).toEqual([...seen].sort((x, y) => x - y));
    expect(seen.at(-1)).toBe(6_000_000);
    expect((await listInstalled(f, server.root)).map((m) => m.name)).toContain('eyes:2b');
    await deleteModel(f, server.root, 'eyes:2b');
    expect((await listInstalled(f, server.root)).map((m) => m.name)).not.toContain('eyes:2b');
    await expect(deleteModel(f, server.root, 'eyes:2b')).rejects.toThrow("model 'eyes:2b' not found");

    const cut = new AbortController();
    const firstRun: number[] = [];
    await expect(
      (async () => {
        for await (const line of pullModel(f, server.root, 'eyes:2b', cut.signal)) {
          if (line.completed !== undefined) firstRun.push(line.completed);
          if (firstRun.length === 2) cut.abort();
        }
      })(),
    ).rejects.toThrow();
    const resumed: number[] = [];
    for await (const line of pullModel(f, server.root, 'eyes:2b')) if (line.completed !== undefined) resumed.push(line.completed);
    // The server keeps what it had: the next pull starts past the first run's bytes.
    expect(resumed[0]).toBeGreaterThan(firstRun[1]!);
    expect(resumed.at(-1)).toBe(6_000_000);
    expect((await showModel(f, server.root, 'eyes:2b')).capabilities).toContain('vision');
    await expect(pullModel(f, server.root, 'nothing:1b').next()).rejects.toThrow('pull model manifest: file does not exist');
  });
});
