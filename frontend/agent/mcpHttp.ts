// A server reached by HTTP POST in the streamable style: each message is one POST; answers come
// back as JSON or as server-sent events in the response; the server may assign a session.
import { readSse } from '../models/streamReaders';
import type { PlatformRequestInit } from '../platform';
import { errorText, truncate } from '../platform/utils';
import type { McpServerConfig } from '../stores/mcpConfig';
import { MCP_PROTOCOL_VERSION, mcpTexts, type McpClient, type McpTransport } from './mcpClient';

export type Fetch = (url: string, init?: PlatformRequestInit) => Promise<Response>;

// The session is ended by a DELETE at close; a server that does not answer it is left behind.
const CLOSE_WAIT_MS = 3000;

export function httpTransport(fetch: Fetch, config: McpServerConfig): (client: McpClient) => Promise<McpTransport> {
  return async (client) => {
    const url = config.url?.trim();
    if (!url) throw new Error(mcpTexts.noUrl);
    let sessionId: string | null = null;
    // The configured headers carry the user's credentials for this server: none of them may
    // follow a redirect to another origin.
    const secretHeaders = Object.keys(config.headers ?? {});
    // Aborts every request and answer stream still open when the connection closes.
    const stop = new AbortController();

    const headers = (): Record<string, string> => {
      const h: Record<string, string> = {
        'Content-Type': 'application/json',
        Accept: 'application/json, text/event-stream',
        'MCP-Protocol-Version': MCP_PROTOCOL_VERSION,
        ...(config.headers ?? {}),
      };
      if (sessionId !== null) h['Mcp-Session-Id'] = sessionId;
      return h;
    };

    const handleBody = async (response: Response) => {
      const type = response.headers.get('content-type') ?? '';
      if (type.includes('text/event-stream') && response.body) {
        for await (const data of readSse(response.body, stop.signal)) client.receiveLine(data);
        return;
      }
      client.receiveLine(await response.text());
    };

    const post = async (text: string, expectAnswer: boolean) => {
      if (stop.signal.aborted) throw new Error(mcpTexts.serverStopped);
      let response: Response;
      try {
        response = await fetch(url, { method: 'POST', headers: headers(), body: text, signal: stop.signal, secretHeaders });
      } catch (error) {
        throw new Error(stop.signal.aborted ? mcpTexts.serverStopped : errorText(error), { cause: error });
      }
      const assigned = response.headers.get('mcp-session-id');
      if (assigned) sessionId = assigned;
      if (response.status === 202) {
        await response.body?.cancel().catch(() => {});
        return;
      }
      if (!response.ok) {
        const body = await response.text().catch(() => '');
        throw new Error(`HTTP ${response.status} : ${truncate(body, 200)}`);
      }
      if (!expectAnswer) {
        await response.body?.cancel().catch(() => {});
        return;
      }
      try {
        await handleBody(response);
      } catch (error) {
        if (!stop.signal.aborted) throw error instanceof Error ? error : new Error(errorText(error));
      }
    };

    return {
      send: post,
      close: async () => {
        stop.abort();
        if (sessionId === null) return;
        const ended = fetch(url, { method: 'DELETE', headers: headers(), secretHeaders }).then(
          (r) => r.body?.cancel(),
          () => undefined,
        );
        let timer: ReturnType<typeof setTimeout> | undefined;
        const late = new Promise<void>((resolve) => {
          timer = setTimeout(resolve, CLOSE_WAIT_MS);
        });
        await Promise.race([ended, late]);
        clearTimeout(timer);
      },
    };
  };
}
