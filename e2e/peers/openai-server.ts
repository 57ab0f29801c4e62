// A scripted OpenAI-compatible server on 127.0.0.1 for tests: GET /models and POST
// /chat/completions, answering from a queue of scripted replies (or a handler). Streams are
// server-sent events cut at chosen byte boundaries with chosen delays; failures cover the
// statuses and error bodies providers send, cut streams, slow first bytes, endless streams and
// stalled connections.
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo, Socket } from 'node:net';

export interface ScriptedReply {
  /** HTTP status; 200 by default. */
  status?: number;
  headers?: Record<string, string>;
  /** A plain body (error answers, or a raw stream when given with `contentType`). */
  body?: string;
  contentType?: string;
  /** SSE data payloads: objects are sent as JSON, strings as they are. */
  events?: (object | string)[];
  /** Appends the "[DONE]" event; true by default. */
  done?: boolean;
  /** Cuts the stream bytes into pieces of this many bytes (default: one piece per event). */
  chunkBytes?: number;
  /** Cuts the stream bytes at these offsets instead. */
  cutAt?: number[];
  /** Delay before each piece after the first, in ms. */
  delayMs?: number;
  /** Delay before the status line, in ms. */
  firstByteDelayMs?: number;
  /** Destroys the connection after this many stream bytes (a stream cut mid-way). */
  dropAfterBytes?: number;
  /** Keeps sending text deltas every `delayMs` (default 5) until the client goes away. */
  endless?: boolean;
  /** Sends nothing at all, not even the status line, until the client goes away. */
  stallBeforeStatus?: boolean;
  /** Sends the status line and this many stream bytes, then nothing more until the client goes away. */
  stallAfterBytes?: number;
}

export interface RecordedRequest {
  method: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  /** Parsed JSON body, or null. */
  body: Record<string, unknown> | null;
  at: number;
}

export type ReplyHandler = (request: RecordedRequest) => ScriptedReply | Promise<ScriptedReply>;

export interface OpenAIServer {
  /** Base URL of the OpenAI-compatible API, e.g. http://127.0.0.1:PORT/v1 */
  baseUrl: string;
  requests: RecordedRequest[];
  /** Replies used by the next chat requests, in order. */
  enqueue(...replies: ScriptedReply[]): void;
  /** Answers chat requests when the queue is empty. */
  setHandler(handler: ReplyHandler | null): void;
  /** Models listed by GET /models (entries of `data`). */
  setModels(models: object[]): void;
  /** With a key, every request without "Bearer {key}" is refused with 401, as providers do. */
  setApiKey(key: string | null): void;
  /** Chat responses still being written. */
  openStreams(): number;
  /** Resolves true once no chat response is being written; false when `timeoutMs` is given and passes first. */
  idle(timeoutMs?: number): Promise<boolean>;
  close(): Promise<void>;
}

const encoder = new TextEncoder();

/** One streamed chat-completions chunk. */
export function chunk(delta: Record<string, unknown>, finishReason: string | null = null, extra: object = {}): object {
  return {
    id: 'chatcmpl-test',
    object: 'chat.completion.chunk',
    created: 1_700_000_000,
    model: 'test-model',
    choices: [{ index: 0, delta, finish_reason: finishReason }],
    ...extra,
  };
}

export function usageChunk(promptTokens: number, completionTokens: number): object {
  return {
    id: 'chatcmpl-test',
    object: 'chat.completion.chunk',
    choices: [],
    usage: { prompt_tokens: promptTokens, completion_tokens: completionTokens, total_tokens: promptTokens + completionTokens },
  };
}

/** A text answer streamed in deltas of `size` characters, ending with `stop` (and usage when given). */
export function textReply(text: string, options: { size?: number; usage?: [number, number] } & ScriptedReply = {}): ScriptedReply {
  const { size = 8, usage, ...rest } = options;
  const events: object[] = [chunk({ role: 'assistant', content: '' })];
  const chars = [...text];
  for (let i = 0; i < chars.length; i += size) events.push(chunk({ content: chars.slice(i, i + size).join('') }));
  events.push(chunk({}, 'stop'));
  if (usage) events.push(usageChunk(usage[0], usage[1]));
  return { events, ...rest };
}

