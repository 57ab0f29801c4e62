// The web tools: search, and reading a page with a picture of it. A page on the user's own
// machine or network is reached only once the user allowed it for this call.
import type { ToolContext, ToolSpec } from '../agent/toolTypes';
import type { FetchedPage, ImageShot } from '../platform';
import { PRIVATE_REFUSED } from '../platform/privateAddress';
import { errorText } from '../platform/utils';
import type { ToolDeps } from './deps';

const PAGE_TEXT = 24_000;
const EXCERPT = 600;

const str = (value: unknown): string => (typeof value === 'string' ? value : '');

export function normaliseWebAddress(text: string): string {
  const t = text.trim().replace(/^</, '').replace(/>$/, '');
  if (/^https?:\/\//i.test(t)) return t;
  if (/^[A-Za-z0-9_-]+(?:\.[A-Za-z0-9_-]+)+(?::\d+)?(?:\/\S*)?$/.test(t)) return `https://${t}`;
  throw new Error(`Not a web address: ${text}`);
}

export function clampResults(arg: unknown): number {
  const n = typeof arg === 'number' && Number.isFinite(arg) ? Math.floor(arg) : 6;
  return Math.min(10, Math.max(1, n));
}

function webSearchTool(deps: ToolDeps): ToolSpec {
  return {
    name: 'web_search',
    kind: 'network',
    description:
      'Search the web (free, no API key). Use for recent facts, documentation, error messages and anything after your knowledge cutoff. Cite sources as markdown links in your answer.',
    parameters: {
      type: 'object',
      properties: {
        query: { type: 'string', description: 'Search query. Be specific; include versions or dates when relevant.' },
        max_results: { type: 'number', description: '1-10 (default 6).' },
      },
      required: ['query'],
    },
    summarize: (args) => ({ verb: 'Recherche web', target: str(args.query) }),
    async execute(args) {
      const query = str(args.query);
      const results = await deps.platform.web.search(query, clampResults(args.max_results));
      const content =
        results.length > 0
          ? results.map((r, i) => `[${i + 1}] ${r.title}\n${r.url}\n${r.snippet}`).join('\n\n')
          : 'No results. Try a different query.';
      return { content, display: { kind: 'search', query, results: results.map(({ title, url, snippet }) => ({ title, url, snippet })) } };
    },
  };
}

function refusedHost(error: unknown): string | null {
  const message = errorText(error);
  const at = message.indexOf(PRIVATE_REFUSED);
  return at < 0 ? null : message.slice(at + PRIVATE_REFUSED.length).trim();
}

export function privateRefusal(host: string): string {
  return `The user did not allow reading ${host}, an address on their own computer or local network. Do not retry it; continue without this page.`;
}

/** Reads the page; an address on the user's machine or network is asked about first, on its own. */
async function readPage(deps: ToolDeps, url: string, ctx: ToolContext): Promise<{ page: FetchedPage; shot?: ImageShot } | { refused: string }> {
  const web = deps.platform.web;
  const shotOf = (allowPrivate: boolean) => web.screenshot(url, allowPrivate ? { allowPrivate } : undefined).catch(() => undefined);
  let shot = shotOf(false);
  try {
    const page = await web.fetchPage(url);
    return { page, shot: await shot };
  } catch (error) {
    const host = refusedHost(error);
    if (host === null) throw error;
    await shot;
    const allowed = await ctx.confirm({ kind: 'text', text: `Adresse locale ou privée : ${host}` });
    if (!allowed) return { refused: host };
    shot = shotOf(true);
    const page = await web.fetchPage(url, { allowPrivate: true });
    return { page, shot: await shot };
  }
}

function hostAndPath(arg: string): string {
  try {
    const u = new URL(normaliseWebAddress(arg));
    return u.pathname === '/' ? u.host : `${u.host}${u.pathname}`;
  } catch {
    return arg;
  }
}

function webFetchTool(deps: ToolDeps): ToolSpec {
  return {
    name: 'web_fetch',
    kind: 'network',
    description:
      'Open a web page: returns its readable text, and the user sees a live preview (screenshot) of it. Whenever the user gives a URL or a domain name (e.g. "example.com", "docs.python.org/3/tutorial"), call this on it directly — never web_search for an address. Also use it after web_search to read a source in full.',
    parameters: {
      type: 'object',
      properties: { url: { type: 'string', description: 'URL or bare domain ("example.com" becomes "https://example.com").' } },
      required: ['url'],
    },
    summarize: (args) => ({ verb: 'Lecture web', target: hostAndPath(str(args.url)) }),
    async execute(args, ctx) {
      const url = normaliseWebAddress(str(args.url));
      const read = await readPage(deps, url, ctx);
      if ('refused' in read) return { content: privateRefusal(read.refused), isError: true };
      const { page, shot } = read;
      const text = page.text.length > PAGE_TEXT ? `${page.text.slice(0, PAGE_TEXT)}\n… [truncated]` : page.text;
      const body = text || '(no readable text — the page may be rendered by JavaScript)';
      return {
        content: `# ${page.title}\n${page.url}\n\n${body}`,
        display: { kind: 'page', url: page.url, title: page.title, excerpt: page.text.slice(0, EXCERPT), ...(shot ? { shot } : {}) },
      };
    },
  };
}

export function webTools(deps: ToolDeps): ToolSpec[] {
  return [webSearchTool(deps), webFetchTool(deps)];
}
