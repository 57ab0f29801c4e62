// Test wiring for the MCP client: the host's process contract (line-delimited JSON over a
// child's standard streams, started through /bin/sh) in Node, the npm reference servers, a
// fetch that records what crossed it, and scripted HTTP peers on 127.0.0.1.
import { spawn, type ChildProcess } from 'node:child_process';
import { createServer as createHttpServer, type IncomingHttpHeaders, type IncomingMessage, type ServerResponse } from 'node:http';
import { createServer } from 'node:net';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import type { McpHandle, Platform } from '../platform';

const modules = fileURLToPath(new URL('../../node_modules/@modelcontextprotocol/', import.meta.url));
export const EVERYTHING = `${modules}server-everything/dist/index.js`;
export const FILESYSTEM = `${modules}server-filesystem/dist/index.js`;

export interface NodeMcpHost {
  mcp: Platform['mcp'];
  /** Processes by host id, newest last. */
  children: Map<string, ChildProcess>;
  /** Lines the client wrote, by host id. */
  sent: Map<string, string[]>;
  /** Resolves when a line matching `test` has been written to the server under `id`. */
  sentLine(id: string, test: (message: Record<string, unknown>) => boolean): Promise<Record<string, unknown>>;
  killAll(): void;
}

export function nodeMcpHost(): NodeMcpHost {
  const children = new Map<string, ChildProcess>();
  const sent = new Map<string, string[]>();
  const waiters: { id: string; test: (m: Record<string, unknown>) => boolean; resolve: (m: Record<string, unknown>) => void }[] = [];
  const noteSent = (id: string, line: string) => {
    sent.set(id, [...(sent.get(id) ?? []), line]);
    const message = JSON.parse(line) as Record<string, unknown>;
    for (const w of [...waiters]) {
      if (w.id === id && w.test(message)) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(message);
      }
    }
  };
  const mcp: Platform['mcp'] = {
    stdioAvailable: true,
    spawn(id, command, args, env, onLine, onExit): Promise<McpHandle> {
      children.get(id)?.kill('SIGKILL');
      const child = spawn('/bin/sh', ['-c', 'exec "$0" "$@"', command, ...args], {
        env: { ...process.env, ...env },
        stdio: ['pipe', 'pipe', 'ignore'],
      });
      children.set(id, child);
      const lines = createInterface({ input: child.stdout! });
      lines.on('line', onLine);
      lines.on('close', () => onExit(child.exitCode));
      child.stdin!.on('error', () => {});
      return new Promise((resolve, reject) => {
        child.once('error', reject);
        child.once('spawn', () =>
          resolve({
            send: (line) =>
              new Promise((done, fail) => {
                if (child.killed || child.exitCode !== null || child.stdin!.destroyed) return fail(new Error('Serveur MCP non démarré'));
                noteSent(id, line);
                child.stdin!.write(`${line}\n`, (e) => (e ? fail(e) : done()));
              }),
            close: async () => {
              child.kill('SIGKILL');
            },
          }),
        );
      });
    },
  };
  return {
    mcp,
    children,
    sent,
    sentLine: (id, test) =>
      new Promise((resolve) => {
        const earlier = (sent.get(id) ?? []).map((l) => JSON.parse(l) as Record<string, unknown>).find(test);
        if (earlier) resolve(earlier);
        else waiters.push({ id, test, resolve });
      }),
    killAll: () => {
      for (const child of children.values()) child.kill('SIGKILL');
    },
  };
}

export interface Exchange {
  method: string;
  headers: Record<string, string>;
  body: string;
  status: number;
  contentType: string;
  sessionId: string | null;
}

/** Node's fetch, recording each exchange; `hold` may delay a request until it resolves. */
export function recordingFetch(hold?: (body: string) => Promise<void> | undefined) {
  const exchanges: Exchange[] = [];
  const fetchFn = async (url: string, init: RequestInit = {}): Promise<Response> => {
    const body = typeof init.body === 'string' ? init.body : '';
    await hold?.(body);
    const response = await fetch(url, init);
    exchanges.push({
      method: init.method ?? 'GET',
      headers: Object.fromEntries(new Headers(init.headers).entries()),
      body,
      status: response.status,
      contentType: response.headers.get('content-type') ?? '',
      sessionId: response.headers.get('mcp-session-id'),
    });
    return response;
  };
  return { fetch: fetchFn, exchanges };
}

export async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolve(port));
    });
  });
}

/** server-everything in its streamable-HTTP mode; resolves once it accepts connections on 127.0.0.1. */
export async function startHttpEverything(): Promise<{ url: string; stop: () => void }> {
  const port = await freePort();
  const child = spawn(process.execPath, [EVERYTHING, 'streamableHttp'], { env: { ...process.env, PORT: String(port) }, stdio: 'ignore' });
  const url = `http://127.0.0.1:${port}/mcp`;
  for (;;) {
    if (child.exitCode !== null) throw new Error('server-everything ended before listening');
    try {
      const probe = await fetch(url, { method: 'GET' });
      await probe.body?.cancel();
      break;
    } catch {
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  return { url, stop: () => child.kill('SIGKILL') };
}

export interface PeerExchange {
  method: unknown;
  headers: IncomingHttpHeaders;
}

export interface PeerAnswer {
  status: number;
  /** Sent as it stands when a string, else as JSON. */
  body?: unknown;
  session?: string;
  /** The body is sent and the answer never ends (until the peer closes). */
  endless?: boolean;
}

export interface HttpPeer {
  url: string;
  /** Each request, in the order it arrived. */
  seen: PeerExchange[];
  close(): Promise<void>;
}

async function listenOnLoopback(handle: (req: IncomingMessage, res: ServerResponse, text: string) => void, path: string): Promise<HttpPeer> {
  const seen: PeerExchange[] = [];
  const server = createHttpServer((req, res) => {
    let text = '';
    req.on('data', (c: Buffer) => (text += c.toString()));
    req.on('end', () => {
      let method: unknown;
      try {
        method = (JSON.parse(text) as { method?: unknown }).method;
      } catch {
        method = undefined;
      }
      seen.push({ method, headers: req.headers });
      handle(req, res, text);
    });
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${(server.address() as { port: number }).port}${path}`,
    seen,
    close: () =>
      new Promise<void>((r) => {
        server.closeAllConnections();
        server.close(() => r());
      }),
  };
}

/** An MCP server over HTTP on 127.0.0.1 that answers each JSON-RPC message in plain JSON as `answer` says. */
export function startMcpPeer(answer: (message: Record<string, unknown>, headers: IncomingHttpHeaders) => PeerAnswer): Promise<HttpPeer> {
  return listenOnLoopback((req, res, text) => {
    const reply = answer(JSON.parse(text || '{}') as Record<string, unknown>, req.headers);
    res.writeHead(reply.status, { 'content-type': 'application/json', ...(reply.session ? { 'mcp-session-id': reply.session } : {}) });
    const body = reply.body === undefined ? '' : typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body);
    if (reply.endless) res.write(body);
    else res.end(body);
  }, '/mcp');
}

/** A server on 127.0.0.1 that sends every request on to `target` with a 307 (method and body kept). */
export function startRedirector(target: string): Promise<HttpPeer> {
  return listenOnLoopback((_req, res) => {
    res.writeHead(307, { location: target });
    res.end();
  }, '/mcp');
}

/** The JSON-RPC answer to `message`. */
export function rpcResult(message: Record<string, unknown>, result: unknown): PeerAnswer {
  return { status: 200, body: { jsonrpc: '2.0', id: message.id, result } };
}