/** Error bodies in the shapes various providers send. */
export const errorBodies = {
  openai: (message: string, code: string | number = 'error') =>
    JSON.stringify({ error: { message, type: 'invalid_request_error', param: null, code } }),
  gemini: (message: string, code = 429) => JSON.stringify([{ error: { code, message, status: 'RESOURCE_EXHAUSTED' } }]),
  plainError: (message: string) => JSON.stringify({ error: message }),
  topMessage: (message: string) => JSON.stringify({ object: 'error', message, type: 'invalid_request_error' }),
  html: (title: string) => `<!DOCTYPE html><html><head><title>${title}</title></head><body><h1>${title}</h1>${'<p>upstream</p>'.repeat(20)}</body></html>`,
};

export function errorReply(status: number, body: string, headers: Record<string, string> = {}): ScriptedReply {
  const json = body.startsWith('{') || body.startsWith('[');
  return { status, body, headers, contentType: json ? 'application/json' : 'text/html' };
}

const eventText = (e: object | string) => `data: ${typeof e === 'string' ? e : JSON.stringify(e)}\n\n`;

/** The stream bytes of a reply's first `n` events: where to cut or stall it right after them. */
export function eventBytes(reply: ScriptedReply, n: number): number {
  return (reply.events ?? []).slice(0, n).reduce((sum, e) => sum + encoder.encode(eventText(e)).length, 0);
}

function streamBytes(reply: ScriptedReply): Uint8Array {
  const events = reply.events ?? [];
  let text = '';
  for (const e of events) text += eventText(e);
  if (reply.done !== false) text += 'data: [DONE]\n\n';
  return encoder.encode(text);
}

function pieces(bytes: Uint8Array, reply: ScriptedReply): Uint8Array[] {
  const cuts: number[] = [];
  if (reply.cutAt) cuts.push(...reply.cutAt.filter((c) => c > 0 && c < bytes.length));
  else if (reply.chunkBytes) for (let c = reply.chunkBytes; c < bytes.length; c += reply.chunkBytes) cuts.push(c);
  else if (!reply.body) {
    // one piece per event
    for (let i = 0; i + 1 < bytes.length; i++) if (bytes[i] === 10 && bytes[i + 1] === 10) cuts.push(i + 2);
  }
  cuts.sort((a, b) => a - b);
  const out: Uint8Array[] = [];
  let start = 0;
  for (const c of cuts) {
    if (c > start) out.push(bytes.subarray(start, c));
    start = c;
  }
  if (start < bytes.length) out.push(bytes.subarray(start));
  return out;
}

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function readBody(req: IncomingMessage): Promise<string> {
  const parts: Buffer[] = [];
  for await (const part of req) parts.push(part as Buffer);
  return Buffer.concat(parts).toString('utf8');
}

