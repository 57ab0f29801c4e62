import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startServer, type TestServer } from '../../e2e/support/servers';
import { fetchPage, pageText, READER_URL, resultsFromMarkdown } from './webReader';

let lan: TestServer;
beforeAll(async () => {
  lan = await startServer((_req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html', 'Access-Control-Allow-Origin': '*' });
    res.end('<title>Routeur</title><p>Console du routeur</p>');
  });
});
afterAll(() => lan.close());

/** The browser's fetch as the preview's web reading sees it: the reader service is out of reach. */
function recordingFetch(calls: string[], answer?: (url: string) => Response | undefined) {
  return async (url: string): Promise<Response> => {
    calls.push(url);
    const given = answer?.(url);
    if (given) return given;
    if (url.startsWith(READER_URL)) throw new TypeError('Failed to fetch');
    return fetch(url);
  };
}

describe('web reading from the browser', () => {
  it('takes the search results out of the results page, real URLs first-come, engine links skipped', () => {
    const md = [
      '[DuckDuckGo](https://duckduckgo.com/about)',
      '[Vitest guide](https://duckduckgo.com/l/?uddg=https%3A%2F%2Fvitest.dev%2Fguide%2F&rut=x) Next generation [x](https://a.b) testing framework.',
      '[Vitest guide again](https://vitest.dev/guide/)',
      '[ab](https://short.example/)',
      '[Vite](https://vite.dev/) Build tool.',
    ].join('\n');
    expect(resultsFromMarkdown(md, 5)).toEqual([
      { title: 'Vitest guide', url: 'https://vitest.dev/guide/', snippet: 'Next generation testing framework. Build tool.' },
      { title: 'Vite', url: 'https://vite.dev/', snippet: 'Build tool.' },
    ]);
    expect(resultsFromMarkdown(md, 1)).toHaveLength(1);
  });

  it('keeps the visible text of a page without scripts or styles', () => {
    const page = pageText('<html><head><title>T</title><style>p{}</style></head><body><p>Un</p><script>bad()</script>\n\n\n\n<p>Deux</p></body></html>', 'https://x.org');
    expect(page.title).toBe('T');
    expect(page.text).not.toContain('bad()');
    expect(page.text).not.toMatch(/\n{3}/);
    expect(page.text).toContain('Deux');
  });

  it('asks before reading an address on the user’s machine or network, and then reads it only directly', async () => {
    const calls: string[] = [];
    const fetcher = recordingFetch(calls);
    const page = `${lan.url}/admin`;
    await expect(fetchPage(fetcher, page)).rejects.toThrow('Adresse réseau privée refusée : 127.0.0.1');
    await expect(fetchPage(fetcher, 'http://[::1]:9/')).rejects.toThrow('Adresse réseau privée refusée : [::1]');
    await expect(fetchPage(fetcher, 'https://nas.local/')).rejects.toThrow('Adresse réseau privée refusée : nas.local');
    // Nothing left the page before the user's answer: not even to the reader service.
    expect(calls).toEqual([]);
    const read = await fetchPage(fetcher, page, { allowPrivate: true });
    expect(read).toMatchObject({ url: page, title: 'Routeur' });
    expect(read.text).toContain('Console du routeur');
    expect(calls).toEqual([page]);
  });

  it('does not read a public page that redirected onto the user’s network without the user', async () => {
    const calls: string[] = [];
    const landed = (url: string) => {
      if (url !== 'https://public.example/moved') return undefined;
      const res = new Response('<title>Interne</title><p>secret</p>');
      Object.defineProperty(res, 'url', { value: 'http://192.168.1.1/' });
      return res;
    };
    await expect(fetchPage(recordingFetch(calls, landed), 'https://public.example/moved')).rejects.toThrow(
      'Adresse réseau privée refusée : 192.168.1.1',
    );
    expect(calls).toEqual([`${READER_URL}https://public.example/moved`, 'https://public.example/moved']);
    const allowed = await fetchPage(recordingFetch([], landed), 'https://public.example/moved', { allowPrivate: true });
    expect(allowed.title).toBe('Interne');
  });
});
