// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import {
  chunk,
  errorBodies,
  errorReply,
  startOpenAIServer,
  textReply,
  eventBytes,
  type OpenAIServer,
  type RecordedRequest,
} from '../../e2e/peers/openai-server';
import { abortError } from '../platform/utils';
import { NoRouteError } from './errors';
import { estimateMessageTokens } from './messages';
import { createLocalServer } from './localServer';
import { RateTracker, keySlot, slotOf } from './rateTracker';
import { CONTINUE_NOTE, NOTHING_AVAILABLE, PINNED_UNAVAILABLE, createRouter, inactivityLimits, MAX_WAIT_MS, type RouterConfig } from './router';
import { createRouterLog } from './routerLog';
import { requestOutcomes } from './routerOutcomes';
import { memoryBackend } from '../stores/persist';
import type { ChatMessage, RouterEvent, StreamEvent, StreamRequest, ToolFunction } from './streamTypes';
import type { ApiKeyEntry, Limits, ModelSpec, Policy, ProviderSpec, RouteTarget } from './types';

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

const T0 = Date.UTC(2026, 11, 13, 10, 0, 0);
const tools: ToolFunction[] = [{ type: 'function', function: { name: 'read_file', description: 'Read', parameters: {} } }];

const m = (id: string, caps: string, context = 32768, limits?: Limits): ModelSpec => ({
  id,
  label: id,
  context,
  caps: { tools: caps.includes('T'), vision: caps.includes('V'), reasoning: caps.includes('R') },
  ...(limits ? { limits } : {}),
});

interface World {
  providers: ProviderSpec[];
  keys: ApiKeyEntry[];
  secrets: Map<string, string>;
  policy: Policy;
  enabled: Set<string>;
  fallbackWhenPinned: boolean;
}

function provider(id: string, models: ModelSpec[], limits: Limits = {}, quirks: ProviderSpec['quirks'] = {}): ProviderSpec {
  return { id, name: id.toUpperCase(), baseUrl: server.baseUrl, defaultLimits: limits, quirks, models };
}

function key(id: string, providerId: string, disabled = false): ApiKeyEntry {
  return { id, providerId, label: id, hint: '••••', createdAt: 0, ...(disabled ? { disabled } : {}) };
}

const t = (providerId: string, modelId: string): RouteTarget => ({ providerId, modelId });

function world(over: Partial<World> = {}): World {
  const providers = over.providers ?? [
    provider('alpha', [m('a-code', 'T'), m('a-vision', 'TV'), m('a-small', 'T', 4096)], { rpm: 10 }),
    provider('beta', [m('b-reason', 'R'), m('b-code', 'T')]),
    provider('local', [m('l-model', 'T')], {}, { noAuth: true }),
  ];
  const keys = over.keys ?? [key('k1', 'alpha'), key('k2', 'alpha'), key('k3', 'beta')];
  return {
    providers,
    keys,
    secrets: over.secrets ?? new Map(keys.map((k) => [k.id, `secret-${k.id}`])),
    policy: over.policy ?? {
      code: [t('alpha', 'a-code'), t('beta', 'b-code')],
      reasoning: [t('beta', 'b-reason'), t('alpha', 'a-code')],
      fast: [t('local', 'l-model')],
      vision: [t('alpha', 'a-vision')],
      long: [],
    },
    enabled: over.enabled ?? new Set(providers.map((p) => p.id)),
    fallbackWhenPinned: over.fallbackWhenPinned ?? true,
  };
}

function harness(
  w: World = world(),
  options: {
    realSleep?: boolean;
    frozenClock?: boolean;
    localAttempt?: RouterConfig['localAttempt'];
    inactivity?: RouterConfig['inactivity'];
    localServer?: RouterConfig['localServer'];
  } = {},
) {
  const clock = { now: T0 };
  const tracker = new RateTracker({ now: () => clock.now, storage: null });
  const log = createRouterLog({ backend: memoryBackend(), now: () => clock.now });
  const sleeps: number[] = [];
  const sent: { at: number; keyId: string | null; model: string; maxTokens?: number; known: RouterEvent[] }[] = [];
  const config: RouterConfig = {
    providers: () => w.providers,
    isEnabled: (id) => w.enabled.has(id),
    policy: () => w.policy,
    keys: () => w.keys,
    keyValue: (id) => w.secrets.get(id),
    fallbackWhenPinned: () => w.fallbackWhenPinned,
    tracker,
    log: (e) => void log.getState().push(e),
    fetch: (url, init) => {
      const auth = new Headers(init?.headers).get('authorization');
      const body = JSON.parse(String(init?.body)) as { model: string; max_tokens?: number };
      const known = log.getState().events.filter((e) => e.kind === 'success');
      sent.push({ at: clock.now, keyId: auth ? auth.replace('Bearer secret-', '') : null, model: body.model, maxTokens: body.max_tokens, known });
      return fetch(url, init);
    },
    ...(options.localAttempt ? { localAttempt: options.localAttempt } : {}),
    ...(options.inactivity ? { inactivity: options.inactivity } : {}),
    ...(options.localServer ? { localServer: options.localServer } : {}),
    ...(options.realSleep
      ? {}
      : {
          sleep: async (ms: number, signal?: AbortSignal) => {
            if (signal?.aborted) throw abortError();
            sleeps.push(ms);
            if (!options.frozenClock) clock.now += ms;
            await Promise.resolve();
          },
        }),
  };
  const router = createRouter(config);
  const events = () => log.getState().events.slice().reverse();
  return { router, tracker, clock, sleeps, sent, log, events, world: w };
}

