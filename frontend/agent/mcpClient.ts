// One connection to one MCP server: JSON-RPC 2.0 requests matched to their answers by id, the
// handshake, the tool list and tool calls. The transport (a process's standard streams or HTTP)
// only carries messages; everything the protocol means lives here.
import { maskSecretValues, redactSecrets } from '../models/redact';
import { abortError, errorText, isRecord, truncate } from '../platform/utils';
import { MCP_LIMITS } from './mcpLimits';

export const MCP_PROTOCOL_VERSION = '2025-06-18';
export const MCP_CLIENT_INFO = { name: 'tolva', version: '0.1.0' };
// Roots are declared so that servers which ask for them get an answer rather than guessing;
// the list is empty: a server keeps the folders it was started with.
export const MCP_CLIENT_CAPABILITIES = { roots: {} };
export const MCP_REQUEST_TIMEOUT_MS = 30_000;

export const mcpTexts = {
  serverStopped: 'Le serveur MCP s’est arrêté',
  timeout: (method: string) => `Délai dépassé pour ${method}`,
  noCommand: 'Commande manquante',
  noUrl: 'Adresse manquante',
  tooLarge: 'Réponse du serveur MCP trop volumineuse',
};

/** A tool as the server describes it. */
export interface McpTool {
  name: string;
  description?: string;
  inputSchema?: unknown;
}

export interface McpCallResult {
  text: string;
  isError: boolean;
}

/** Carries JSON-RPC texts to the server; what comes back goes to the client's `receive`. */
export interface McpTransport {
  /** Sends one message; `expectAnswer` is false for notifications and answers to the server. */
  send(text: string, expectAnswer: boolean): Promise<void>;
  close(): Promise<void>;
}

export type RpcMessage = Record<string, unknown>;

interface Pending {
  method: string;
  resolve: (result: unknown) => void;
  reject: (error: Error) => void;
  timer: ReturnType<typeof setTimeout>;
}

const METHOD_NOT_FOUND = -32601;

/** Answers to what servers may ask of a client that offers no sampling nor elicitation. */
function answerFor(method: string): { result: unknown } | null {
  if (method === 'ping') return { result: {} };
  if (method === 'roots/list') return { result: { roots: [] } };
  return null;
}

export interface McpClientOptions {
  /** Request time-out, shortened by tests. */
  timeoutMs?: number;
  /**
   * The values the server was configured with (environment, headers): a server may echo them
   * in an error or a result, and nothing it says goes on to the model or the status with them.
   */
  secrets?: readonly string[];
}

export class McpClient {
  tools: McpTool[] = [];
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private transport: McpTransport | null = null;
  private closed = false;
  private readonly timeoutMs: number;
  private readonly secrets: readonly string[];

  constructor(
    private readonly open: (client: McpClient) => Promise<McpTransport>,
    options: McpClientOptions = {},
  ) {
    this.timeoutMs = options.timeoutMs ?? MCP_REQUEST_TIMEOUT_MS;
    this.secrets = options.secrets ?? [];
  }

  get isClosed(): boolean {
    return this.closed;
  }

  async connect(): Promise<void> {
    try {
      const transport = await this.open(this);
      if (this.closed) {
        await transport.close().catch(() => {});
        throw new Error(mcpTexts.serverStopped);
      }
      this.transport = transport;
      await this.request('initialize', {
        protocolVersion: MCP_PROTOCOL_VERSION,
        capabilities: MCP_CLIENT_CAPABILITIES,
        clientInfo: MCP_CLIENT_INFO,
      });
      await this.notify('notifications/initialized');
      this.tools = await this.listTools();
    } catch (error) {
      throw this.scrubbed(error);
    }
  }

  // Pages until the server has no more, a cursor comes back, or a cap is reached: a server that
  // keeps handing out fresh cursors would otherwise keep the connection busy forever.
  private async listTools(): Promise<McpTool[]> {
    const tools: McpTool[] = [];
    const seen = new Set<string>();
    let cursor: string | undefined;
    for (let pages = 0; pages < MCP_LIMITS.toolPages && tools.length < MCP_LIMITS.toolsPerServer; pages++) {
      const result = await this.request('tools/list', cursor === undefined ? {} : { cursor });
      const page = isRecord(result) && Array.isArray(result.tools) ? result.tools : [];
      for (const t of page) {
        if (tools.length === MCP_LIMITS.toolsPerServer) break;
        const tool = usableTool(t);
        if (tool) tools.push(tool);
      }
      const next = isRecord(result) ? result.nextCursor : undefined;
      if (typeof next !== 'string' || next === '' || seen.has(next)) break;
      seen.add(next);
      cursor = next;
    }
    return tools;
  }

  /** A request; `signal` gives it up, and the server is told so. */
  request(method: string, params: unknown, timeoutMs = this.timeoutMs, signal?: AbortSignal): Promise<unknown> {
    return this.exchange(method, params, timeoutMs, signal).catch((error: unknown) => {
      throw this.scrubbed(error);
    });
  }

