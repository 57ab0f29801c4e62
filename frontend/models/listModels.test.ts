// @vitest-environment node
// Runs against a real HTTP server on 127.0.0.1 through the platform's own fetch.
import { createServer, type IncomingHttpHeaders, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { platform } from '../platform';
import { addModels, effectiveProviders, type CatalogState } from './providers';
import { DISCOVERY_LIMIT, discoverModels, discoveryText, listModels, parseModelList } from './listModels';

interface Reply {
  status: number;
  body: string;
  type?: string;
}

let server: Server;
let base = '';
let reply: Reply = { status: 200, body: '[]' };
let seen: { method?: string; url?: string; headers?: IncomingHttpHeaders } = {};

beforeAll(async () => {
  server = createServer((req, res) => {
    seen = { method: req.method, url: req.url, headers: req.headers };
    res.writeHead(reply.status, { 'content-type': reply.type ?? 'application/json' });
    res.end(reply.body);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(async () => {
  server.closeAllConnections();
  await new Promise<void>((resolve) => server.close(() => resolve()));
});

beforeEach(() => {
  reply = { status: 200, body: '[]' };
  seen = {};
});

describe('listModels against a real server', () => {
  it('goes through the platform fetch of this environment', () => {
    expect(platform.kind).toBe('web');
  });

  it('reads a plain list and sends the extra headers and the key', async () => {
    reply = { status: 200, body: JSON.stringify([{ id: 'a', context_length: 8192 }, { id: 'b', context_window: 4096 }, { id: 'c' }]) };
    const models = await listModels({ baseUrl: `${base}/v1/`, headers: { 'X-Title': 'Skerrow' } }, 'sk-secret');
    expect(models).toEqual([{ id: 'a', context: 8192 }, { id: 'b', context: 4096 }, { id: 'c' }]);
    expect(seen.method).toBe('GET');
    expect(seen.url).toBe('/v1/models');
    expect(seen.headers?.authorization).toBe('Bearer sk-secret');
    expect(seen.headers?.['x-title']).toBe('Skerrow');
  });

  it('reads an object whose data is the list and strips "models/"', async () => {
    reply = { status: 200, body: JSON.stringify({ object: 'list', data: [{ id: 'models/x', context_length: 100, context_window: 5 }] }) };
    expect(await listModels({ baseUrl: base }, null)).toEqual([{ id: 'x', context: 100 }]);
    expect(seen.headers?.authorization).toBeUndefined();
    expect(seen.url).toBe('/models');
  });

  it.each([
    ['an object without data', JSON.stringify({ models: [{ id: 'a' }] })],
    ['a non-JSON page', '<html>hello</html>'],
    ['entries without ids', JSON.stringify([null, 3, { name: 'x' }, { id: 7 }])],
  ])('gives an empty list for %s', async (_label, body) => {
    reply = { status: 200, body };
    expect(await listModels({ baseUrl: base })).toEqual([]);
  });

  it('fails with the status and the first 200 characters of the body', async () => {
    const body = `${'é'.repeat(150)}${'x'.repeat(150)}`;
    reply = { status: 401, body, type: 'text/plain; charset=utf-8' };
    await expect(listModels({ baseUrl: base }, 'bad')).rejects.toThrow(new Error(`HTTP 401 : ${body.slice(0, 200)}`));
    reply = { status: 503, body: '' };
    await expect(listModels({ baseUrl: base })).rejects.toThrow(new Error('HTTP 503 : '));
  });

  it('masks the key and key-looking tokens that the error body echoes', async () => {
    reply = { status: 401, body: JSON.stringify({ error: 'Invalid key my-own-secret-123 (Bearer my-own-secret-123), try sk-live-0123456789' }) };
    const error = await listModels({ baseUrl: base }, 'my-own-secret-123').catch((e: unknown) => e as Error);
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toBe('HTTP 401 : {"error":"Invalid key •••• (Bearer ••••), try ••••"}');
  });

  it('passes a network failure on', async () => {
    const closed = createServer();
    await new Promise<void>((resolve) => closed.listen(0, '127.0.0.1', resolve));
    const port = (closed.address() as AddressInfo).port;
    await new Promise<void>((resolve) => closed.close(() => resolve()));
    await expect(listModels({ baseUrl: `http://127.0.0.1:${port}` })).rejects.toThrow();
  });
});

describe('model discovery', () => {
  it('adds the first 200 new models of 350 and reports the counts', async () => {
    const listed = [{ id: 'gemini-2.5-pro' }, ...Array.from({ length: 350 }, (_, i) => ({ id: `vendor/m${i}`, context_length: i === 0 ? 65_536 : undefined }))];
    reply = { status: 200, body: JSON.stringify({ data: listed }) };
    let state: CatalogState = { providerState: {}, customProviders: [] };
    const gemini = effectiveProviders(state).find((p) => p.id === 'gemini')!;
    const found = await discoverModels({ ...gemini, baseUrl: base }, 'k');
    expect(found.listed).toBe(351);
    expect(found.fresh).toHaveLength(DISCOVERY_LIMIT);
    expect(found.fresh[0]).toEqual({ id: 'vendor/m0', label: 'm0', context: 65_536, caps: { tools: true, vision: false, reasoning: false } });
    expect(found.fresh[1]!.context).toBe(32_768);
    state = { ...state, ...addModels(state, 'gemini', found.fresh) };
    const added = state.providerState.gemini!.extraModels.length;
    expect(discoveryText('Google Gemini', found.listed, added)).toBe('Google Gemini : 351 modèles, 200 ajoutés');
    // a second run finds the next 150
    const again = await discoverModels({ ...effectiveProviders(state).find((p) => p.id === 'gemini')!, baseUrl: base }, 'k');
    expect(again.fresh.map((m) => m.id)[0]).toBe('vendor/m200');
    expect(again.fresh).toHaveLength(150);
  });

  it('strips models/ in a data list read without a server', () => {
    expect(parseModelList({ data: [{ id: 'models/gemini-2.5-pro' }] })).toEqual([{ id: 'gemini-2.5-pro' }]);
  });
});