async function collect(gen: AsyncIterable<StreamEvent>): Promise<{ events: StreamEvent[]; error: unknown }> {
  const events: StreamEvent[] = [];
  try {
    for await (const e of gen) events.push(e);
    return { events, error: null };
  } catch (error) {
    return { events, error };
  }
}

const ask = (over: Partial<StreamRequest> = {}): StreamRequest => ({
  task: 'code',
  messages: [
    { role: 'system', content: 'System prompt' },
    { role: 'user', content: 'Bonjour' },
  ],
  ...over,
});

const textOf = (events: StreamEvent[]) => events.map((e) => (e.type === 'text' ? e.delta : '')).join('');
const kinds = (events: StreamEvent[]) => events.map((e) => e.type).filter((k) => k !== 'text' && k !== 'reasoning');

describe('candidates', () => {
  it('orders the task chain, then other chains, once each, dropping disabled providers and providers without keys', () => {
    const w = world();
    const { router } = harness(w);
    expect(router.candidates(ask({ task: 'reasoning' }))).toEqual([
      t('beta', 'b-reason'),
      t('alpha', 'a-code'),
      t('beta', 'b-code'),
      t('local', 'l-model'),
      t('alpha', 'a-vision'),
    ]);
    w.enabled.delete('beta');
    w.secrets.delete('k1');
    w.secrets.delete('k2');
    expect(router.candidates(ask())).toEqual([t('local', 'l-model')]);
    w.keys = [key('k3', 'beta'), key('k1', 'alpha', true)];
    w.secrets.set('k1', 'x');
    expect(router.isAvailable(t('alpha', 'a-code'))).toBe(false);
    expect(router.isAvailable(t('local', 'l-model'))).toBe(true);
  });

  it('puts models that lack tools after the others when tools are needed', () => {
    const { router } = harness();
    expect(router.candidates(ask({ task: 'reasoning', tools }))[0]).toEqual(t('alpha', 'a-code'));
  });

  it('routes an image to vision models first, even past a pinned model without vision', () => {
    const { router } = harness();
    const messages: ChatMessage[] = [{ role: 'user', content: [{ type: 'text', text: 'vois' }, { type: 'image_url', image_url: { url: 'data:' } }] }];
    const list = router.candidates(ask({ messages, pinned: t('beta', 'b-code') }));
    expect(list[0]).toEqual(t('alpha', 'a-vision'));
    expect(list.findIndex((x) => x.modelId === 'b-code')).toBeGreaterThan(0);
    expect(router.candidates(ask({ pinned: t('beta', 'b-code') }))[0]).toEqual(t('beta', 'b-code'));
  });

  it('keeps only the pinned model when fallback is off, and fails at once when it is unavailable', async () => {
    const w = world({ fallbackWhenPinned: false });
    const { router } = harness(w);
    expect(router.candidates(ask({ pinned: t('beta', 'b-code') }))).toEqual([t('beta', 'b-code')]);
    w.secrets.delete('k3');
    const r = await collect(router.stream(ask({ pinned: t('beta', 'b-code') })));
    expect(r.error).toBeInstanceOf(NoRouteError);
    expect(r.error).toMatchObject({ message: PINNED_UNAVAILABLE, attempts: [] });
    expect(server.requests).toHaveLength(0);
  });

  it('fails without attempts when nothing is configured', async () => {
    const { router } = harness(world({ keys: [], providers: [provider('alpha', [m('a-code', 'T')])] }));
    const r = await collect(router.stream(ask()));
    expect(r.error).toMatchObject({ name: 'RouterError', message: NOTHING_AVAILABLE, attempts: [] });
  });
});