/** `cors`: answer pages of any origin, as hosted providers do (the browser preview calls it from a tab). */
export async function startOpenAIServer(
  options: { handler?: ReplyHandler; models?: object[]; cors?: boolean; apiKey?: string } = {},
): Promise<OpenAIServer> {
  let apiKey: string | null = options.apiKey ?? null;
  const queue: ScriptedReply[] = [];
  let handler: ReplyHandler | null = options.handler ?? null;
  let models: object[] = options.models ?? [{ id: 'test-model', object: 'model', context_length: 32768 }];
  const requests: RecordedRequest[] = [];
  const sockets = new Set<Socket>();
  let streaming = 0;
  const idleWaiters: (() => void)[] = [];

  const finishStream = () => {
    streaming--;
    if (streaming === 0) for (const w of idleWaiters.splice(0)) w();
  };

  async function answerChat(req: IncomingMessage, res: ServerResponse, record: RecordedRequest): Promise<void> {
    const reply = queue.shift() ?? (handler ? await handler(record) : textReply('ok'));
    const clientGone = new Promise<void>((resolve) => {
      if (res.destroyed) resolve();
      else res.once('close', () => resolve());
    });
    if (reply.stallBeforeStatus) return clientGone;
    if (reply.firstByteDelayMs) await wait(reply.firstByteDelayMs);
    if (res.destroyed) return;
    const status = reply.status ?? 200;
    const headers: Record<string, string> = {
      'content-type': reply.contentType ?? (status === 200 ? 'text/event-stream' : 'application/json'),
      ...reply.headers,
    };
    res.writeHead(status, headers);
    if (reply.endless) {
      res.write(encoder.encode(`data: ${JSON.stringify(chunk({ role: 'assistant', content: '' }))}\n\n`));
      let n = 0;
      while (!res.destroyed && !res.writableEnded) {
        await wait(reply.delayMs ?? 5);
        if (res.destroyed) break;
        res.write(encoder.encode(`data: ${JSON.stringify(chunk({ content: `mot${n++} ` }))}\n\n`));
      }
      return;
    }
    const bytes = reply.body !== undefined ? encoder.encode(reply.body) : streamBytes(reply);
    if (reply.stallAfterBytes !== undefined) {
      if (reply.stallAfterBytes > 0) res.write(bytes.subarray(0, reply.stallAfterBytes));
      else res.flushHeaders();
      return clientGone;
    }
    let sent = 0;
    const list = pieces(bytes, reply);
    for (let i = 0; i < list.length; i++) {
      if (i > 0 && reply.delayMs) await wait(reply.delayMs);
      if (res.destroyed) return;
      let piece = list[i]!;
      if (reply.dropAfterBytes !== undefined && sent + piece.length >= reply.dropAfterBytes) {
        piece = piece.subarray(0, reply.dropAfterBytes - sent);
        if (piece.length) await new Promise<void>((r) => res.write(piece, () => r()));
        await wait(10);
        res.destroy();
        return;
      }
      res.write(piece);
      sent += piece.length;
    }
    res.end();
  }

  const server = createServer((req, res) => {
    if (options.cors) {
      res.setHeader('access-control-allow-origin', '*');
      if (req.method === 'OPTIONS') {
        res.writeHead(204, {
          'access-control-allow-methods': 'GET, POST',
          'access-control-allow-headers': req.headers['access-control-request-headers'] ?? '*',
          'access-control-max-age': '600',
        });
        res.end();
        return;
      }
    }
    void (async () => {
      const text = await readBody(req);
      let body: Record<string, unknown> | null;
      try {
        body = text ? (JSON.parse(text) as Record<string, unknown>) : null;
      } catch {
        body = null;
      }
      const url = new URL(req.url ?? '/', 'http://127.0.0.1');
      const path = url.pathname.replace(/^\/v1/, '');
      const record: RecordedRequest = { method: req.method ?? 'GET', path, headers: req.headers, body, at: Date.now() };
      if (apiKey !== null && req.headers.authorization !== `Bearer ${apiKey}`) {
        requests.push(record);
        res.writeHead(401, { 'content-type': 'application/json' });
        res.end(errorBodies.openai('Incorrect API key provided.', 'invalid_api_key'));
        return;
      }
      if (req.method === 'GET' && path === '/models') {
        requests.push(record);
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ object: 'list', data: models }));
        return;
      }
      if (req.method === 'POST' && path === '/chat/completions') {
        requests.push(record);
        streaming++;
        let finished = false;
        const done = () => {
          if (!finished) {
            finished = true;
            finishStream();
          }
        };
        res.on('close', done);
        try {
          await answerChat(req, res, record);
        } catch {
          res.destroy();
        }
        return;
      }
      res.writeHead(404, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ error: { message: `Unknown path ${path}` } }));
    })();
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = (server.address() as AddressInfo).port;

  return {
    baseUrl: `http://127.0.0.1:${port}/v1`,
    requests,
    enqueue: (...replies) => void queue.push(...replies),
    setHandler: (h) => void (handler = h),
    setModels: (m) => void (models = m),
    setApiKey: (key) => void (apiKey = key),
    openStreams: () => streaming,
    idle: (timeoutMs) =>
      streaming === 0
        ? Promise.resolve(true)
        : new Promise<boolean>((resolve) => {
            const timer = timeoutMs === undefined ? undefined : setTimeout(() => resolve(false), timeoutMs);
            idleWaiters.push(() => {
              clearTimeout(timer);
              resolve(true);
            });
          }),
    close: () =>
      new Promise<void>((resolve) => {
        for (const s of sockets) s.destroy();
        server.close(() => resolve());
      }),
  };
}
