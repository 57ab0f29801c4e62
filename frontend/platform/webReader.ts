// Web search and page reading from a browser tab, through public services that answer pages
// from any origin: a reader service, a search engine's HTML results, an encyclopedia's API.
import { PRIVATE_REFUSED, privateAddressError } from './privateAddress';
import type { FetchedPage, SearchResult, WebOptions } from './types';
import { errorText } from './utils';

export const READER_URL = 'https://r.jina.ai/';
const SEARCH_PAGE = 'https://html.duckduckgo.com/html/';
const SEARCH_SITE = 'duckduckgo.com';
const ENCYCLOPEDIA_API = 'https://fr.wikipedia.org/w/api.php';
const ENCYCLOPEDIA_ARTICLE = 'https://fr.wikipedia.org/wiki/';

type Fetch = (url: string, init?: RequestInit) => Promise<Response>;

interface ReaderData {
  url?: string;
  title?: string;
  content?: string;
}

export async function readThroughReader(fetcher: Fetch, url: string): Promise<ReaderData> {
  const res = await fetcher(READER_URL + url, { headers: { Accept: 'application/json' } });
  if (!res.ok) throw new Error(`Lecture web impossible (${res.status})`);
  const body = (await res.json()) as { data?: ReaderData };
  return body.data ?? {};
}

/** The visible text of an HTML page, and its title. */
export function pageText(html: string, url: string): FetchedPage {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  for (const el of doc.querySelectorAll('script, style, noscript, svg')) el.remove();
  const text = (doc.body?.innerText ?? doc.body?.textContent ?? '').replace(/\n{3,}/g, '\n\n');
  return { url, title: doc.title || url, text };
}

/**
 * Reads a page through the reader service, else directly. An address on the user's machine or
 * network is refused unless `allowPrivate`, as on the desktop; once allowed it is read
 * directly only: the reader service cannot reach it and need not learn of it.
 */
export async function fetchPage(fetcher: Fetch, url: string, options: WebOptions = {}): Promise<FetchedPage> {
  const refusal = privateAddressError(url);
  if (refusal) {
    if (!options.allowPrivate) throw refusal;
    return readDirectly(fetcher, url, options).catch((error: unknown) => {
      throw new Error(`Impossible de lire ${url} : ${errorText(error)}`, { cause: error });
    });
  }
  let readerError: unknown;
  try {
    const data = await readThroughReader(fetcher, url);
    return { url: data.url || url, title: data.title || url, text: data.content ?? '' };
  } catch (error) {
    readerError = error;
  }
  try {
    return await readDirectly(fetcher, url, options);
  } catch (error) {
    if (errorText(error).startsWith(PRIVATE_REFUSED)) throw error;
    throw new Error(`Impossible de lire ${url} : ${errorText(readerError)}`, { cause: error });
  }
}

async function readDirectly(fetcher: Fetch, url: string, options: WebOptions): Promise<FetchedPage> {
  const res = await fetcher(url);
  // A public page that redirected onto the user's network is not read without the user.
  const landed = res.url && !options.allowPrivate ? privateAddressError(res.url) : null;
  if (landed) {
    void res.body?.cancel();
    throw landed;
  }
  if (!res.ok) throw new Error(String(res.status));
  return pageText(await res.text(), url);
}

/** Results from the Markdown of a search engine's results page. */
export function resultsFromMarkdown(content: string, limit: number): SearchResult[] {
  const out: SearchResult[] = [];
  const seen = new Set<string>();
  const link = /\[([^\]]{3,200})\]\((https?:\/\/[^)\s]+)\)/g;
  for (const m of content.matchAll(link)) {
    if (out.length >= limit) break;
    let target = m[2]!;
    const uddg = new URL(target).searchParams.get('uddg');
    if (uddg) target = uddg;
    let host: string;
    try {
      host = new URL(target).hostname;
    } catch {
      continue;
    }
    if (host === SEARCH_SITE || host.endsWith(`.${SEARCH_SITE}`) || seen.has(target)) continue;
    seen.add(target);
    const after = content.slice(m.index + m[0].length, m.index + m[0].length + 400);
    const snippet = after.replace(/\[[^\]]*\]\([^)]*\)/g, ' ').replace(/\s+/g, ' ').trim().slice(0, 240);
    out.push({ title: m[1]!, url: target, snippet });
  }
  return out;
}

export async function search(fetcher: Fetch, query: string, limit: number): Promise<SearchResult[]> {
  try {
    const data = await readThroughReader(fetcher, `${SEARCH_PAGE}?q=${encodeURIComponent(query)}`);
    const found = resultsFromMarkdown(data.content ?? '', limit);
    if (found.length > 0) return found;
  } catch {
    // the encyclopedia below answers instead
  }
  const params = new URLSearchParams({
    action: 'query', list: 'search', format: 'json', origin: '*', srlimit: String(limit), srsearch: query,
  });
  const res = await fetcher(`${ENCYCLOPEDIA_API}?${params}`);
  if (!res.ok) throw new Error(`Recherche web impossible (${res.status})`);
  const body = (await res.json()) as { query?: { search?: { title: string; snippet: string }[] } };
  return (body.query?.search ?? []).map((hit) => ({
    title: hit.title,
    url: ENCYCLOPEDIA_ARTICLE + encodeURIComponent(hit.title.replace(/ /g, '_')),
    snippet: hit.snippet.replace(/<[^>]*>/g, ''),
  }));
}