describe('stream', () => {
  it('streams the first candidate and logs its success', async () => {
    const h = harness();
    server.enqueue(textReply('Salut !', { usage: [30, 3] }));
    const r = await collect(h.router.stream(ask()));
    expect(r.error).toBeNull();
    expect(r.events[0]).toEqual({ type: 'attempt', target: t('alpha', 'a-code'), keyId: 'k1', attempt: 1 });
    expect(textOf(r.events)).toBe('Salut !');
    expect(r.events.at(-1)).toEqual({ type: 'done', finishReason: 'stop', target: t('alpha', 'a-code') });
    expect(h.events()).toMatchObject([{ kind: 'success', target: t('alpha', 'a-code'), keyId: 'k1', status: 200, tokensIn: 30, tokensOut: 3 }]);
  });

  it('complete joins and trims the text and names the target', async () => {
    const h = harness();
    server.enqueue(textReply('  Un titre court \n'));
    expect(await h.router.complete(ask({ task: 'fast' }))).toEqual({ text: 'Un titre court', target: t('local', 'l-model') });
    expect(server.requests[0]!.headers.authorization).toBeUndefined();
  });

  it('skips a model whose window is too small and announces the next attempt as unsupported', async () => {
    const w = world();
    w.policy.code = [t('alpha', 'a-small'), t('beta', 'b-code')];
    const h = harness(w);
    server.enqueue(textReply('ok'));
    const big = 'x'.repeat(4096 * 3.7);
    const r = await collect(h.router.stream(ask({ messages: [{ role: 'user', content: big }] })));
    expect(r.error).toBeNull();
    expect(r.events[0]).toEqual({
      type: 'fallback',
      from: t('alpha', 'a-small'),
      to: t('beta', 'b-code'),
      reason: 'unsupported',
      detail: 'contexte trop long (≈5.1k tokens pour une fenêtre de 4.1k)',
    });
    expect(r.events[1]).toMatchObject({ type: 'attempt', target: t('beta', 'b-code'), attempt: 1 });
    expect(h.events()[0]).toMatchObject({
      kind: 'error',
      target: t('alpha', 'a-small'),
      reason: 'unsupported',
      message: 'contexte trop long (≈5.1k tokens pour une fenêtre de 4.1k)',
    });
    expect(h.events()[0]!.status).toBeUndefined();
  });

  it('skips a model whose tokens-per-minute limit is below the request, even in an empty minute', async () => {
    const w = world();
    w.providers[0] = provider('alpha', w.providers[0]!.models, { rpm: 10, tpm: 6000 });
    const h = harness(w);
    server.enqueue(textReply('beta'));
    const messages: ChatMessage[] = [{ role: 'user', content: 'x'.repeat(7000 * 3.7) }];
    const r = await collect(h.router.stream(ask({ messages })));
    expect(r.error).toBeNull();
    // even with the least output worth asking for (512), the prompt alone leaves no room
    const detail = 'contexte trop long pour la limite de 6000 tokens/min (≈7.5k tokens)';
    expect(r.events[0]).toEqual({ type: 'fallback', from: t('alpha', 'a-code'), to: t('beta', 'b-code'), reason: 'unsupported', detail });
    expect(server.requests.map((q) => q.body!.model)).toEqual(['b-code']);
    expect(h.events()[0]).toMatchObject({ kind: 'error', target: t('alpha', 'a-code'), keyId: null, reason: 'unsupported', message: detail });

    // with nothing else to try, the stream says why
    w.policy = { code: [t('alpha', 'a-code')], reasoning: [], fast: [], vision: [], long: [] };
    w.enabled = new Set(['alpha']);
    const alone = await collect(h.router.stream(ask({ messages })));
    expect(alone.error).toBeInstanceOf(NoRouteError);
    expect((alone.error as Error).message).toContain(`alpha/a-code : ${detail}`);
    expect(server.requests).toHaveLength(1);
  });

  it('asks for a shorter answer where the minute leaves less room than the output allowance, and waits for the minute with the next', async () => {
    // two 2,400-token prompts under a 3,000 tokens/min key: the allowance (up to 2,048) must not keep them from being sent
    const w = world({
      providers: [provider('alpha', [m('a-code', 'T')], { tpm: 3000 })],
      keys: [key('k1', 'alpha')],
      policy: { code: [t('alpha', 'a-code')], reasoning: [], fast: [], vision: [], long: [] },
    });
    const h = harness(w);
    server.setHandler(() => textReply('fini', { usage: [2404, 100] }));
    const messages: ChatMessage[] = [{ role: 'user', content: 'x'.repeat(2400 * 3.7) }];
    const prompt = estimateMessageTokens(messages);
    const first = await collect(h.router.stream(ask({ messages, maxTokens: 8192 })));
    expect(first.error).toBeNull();
    expect(h.sent.map((s) => s.maxTokens)).toEqual([3000 - prompt]);
    h.clock.now += 20_000;
    const second = await collect(h.router.stream(ask({ messages, maxTokens: 8192 })));
    expect(second.error).toBeNull();
    // the minute's tokens (2,504) leave no useful room: the router waits for them to age out
    expect(second.events.find((e) => e.type === 'waiting')).toMatchObject({ ms: 40_050 });
    expect(h.sent.map((s) => s.maxTokens)).toEqual([3000 - prompt, 3000 - prompt]);
    expect(h.sent[1]!.at - h.sent[0]!.at).toBe(20_000 + 40_050 + 100);
  });

  it('counts the tokens of a request in flight against the limit of a concurrent one', async () => {
    const w = world({
      providers: [provider('alpha', [m('a-code', 'T')], { tpm: 12_000 })],
      keys: [key('k1', 'alpha')],
      policy: { code: [t('alpha', 'a-code')], reasoning: [], fast: [], vision: [], long: [] },
    });
    const h = harness(w);
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    let n = 0;
    server.setHandler(async () => {
      if (n++ === 0) await gate;
      return textReply('fini', { usage: [7004, 10] });
    });
    const messages: ChatMessage[] = [{ role: 'user', content: 'x'.repeat(7000 * 3.7) }];
    const first = h.router.stream(ask({ messages }))[Symbol.asyncIterator]();
    try {
      expect((await first.next()).value).toMatchObject({ type: 'attempt', keyId: 'k1' });
      // the first request (≈8k tokens) is on its way: a second one of the same size must not go out
      const second = await collect(h.router.stream(ask({ messages })));
      expect(second.error).toBeInstanceOf(NoRouteError);
      expect((second.error as Error).message).toContain('Limite 12000 tokens/min');
      expect(h.sent).toHaveLength(1);
    } finally {
      release();
    }
    const rest = await collect({ [Symbol.asyncIterator]: () => first });
    expect(rest.error).toBeNull();
    expect(h.tracker.health('k1', 'alpha', 'a-code', { tpm: 12_000 }).tpm).toEqual({ used: 7014, limit: 12_000 });
  });

  it('uses the key with more headroom, then waits for the shorter of two per-minute waits', async () => {
    const w = world({ policy: { code: [t('alpha', 'a-code')], reasoning: [], fast: [], vision: [], long: [] } });
    const h = harness(w);
    for (let i = 0; i < 4; i++) h.tracker.recordRequest('k1', 'a-code');
    server.enqueue(textReply('un'));
    const first = await collect(h.router.stream(ask()));
    expect(first.events[0]).toMatchObject({ type: 'attempt', keyId: 'k2' });

    // both keys full: k1 sent 10 at T0, k2 sent 10 at T0 + 5 s
    h.tracker.resetAll();
    for (let i = 0; i < 10; i++) h.tracker.recordRequest('k1', 'a-code');
    h.clock.now += 5000;
    for (let i = 0; i < 10; i++) h.tracker.recordRequest('k2', 'a-code');
    h.clock.now += 15_000;
    server.enqueue(textReply('deux'));
    const r = await collect(h.router.stream(ask()));
    expect(r.error).toBeNull();
    expect(r.events[0]).toEqual({ type: 'waiting', ms: 40_050, detail: 'ALPHA · Limite 10 req/min' });
    expect(h.sleeps).toEqual([40_150]);
    expect(r.events[1]).toMatchObject({ type: 'attempt', keyId: 'k1', attempt: 1 });
    expect(h.events().filter((e) => e.kind === 'wait')).toMatchObject([
      { kind: 'wait', target: t('alpha', 'a-code'), keyId: null, latencyMs: 40_050, message: 'ALPHA · Limite 10 req/min' },
    ]);
  });

  it('does not wait longer than 45 s: the stream fails with the paused message', async () => {
    const w = world({ policy: { code: [t('alpha', 'a-code')], reasoning: [], fast: [], vision: [], long: [] } });
    const h = harness(w);
    h.tracker.setCooldown(slotOf('k1', 'a-code'), 50_000, 'Limite 10 req/min');
    h.tracker.setCooldown(slotOf('k2', 'a-code'), 60_000, 'Limite 10 req/min');
    const r = await collect(h.router.stream(ask()));
    expect(h.sleeps).toEqual([]);
    expect(r.error).toBeInstanceOf(NoRouteError);
    expect((r.error as Error).message).toBe(
      'Tous les modèles disponibles sont en pause (limite de requêtes atteinte). alpha/a-code : Limite 10 req/min. Réessayez dans quelques instants ou ajoutez une autre clé.',
    );
  });

  it('waits at most twice in one stream', async () => {
    const w = world({ policy: { code: [t('alpha', 'a-code')], reasoning: [], fast: [], vision: [], long: [] } });
    // the clock stands still, so every pass finds the same 30 s wait
    const h = harness(w, { frozenClock: true });
    h.tracker.setCooldown(keySlot('k1'), 30_000, 'pause');
    h.tracker.setCooldown(keySlot('k2'), 30_000, 'pause');
    const r = await collect(h.router.stream(ask()));
    expect(kinds(r.events)).toEqual(['waiting', 'waiting']);
    expect(h.sleeps).toHaveLength(2);
    expect(r.error).toBeInstanceOf(NoRouteError);
    expect(server.requests).toHaveLength(0);
  });

  it('retries a cut answer in place after 800 ms and asks the model to continue', async () => {
    const h = harness();
    const partial = 'p'.repeat(200);
    server.enqueue({ events: [chunk({ content: partial.slice(0, 100) }), chunk({ content: partial.slice(100) })], done: false });
    server.enqueue(textReply(' et la suite.'));
    const r = await collect(h.router.stream(ask()));
    expect(r.error).toBeNull();
    expect(textOf(r.events)).toBe(`${partial} et la suite.`);
    expect(h.sleeps).toEqual([800]);
    expect(kinds(r.events)).toEqual(['attempt', 'usage', 'done']);
    const second = server.requests[1]!.body!.messages as ChatMessage[];
    expect(second.slice(-2)).toEqual([
      { role: 'assistant', content: partial },
      { role: 'user', content: CONTINUE_NOTE },
    ]);
    expect(h.events().map((e) => [e.kind, e.message])).toEqual([
      ['error', 'Réponse interrompue avant la fin · reprise automatique'],
      ['success', undefined],
    ]);
  });

  it('logs so that a request counts once: its fallbacks absorbed when it got an answer, one failure when not', async () => {
    const w = world();
    w.policy.code = [t('alpha', 'a-code'), t('beta', 'b-code')];
    const h = harness(w);
    // four failures of alpha (three retries in place), then beta answers
    for (let i = 0; i < 4; i++) server.enqueue(errorReply(503, errorBodies.html('Bad Gateway')));
    server.enqueue(textReply('beta répond'));
    expect((await collect(h.router.stream(ask()))).error).toBeNull();
    // then everything fails
    server.setHandler(() => errorReply(400, errorBodies.openai('bad request')));
    expect((await collect(h.router.stream(ask()))).error).toBeInstanceOf(NoRouteError);
    const log = h.log.getState().events;
    expect(new Set(log.map((e) => e.requestId)).size).toBe(2);
    expect(log.filter((e) => e.kind === 'error').length).toBeGreaterThan(5);
    expect(requestOutcomes(log).map(({ ok, absorbed }) => ({ ok, absorbed }))).toEqual([
      { ok: false, absorbed: 0 },
      { ok: true, absorbed: 1 },
    ]);
  });

  it('withdraws streamed tool calls before a retry', async () => {
    const h = harness();
    server.enqueue({ events: [chunk({ tool_calls: [{ index: 0, id: 'c1', function: { name: 'read_file', arguments: '{' } }] })], done: false });
    server.enqueue(textReply('fini'));
    const r = await collect(h.router.stream(ask({ tools })));
    expect(kinds(r.events)).toEqual(['attempt', 'tool_call', 'reset_tool_calls', 'usage', 'done']);
  });

  it('gives up on a candidate after three retries and falls back, with backoff and log entries', async () => {
    const h = harness();
    for (let i = 0; i < 4; i++) server.enqueue(errorReply(503, errorBodies.html('Bad Gateway')));
    server.enqueue(textReply('beta répond'));
    const r = await collect(h.router.stream(ask()));
    expect(r.error).toBeNull();
    expect(h.sleeps).toEqual([800, 2500, 6000]);
    const fallback = r.events.find((e) => e.type === 'fallback');
    expect(fallback).toMatchObject({ from: t('alpha', 'a-code'), to: t('beta', 'b-code'), reason: 'server' });
    expect(r.events.filter((e) => e.type === 'attempt')).toEqual([
      { type: 'attempt', target: t('alpha', 'a-code'), keyId: 'k1', attempt: 1 },
      { type: 'attempt', target: t('beta', 'b-code'), keyId: 'k3', attempt: 2 },
    ]);
    expect(h.tracker.activeCooldown('k1', 'a-code')).toMatchObject({ until: h.clock.now + 15_000 });
    expect(h.events().map((e) => e.kind)).toEqual(['error', 'error', 'error', 'cooldown', 'error', 'success']);
    expect(h.events().slice(0, 3).every((e) => e.message?.endsWith(' · reprise automatique'))).toBe(true);
    expect(h.events()[3]).toMatchObject({ status: 503, reason: 'server', latencyMs: 15_000 });
  });

  it('cools a refused key down for every model for an hour and moves on', async () => {
    const h = harness();
    server.enqueue(errorReply(401, errorBodies.openai('Incorrect API key provided')));
    server.enqueue(textReply('ok'));
    const r = await collect(h.router.stream(ask()));
    expect(r.error).toBeNull();
    expect(r.events.find((e) => e.type === 'fallback')).toMatchObject({ from: t('alpha', 'a-code'), to: t('beta', 'b-code'), reason: 'auth' });
    expect(h.tracker.check('k1', 'a-vision', {}, 1)).toMatchObject({ ok: false, waitMs: 3_600_000, reason: 'Clé refusée (401/403)' });
    expect(h.tracker.check('k2', 'a-code', {}, 1).ok).toBe(true);
    // the next stream takes the other key of the same provider
    server.enqueue(textReply('ok'));
    const next = await collect(h.router.stream(ask()));
    expect(next.events[0]).toMatchObject({ type: 'attempt', target: t('alpha', 'a-code'), keyId: 'k2' });
  });

  it('keeps no key that an error body echoes in the event log or the final error', async () => {
    const w = world({ policy: { code: [t('alpha', 'a-code')], reasoning: [], fast: [], vision: [], long: [] } });
    const h = harness(w);
    server.setHandler((req) => errorReply(401, errorBodies.plainError(`Key ${String(req.headers.authorization).slice(7)} was revoked`)));
    const r = await collect(h.router.stream(ask()));
    expect(r.error).toBeInstanceOf(NoRouteError);
    expect(server.requests[0]!.headers.authorization).toBe('Bearer secret-k1');
    for (const text of [JSON.stringify(h.events()), (r.error as Error).message, JSON.stringify(r.events)]) {
      expect(text).not.toContain('secret-k1');
    }
    expect(h.events().filter((e) => e.kind === 'error').map((e) => [e.message, e.final ?? false])).toEqual([
      ['HTTP 401 · Key •••• was revoked', false],
      ['Aucun modèle n’a pu répondre. alpha/a-code : HTTP 401 · Key •••• was revoked', true],
    ]);
  });

  it('cools a slot for the announced delay on 429 and moves to the next candidate', async () => {
    const h = harness();
    server.enqueue(errorReply(429, errorBodies.openai('Rate limit reached for requests'), { 'retry-after': '20' }));
    server.enqueue(textReply('beta'));
    const r = await collect(h.router.stream(ask()));
    expect(r.error).toBeNull();
    expect(r.events.find((e) => e.type === 'fallback')).toMatchObject({ reason: 'rate_limit' });
    expect(h.tracker.activeCooldown('k1', 'a-code')).toMatchObject({ until: T0 + 20_000 });
    expect(h.tracker.activeCooldown('k2', 'a-code')).toBeNull();
    expect(h.events().find((e) => e.kind === 'cooldown')).toMatchObject({ status: 429, reason: 'rate_limit', latencyMs: 20_000, keyId: 'k1' });
  });

  it('keeps a quota reset announced with a server error instead of the shorter backoff', async () => {
    const h = harness();
    server.enqueue(
      errorReply(503, errorBodies.openai('Service overloaded'), { 'x-ratelimit-remaining-requests': '0', 'x-ratelimit-reset-requests': '10m' }),
    );
    server.enqueue(textReply('beta'));
    const r = await collect(h.router.stream(ask()));
    expect(r.error).toBeNull();
    expect(h.tracker.activeCooldown('k1', 'a-code')).toEqual({ until: T0 + 600_000, reason: 'Quota de requêtes épuisé' });
    // the retry waited 800 ms, found the slot cooled down and moved on
    expect(h.sleeps).toEqual([800]);
    expect(h.events().find((e) => e.kind === 'cooldown')).toMatchObject({ status: 503, latencyMs: 600_000 - 800 });
  });

  it('caps the cooldown of a provider without keys at 3 s', async () => {
    const w = world({ policy: { code: [t('local', 'l-model')], reasoning: [], fast: [], vision: [], long: [] } });
    const h = harness(w);
    server.setHandler(() => errorReply(500, errorBodies.openai('llama runner crashed')));
    const r = await collect(h.router.stream(ask()));
    expect(r.error).toBeInstanceOf(NoRouteError);
    // one try and three retries, then a backoff capped at 3 s
    expect(server.requests).toHaveLength(4);
    expect(h.events().filter((e) => e.kind === 'cooldown')).toMatchObject([{ latencyMs: 3000, keyId: null }]);
    expect(h.tracker.activeCooldown(null, 'l-model')).toMatchObject({ until: h.clock.now + 3000 });
    expect(r.events.at(-1)).toMatchObject({ type: 'fallback', from: t('local', 'l-model'), to: null, reason: 'server' });
    expect((r.error as Error).message).toBe('Aucun modèle n’a pu répondre. local/l-model : HTTP 500 · llama runner crashed');
  });

  it('sends the short system prompt to a model that will not use native tools', async () => {
    const w = world({ policy: { code: [t('beta', 'b-reason')], reasoning: [], fast: [], vision: [], long: [] } });
    const h = harness(w);
    server.enqueue(textReply('ok'));
    await collect(h.router.stream(ask({ tools, systemLite: 'Short prompt' })));
    const sent = server.requests[0]!.body!.messages as ChatMessage[];
    expect(sent[0]!.content).toMatch(/^Short prompt\n\n# Tools unavailable/);
  });
});

describe('stalled providers', () => {
  it('gives up on a provider gone silent mid-answer, retries, then falls over to the next candidate', async () => {
    // a generous first-byte limit, a short one between bytes: only the stall can run out
    const h = harness(world(), { inactivity: { firstByteMs: 10_000, localFirstByteMs: 10_000, idleMs: 40 } });
    const stalled = textReply('le début, puis rien', { size: 4 });
    server.setHandler((req) =>
      req.body?.model === 'a-code' ? { ...stalled, stallAfterBytes: eventBytes(stalled, 2) } : textReply(' et la fin.'),
    );
    const r = await collect(h.router.stream(ask()));
    expect(r.error).toBeNull();
    expect(server.requests.map((q) => q.body!.model)).toEqual(['a-code', 'a-code', 'a-code', 'a-code', 'b-code']);
    expect(h.sleeps).toEqual([800, 2500, 6000]);
    expect(textOf(r.events)).toBe('le dle dle dle d et la fin.');
    const fallback = { type: 'fallback', from: t('alpha', 'a-code'), to: t('beta', 'b-code'), reason: 'interrupted' };
    expect(r.events.find((e) => e.type === 'fallback')).toMatchObject(fallback);
    expect(r.events.at(-1)).toMatchObject({ type: 'done', target: t('beta', 'b-code') });
    const errors = h.events().filter((e) => e.kind === 'error');
    expect(errors.map((e) => e.reason)).toEqual(['network', 'network', 'network', 'network']);
    expect(await server.idle()).toBe(true);
  });

  it('allows a local provider a longer wait for its first byte', async () => {
    const settings = { firstByteMs: 1, localFirstByteMs: 2, idleMs: 3 };
    expect(inactivityLimits({ quirks: { noAuth: true } }, settings)).toEqual({ firstByteMs: 2, idleMs: 3 });
    expect(inactivityLimits({ quirks: {} }, settings)).toEqual({ firstByteMs: 1, idleMs: 3 });
    expect(inactivityLimits({ quirks: { noAuth: true } }).firstByteMs).toBeGreaterThan(inactivityLimits({ quirks: {} }).firstByteMs);
  });
});

describe('local server', () => {
  const installedAs = (installed: boolean) => ({ installed, running: false, version: null, path: null, canAutoInstall: true });

  it.each<[string, boolean | null]>([
    ['never asked', null],
    ['not installed', false],
    ['installed', true],
  ])('counts the local provider only while its server is known installed: %s', async (_name, installed) => {
    const w = world({
      providers: [
        provider('ollama', [m('llama3.2', 'T')], {}, { noAuth: true, ollamaNative: true }),
        provider('lan', [m('lan-model', 'T')], {}, { noAuth: true }),
      ],
      keys: [],
      policy: { code: [], reasoning: [], fast: [t('ollama', 'llama3.2')], vision: [], long: [] },
    });
    const localServer = createLocalServer({ status: async () => installedAs(installed ?? false) });
    if (installed !== null) await localServer.refresh();
    const calls: string[] = [];
    const h = harness(w, {
      localServer,
      localAttempt: async function* (_ctx, _req, target) {
        calls.push(target.modelId);
        yield { type: 'text', delta: 'local' };
        yield { type: 'done', finishReason: 'stop', target };
      },
    });
    const request = ask({ task: 'fast' });
    if (installed) {
      expect(h.router.candidates(request)).toEqual([t('ollama', 'llama3.2')]);
      expect(h.router.unavailable(t('ollama', 'llama3.2'))).toBeNull();
      expect(await h.router.complete(request)).toEqual({ text: 'local', target: t('ollama', 'llama3.2') });
      expect(calls).toEqual(['llama3.2']);
    } else {
      expect(h.router.candidates(request)).toEqual([]);
      expect(h.router.unavailable(t('ollama', 'llama3.2'))).toBe('notInstalled');
      expect(h.router.isAvailable(t('ollama', 'llama3.2'))).toBe(false);
      const r = await collect(h.router.stream(request));
      expect(r.error).toBeInstanceOf(NoRouteError);
      expect((r.error as NoRouteError).message).toBe(NOTHING_AVAILABLE);
      expect((r.error as NoRouteError).attempts).toEqual([]);
      expect(r.events).toEqual([]);
      expect(calls).toEqual([]);
      expect(h.sleeps).toEqual([]);
    }
    // another server without keys is not the local one: its status does not matter
    expect(h.router.unavailable(t('lan', 'lan-model'))).toBeNull();
  });

  it('waits for the first status before choosing, so that an installed server is not missed at start-up', async () => {
    const w = world({
      providers: [provider('ollama', [m('llama3.2', 'T')], {}, { noAuth: true, ollamaNative: true })],
      keys: [],
      policy: { code: [], reasoning: [], fast: [t('ollama', 'llama3.2')], vision: [], long: [] },
    });
    let answer!: (status: ReturnType<typeof installedAs>) => void;
    const localServer = createLocalServer({ status: () => new Promise((resolve) => (answer = resolve)) });
    void localServer.refresh();
    const h = harness(w, {
      localServer,
      localAttempt: async function* (_ctx, _req, target) {
        yield { type: 'text', delta: 'local' };
        yield { type: 'done', finishReason: 'stop', target };
      },
    });
    const result = h.router.complete(ask({ task: 'fast' }));
    answer(installedAs(true));
    expect(await result).toEqual({ text: 'local', target: t('ollama', 'llama3.2') });
  });

  it('runs the local-server client for a provider with the native quirk', async () => {
    const w = world({
      providers: [provider('ollama', [m('llama3.2', 'T')], {}, { noAuth: true, ollamaNative: true })],
      keys: [],
      policy: { code: [], reasoning: [], fast: [t('ollama', 'llama3.2')], vision: [], long: [] },
    });
    const calls: (string | null)[] = [];
    const h = harness(w, {
      localAttempt: async function* (_ctx, _req, target, _p, _m, keyId) {
        calls.push(keyId);
        yield { type: 'text', delta: 'local' };
        yield { type: 'done', finishReason: 'stop', target };
      },
    });
    expect(await h.router.complete(ask({ task: 'fast' }))).toEqual({ text: 'local', target: t('ollama', 'llama3.2') });
    expect(calls).toEqual([null]);
    expect(server.requests).toHaveLength(0);
  });
});

describe('aborts', () => {
  it('ends the stream at once when aborted during a wait, sending nothing more', async () => {
    const w = world({ policy: { code: [t('alpha', 'a-code')], reasoning: [], fast: [], vision: [], long: [] } });
    const h = harness(w, { realSleep: true });
    // The longest wait the router takes, longer than the test's time-out: only the abort can
    // end this one in time.
    h.tracker.setCooldown(keySlot('k1'), MAX_WAIT_MS, 'pause');
    h.tracker.setCooldown(keySlot('k2'), MAX_WAIT_MS, 'pause');
    const controller = new AbortController();
    const events: StreamEvent[] = [];
    const run = (async () => {
      for await (const e of h.router.stream(ask({ signal: controller.signal }))) {
        events.push(e);
        if (e.type === 'waiting') setTimeout(() => controller.abort(), 10);
      }
    })();
    await expect(run).rejects.toMatchObject({ name: 'AbortError' });
    expect(events.map((e) => e.type)).toEqual(['waiting']);
    expect(server.requests).toHaveLength(0);
  });

  it('ends the stream at once when aborted during a retry delay, applying no failure', async () => {
    const h = harness(world(), { realSleep: true });
    server.enqueue(errorReply(502, errorBodies.html('Bad Gateway')));
    const controller = new AbortController();
    // Aborted as the failure is logged, just before the delay begins.
    h.log.subscribe((state) => {
      if (state.events.some((e) => e.message?.includes('reprise automatique'))) controller.abort();
    });
    const run = collect(h.router.stream(ask({ signal: controller.signal })));
    const r = await run;
    expect(r.error).toMatchObject({ name: 'AbortError' });
    expect(server.requests).toHaveLength(1);
    expect(h.tracker.activeCooldown('k1', 'a-code')).toBeNull();
  });

  it('ends the stream at once when aborted mid-stream, closing the connection', async () => {
    const h = harness();
    server.enqueue({ endless: true, delayMs: 2 });
    const controller = new AbortController();
    let texts = 0;
    const run = (async () => {
      for await (const e of h.router.stream(ask({ signal: controller.signal }))) {
        if (e.type === 'text' && ++texts === 3) controller.abort();
      }
    })();
    await expect(run).rejects.toMatchObject({ name: 'AbortError' });
    expect(await server.idle()).toBe(true);
    expect(h.events().filter((e) => e.kind !== 'success')).toEqual([]);
    expect(h.tracker.activeCooldown('k1', 'a-code')).toBeNull();
  });

  it('closes the connection when the caller stops reading', async () => {
    const h = harness();
    server.enqueue({ endless: true, delayMs: 2 });
    for await (const e of h.router.stream(ask())) {
      if (e.type === 'text') break;
    }
    expect(await server.idle()).toBe(true);
  });

  it('closes the connection when the caller stops at the attempt announcement', async () => {
    const h = harness();
    server.enqueue({ endless: true, delayMs: 2, firstByteDelayMs: 100 });
    for await (const e of h.router.stream(ask())) {
      if (e.type === 'attempt') break;
    }
    // the request was on its way; once its answer starts, nothing keeps it open
    expect(h.sent).toHaveLength(1);
    while (server.requests.length === 0) await new Promise((r) => setTimeout(r, 20));
    expect(server.requests).toHaveLength(1);
    expect(await server.idle()).toBe(true);
  });

  it('passes an abort through when the signal is already aborted', async () => {
    const h = harness();
    const r = await collect(h.router.stream(ask({ signal: AbortSignal.abort() })));
    expect(r.error).toMatchObject({ name: 'AbortError' });
    expect(server.requests).toHaveLength(0);
  });
});

describe('simulated workload', () => {
  it('never sends a request past a limit the tracker knows, and logs every attempt, fallback and wait', async () => {
    const limits: Record<string, Limits> = { p1: { rpm: 3, rpd: 40 }, p2: { rpm: 2, rpd: 6 }, p3: { tpm: 3000 } };
    const providers = [
      provider('p1', [m('m1', 'T')], limits.p1),
      provider('p2', [m('m2', 'T')], limits.p2),
      provider('p3', [m('m3', 'T')], limits.p3),
    ];
    const keys = [key('a1', 'p1'), key('a2', 'p1'), key('b1', 'p2'), key('c1', 'p3'), key('c2', 'p3')];
    const w = world({
      providers,
      keys,
      policy: { code: [t('p1', 'm1'), t('p2', 'm2'), t('p3', 'm3')], reasoning: [], fast: [], vision: [], long: [] },
    });
    const h = harness(w);
    // p2 answers some requests with 429; every success reports 1000 tokens
    let m2 = 0;
    server.setHandler((req: RecordedRequest) => {
      if (req.body?.model === 'm2' && ++m2 % 2 === 1) return errorReply(429, errorBodies.openai('Rate limit reached'), { 'retry-after': '7' });
      return textReply('réponse', { usage: [900, 100] });
    });
    const streams: { events: StreamEvent[]; error: unknown }[] = [];
    for (let i = 0; i < 40; i++) {
      const batch = await Promise.all([collect(h.router.stream(ask())), collect(h.router.stream(ask()))]);
      streams.push(...batch);
      h.clock.now += 4000;
    }
    // replay what was sent against the limits (with the output limit it asked for, 1024 when none)
    const prompt = estimateMessageTokens(ask().messages);
    const owner = (model: string) => model.replace('m', 'p');
    for (let i = 0; i < h.sent.length; i++) {
      const s = h.sent[i]!;
      const lim = limits[owner(s.model)]!;
      const sameSlot = h.sent.slice(0, i).filter((x) => x.keyId === s.keyId && x.model === s.model);
      if (lim.rpm) expect(sameSlot.filter((x) => s.at - x.at <= 60_000).length, `rpm before send ${i}`).toBeLessThan(lim.rpm);
      if (lim.rpd) expect(sameSlot.length, `rpd before send ${i}`).toBeLessThan(lim.rpd);
      if (lim.tpm) {
        // tokens the tracker knew of: answers of this slot completed in the last minute
        const known = s.known.filter((e) => e.keyId === s.keyId && e.target.modelId === s.model && s.at - e.ts <= 60_000);
        const used = known.reduce((sum, e) => sum + (e.tokensIn ?? 0) + (e.tokensOut ?? 0), 0);
        if (used > 0) expect(used + prompt + (s.maxTokens ?? 1024), `tpm before send ${i}`).toBeLessThanOrEqual(lim.tpm);
      }
    }
    const succeeded = streams.filter((s) => s.error === null).length;
    const perModel = (id: string) => h.sent.filter((x) => x.model === id).length;
    expect(perModel('m1') && perModel('m2') && perModel('m3')).toBeGreaterThan(0);
    expect(succeeded).toBeGreaterThan(30);
    expect(streams.filter((s) => s.error !== null).every((s) => s.error instanceof NoRouteError)).toBe(true);

    // every attempt ended in a success or an error entry; every 429 moved on and cooled its slot
    const log: RouterEvent[] = h.events();
    const attempts = streams.flatMap((s) => s.events.filter((e) => e.type === 'attempt'));
    const outcomes = log.filter((e) => e.kind === 'success' || (e.kind === 'error' && !e.final));
    expect(outcomes.length).toBe(attempts.length);
    expect(outcomes.length).toBe(h.sent.length);
    const limited = log.filter((e) => e.kind === 'error' && e.reason === 'rate_limit');
    expect(limited.length).toBeGreaterThan(0);
    expect(log.filter((e) => e.kind === 'cooldown' && e.reason === 'rate_limit').map((e) => e.latencyMs)).toEqual(limited.map(() => 7000));
    for (const s of streams) {
      const ev = s.events;
      ev.forEach((e, i) => {
        if (e.type === 'fallback' && e.to !== null) expect(ev[i + 1]).toMatchObject({ type: 'attempt', target: e.to });
      });
    }
    const waits = streams.flatMap((s) => s.events.filter((e) => e.type === 'waiting'));
    expect(log.filter((e) => e.kind === 'wait').length).toBe(waits.length);
    expect(waits.length).toBeGreaterThan(0);
  });
});
