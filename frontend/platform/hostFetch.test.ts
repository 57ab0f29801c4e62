import { describe, expect, it } from 'vitest';
import { FakeHost } from './fakeHost';
import { makeHostFetch } from './hostFetch';
import { bytesToBase64 } from './base64';

const text = (s: string) => bytesToBase64(new TextEncoder().encode(s));

describe('fetch through the host', () => {
  it('hands the names of the secret headers to the host', async () => {
    const host = new FakeHost();
    host.handlers['http.fetch'] = (args) => {
      queueMicrotask(() => host.emit('http-end', { requestId: args!.requestId }));
      return { status: 200, statusText: 'OK', headers: [] };
    };
    await makeHostFetch(host)('https://x.test/', { headers: { 'api-key': 'k' }, secretHeaders: ['api-key'] });
    expect(host.calls[0]!.args!.secretHeaders).toEqual(['api-key']);
  });

  it('builds a streamed response from the head and chunk events, even chunks that beat the head', async () => {
    const host = new FakeHost();
    host.handlers['http.fetch'] = (args) => {
      const id = args!.requestId as string;
      host.emit('http-chunk', { requestId: id, data: text('héllo ') });
      host.emit('http-chunk', { requestId: 'other', data: text('XX') });
      queueMicrotask(() => {
        host.emit('http-chunk', { requestId: id, data: text('world') });
        host.emit('http-end', { requestId: id });
      });
      return { status: 200, statusText: 'OK', headers: [['content-type', 'text/plain'], ['set-cookie', 'a=1']] };
    };
    const response = await makeHostFetch(host)('https://x.test/a', {
      method: 'POST',
      headers: { Authorization: 'Bearer k' },
      body: '{"a":1}',
    });
    expect(response.status).toBe(200);
    expect(response.headers.get('content-type')).toBe('text/plain');
    expect(await response.text()).toBe('héllo world');
    const args = host.calls[0]!.args!;
    expect(args).toMatchObject({ url: 'https://x.test/a', method: 'POST' });
    const sent = Object.fromEntries(Object.entries(args.headers as Record<string, string>).map(([k, v]) => [k.toLowerCase(), v]));
    expect(sent).toEqual({ authorization: 'Bearer k', 'content-type': 'text/plain;charset=UTF-8' });
    expect(atob(args.body as string)).toBe('{"a":1}');
    expect(args.secretHeaders).toEqual([]);
    expect(host.listenerCount('http-chunk')).toBe(0);
  });

  it('rejects with the host error text and leaves no listener', async () => {
    const host = new FakeHost();
    host.handlers['http.fetch'] = () => {
      throw 'URL non autorisée : http://example.org/';
    };
    await expect(makeHostFetch(host)('http://example.org/')).rejects.toThrow('URL non autorisée : http://example.org/');
    expect(host.listenerCount('http-chunk')).toBe(0);
    expect(host.listenerCount('http-end')).toBe(0);
  });

  it('errors the body when the host reports a failure after the head', async () => {
    const host = new FakeHost();
    host.handlers['http.fetch'] = (args) => {
      queueMicrotask(() => host.emit('http-end', { requestId: args!.requestId, error: 'Échec de la requête HTTP : reset' }));
      return { status: 200, statusText: 'OK', headers: [] };
    };
    const response = await makeHostFetch(host)('https://x.test/');
    await expect(response.text()).rejects.toThrow('Échec de la requête HTTP : reset');
  });

  it('cancels on abort before and after the head', async () => {
    const host = new FakeHost();
    host.handlers['http.cancel'] = () => null;
    host.handlers['http.fetch'] = () => new Promise(() => {});
    await expect(makeHostFetch(host)('https://x.test/', { signal: AbortSignal.abort() })).rejects.toMatchObject({ name: 'AbortError' });
    expect(host.calls).toHaveLength(0);

    const controller = new AbortController();
    const pending = makeHostFetch(host)('https://x.test/', { signal: controller.signal });
    await new Promise((r) => setTimeout(r, 0));
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    expect(host.calls.map((c) => c.command)).toEqual(['http.fetch', 'http.cancel']);
    expect(host.listenerCount('http-chunk')).toBe(0);
  });

  it('gives no body for a 204 answer', async () => {
    const host = new FakeHost();
    host.handlers['http.fetch'] = (args) => {
      queueMicrotask(() => host.emit('http-end', { requestId: args!.requestId }));
      return { status: 204, statusText: 'No Content', headers: [] };
    };
    const response = await makeHostFetch(host)('https://x.test/');
    expect(response.status).toBe(204);
    expect(response.body).toBeNull();
  });
});