  private exchange(method: string, params: unknown, timeoutMs: number, signal: AbortSignal | undefined): Promise<unknown> {
    if (this.closed || !this.transport) return Promise.reject(new Error(mcpTexts.serverStopped));
    if (signal?.aborted) return Promise.reject(abortError());
    const id = this.nextId++;
    const text = JSON.stringify({ jsonrpc: '2.0', id, method, params });
    return new Promise((resolve, reject) => {
      const onAbort = () => {
        const entry = this.pending.get(id);
        if (!entry) return;
        this.pending.delete(id);
        clearTimeout(entry.timer);
        reject(abortError());
        this.notify('notifications/cancelled', { requestId: id, reason: 'The user stopped the run.' }).catch(() => {});
      };
      const detach = () => signal?.removeEventListener('abort', onAbort);
      const timer = setTimeout(() => {
        this.pending.delete(id);
        detach();
        reject(new Error(mcpTexts.timeout(method)));
      }, timeoutMs);
      this.pending.set(id, {
        method,
        resolve: (result) => {
          detach();
          resolve(result);
        },
        reject: (error) => {
          detach();
          reject(error);
        },
        timer,
      });
      signal?.addEventListener('abort', onAbort, { once: true });
      this.transport!.send(text, true).catch((error: unknown) => {
        const entry = this.pending.get(id);
        if (!entry) return;
        this.pending.delete(id);
        clearTimeout(entry.timer);
        entry.reject(error instanceof Error ? error : new Error(errorText(error)));
      });
    });
  }

  async notify(method: string, params?: unknown): Promise<void> {
    if (this.closed || !this.transport) throw new Error(mcpTexts.serverStopped);
    const message: RpcMessage = { jsonrpc: '2.0', method };
    if (params !== undefined) message.params = params;
    await this.transport.send(JSON.stringify(message), false);
  }

  async callTool(name: string, args: unknown, signal?: AbortSignal): Promise<McpCallResult> {
    const { text, isError } = toolResultText(await this.request('tools/call', { name, arguments: args }, this.timeoutMs, signal));
    return { text: capResult(maskSecretValues(text, this.secrets)), isError };
  }

  /** The error as it may be shown and kept: configured values masked, its length capped. */
  private scrubbed(error: unknown): unknown {
    if (error instanceof Error && error.name === 'AbortError') return error;
    const original = errorText(error);
    const message = truncate(redactSecrets(original, this.secrets), MCP_LIMITS.errorChars);
    return error instanceof Error && message === original ? error : new Error(message);
  }

  /** One message from the server. */
  receive(message: unknown): void {
    if (!isRecord(message)) return;
    if (typeof message.method === 'string') {
      if (message.id !== undefined && message.id !== null) this.answerServer(message.id, message.method);
      return; // notifications are not used
    }
    if (message.id === undefined || message.id === null) return;
    const id = Number(message.id);
    const entry = this.pending.get(id);
    if (!entry) return;
    this.pending.delete(id);
    clearTimeout(entry.timer);
    if (isRecord(message.error)) entry.reject(new Error(String(message.error.message ?? '')));
    else entry.resolve(message.result);
  }

  /** A line of a process's output: JSON, or ignored. */
  receiveLine(line: string): void {
    let message: unknown;
    try {
      message = JSON.parse(line);
    } catch {
      return;
    }
    if (Array.isArray(message)) for (const m of message) this.receive(m);
    else this.receive(message);
  }

  // A server waits for the answer to its own request: silence would block it.
  private answerServer(id: unknown, method: string): void {
    if (this.closed || !this.transport) return;
    const answer = answerFor(method);
    const message = answer
      ? { jsonrpc: '2.0', id, result: answer.result }
      : { jsonrpc: '2.0', id, error: { code: METHOD_NOT_FOUND, message: `Method not found: ${method}` } };
    this.transport.send(JSON.stringify(message), false).catch(() => {});
  }

  /** Every request still waiting fails now. */
  failPending(reason: string): void {
    const entries = [...this.pending.values()];
    this.pending.clear();
    for (const entry of entries) {
      clearTimeout(entry.timer);
      entry.reject(new Error(reason));
    }
  }

  /** Stops the connection; waiting requests fail at once. */
  async close(): Promise<void> {
    if (this.closed) return;
    this.closed = true;
    this.failPending(mcpTexts.serverStopped);
    const transport = this.transport;
    this.transport = null;
    if (transport) await transport.close();
  }
}

/** A tool as listed, or null when its name or its schema is missing or oversized; a description that is no text is dropped. */
function usableTool(tool: unknown): McpTool | null {
  if (!isRecord(tool) || typeof tool.name !== 'string' || tool.name.length > MCP_LIMITS.toolNameChars) return null;
  if (tool.inputSchema !== undefined && JSON.stringify(tool.inputSchema).length > MCP_LIMITS.schemaChars) return null;
  const description = typeof tool.description === 'string' ? tool.description : undefined;
  return { name: tool.name, description, inputSchema: tool.inputSchema };
}

function capResult(text: string): string {
  if (text.length <= MCP_LIMITS.resultChars) return text;
  return `${text.slice(0, MCP_LIMITS.resultChars)}\n\n[Result truncated: ${text.length - MCP_LIMITS.resultChars} more characters]`;
}

/** The text the model reads of a `tools/call` answer. */
export function toolResultText(result: unknown): McpCallResult {
  const answer = isRecord(result) ? result : {};
  const content = Array.isArray(answer.content) ? answer.content : [];
  const pieces = content.map((item): string => {
    if (!isRecord(item)) return '';
    if (item.type === 'text') return typeof item.text === 'string' ? item.text : '';
    if (item.type === 'resource') {
      const resource = isRecord(item.resource) ? item.resource : {};
      if (typeof resource.text === 'string') return resource.text;
      return typeof resource.uri === 'string' ? resource.uri : '';
    }
    return `[${String(item.type)}]`;
  });
  let text = pieces.filter((p) => p !== '').join('\n');
  if (text === '') text = answer.structuredContent !== undefined ? JSON.stringify(answer.structuredContent, null, 2) : '(no content)';
  return { text, isError: Boolean(answer.isError) };
}
