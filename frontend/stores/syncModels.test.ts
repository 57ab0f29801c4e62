// @vitest-environment node
// Model discovery from a provider card, against a real HTTP server on 127.0.0.1.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { memoryBackend } from './persist';
import { selectEffectiveProviders } from '../models/providers';
import { createSettingsStore } from './settings';
import { memorySecrets } from './testDoubles';

let server: Server;
let base = '';
let auth: (string | undefined)[] = [];
let answer: { status: number; body: string } = { status: 200, body: '{}' };

beforeAll(async () => {
  server = createServer((req, res) => {
    auth.push(req.headers.authorization);
    res.writeHead(answer.status, { 'content-type': 'application/json' });
    res.end(answer.body);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/v1/`;
});

afterAll(async () => {
  server.closeAllConnections();
  await new Promise<void>((resolve) => server.close(() => resolve()));
});

describe('syncModels', () => {
  it('lists with the first enabled key and adds the new models', async () => {
    const store = createSettingsStore({ secrets: memorySecrets().secrets, backend: memoryBackend() });
    const st = () => store.getState();
    const id = st().addCustomProvider({ name: 'Banc', baseUrl: base, defaultLimits: {}, quirks: {}, models: [{ id: 'known', label: 'known', context: 1, caps: { tools: true, vision: false, reasoning: false } }] });
    const off = await st().addKey(id, 'sk-disabled-0000');
    st().toggleKey(off.id);
    await st().addKey(id, 'sk-enabled-1111');
    answer = { status: 200, body: JSON.stringify({ data: [{ id: 'known' }, { id: 'models/org/fresh', context_window: 9000 }] }) };
    auth = [];
    const result = await st().syncModels(id);
    // a provider of the user's own: the new model joins the chains its capabilities fit
    expect(result).toEqual({ ok: true, text: 'Banc : 2 modèles, 1 ajoutés', added: 1, chained: ['code', 'reasoning', 'fast'] });
    expect(st().policy.code.at(-1)).toEqual({ providerId: id, modelId: 'org/fresh' });
    expect(auth).toEqual(['Bearer sk-enabled-1111']);
    expect(st().providerState[id]!.extraModels).toEqual([
      { id: 'org/fresh', label: 'fresh', context: 9000, caps: { tools: true, vision: false, reasoning: false } },
    ]);
    // a second run adds nothing
    expect((await st().syncModels(id)).text).toBe('Banc : 2 modèles, 0 ajoutés');
  });

  it('leaves the chains of a built-in provider alone', async () => {
    const store = createSettingsStore({ secrets: memorySecrets().secrets, backend: memoryBackend(), fetch: (url, init) => fetch(url.replace(/^.*\/v1/, base.replace(/\/$/, '')), init) });
    const before = store.getState().policy;
    answer = { status: 200, body: JSON.stringify({ data: [{ id: 'brand-new' }] }) };
    const result = await store.getState().syncModels('ollama');
    expect(result).toMatchObject({ ok: true, added: 1, chained: [] });
    expect(store.getState().policy).toEqual(before);
  });

  it('takes the context the server reports for a model it already lists', async () => {
    const store = createSettingsStore({ secrets: memorySecrets().secrets, backend: memoryBackend() });
    const st = () => store.getState();
    const plain = { tools: true, vision: false, reasoning: false };
    const id = st().addCustomProvider({ name: 'Banc', baseUrl: base, defaultLimits: {}, quirks: { noAuth: true }, models: [{ id: 'qwen', label: 'qwen', context: 32768, caps: plain }] });
    answer = { status: 200, body: JSON.stringify({ data: [{ id: 'qwen', context_length: 131072 }, { id: 'other' }] }) };
    expect((await st().syncModels(id)).text).toBe('Banc : 2 modèles, 1 ajoutés');
    const models = () => selectEffectiveProviders(st()).find((p) => p.id === id)!.models;
    expect(models()).toEqual([
      { id: 'qwen', label: 'qwen', context: 131072, caps: plain },
      { id: 'other', label: 'other', context: 32768, caps: plain },
    ]);
    // a model the server lists without a context keeps its own
    answer = { status: 200, body: JSON.stringify({ data: [{ id: 'qwen' }, { id: 'other' }] }) };
    await st().syncModels(id);
    expect(models()[0]!.context).toBe(131072);
  });

  it('reports the provider name and the error text, adding nothing', async () => {
    const store = createSettingsStore({ secrets: memorySecrets().secrets, backend: memoryBackend() });
    const id = store.getState().addCustomProvider({ name: 'Banc', baseUrl: base, defaultLimits: {}, quirks: { noAuth: true }, models: [] });
    answer = { status: 429, body: 'x'.repeat(300) };
    auth = [];
    const result = await store.getState().syncModels(id);
    expect(result).toEqual({ ok: false, text: `Banc : HTTP 429 : ${'x'.repeat(200)}`, added: 0, chained: [] });
    expect(auth).toEqual([undefined]);
    expect(store.getState().providerState[id]).toBeUndefined();
  });
});
