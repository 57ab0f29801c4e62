// A server reached by HTTP POST in the streamable style: each message is one POST; answers come
// back as JSON or as server-sent events in the response; the server may assign a session.
import { readSse } from '../models/streamReaders';
import type { PlatformRequestInit } from '../platform';
import { errorText, truncate } from '../platform/utils';
import type { McpServerConfig } from '../stores/mcpConfig';
import { MCP_PROTOCOL_VERSION, mcpTexts, type McpClient, type McpTransport } from './mcpClient';
import { MCP_LIMITS } from './mcpLimits';

export type Fetch = (url: string, init?: PlatformRequestInit) => Promise<Response>;

// The session is ended by a DELETE at close; a server that does not answer it is left behind.
const CLOSE_WAIT_MS = 3000;
// A failure shows the first 200 characters of its body: no more than this is read of it.
const FAILURE_BYTES = 1024;

type Body = ReadableStream<Uint8Array>;

/** The body, failing once more than `max` bytes have come (the rest is not read). */
function capped(body: Body, max: number): Body {
  let seen = 0;
  return body.pipeThrough(
    new TransformStream<Uint8Array, Uint8Array>({
      transform(chunk, controller) {
        seen += chunk.byteLength;
        if (seen > max) controller.error(new Error(mcpTexts.tooLarge));
        else controller.enqueue(chunk);
      },
    }),
  );
}

/** The start of a body, about `max` bytes of it at most, whether or not the body ever ends. */
async function headText(body: Body | null, max: number): Promise<string> {
  if (!body) return '';
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let text = '';
  try {
    for (let bytes = 0; bytes < max; ) {
      const { done, value } = await reader.read();
      if (done) break;
      bytes += value.byteLength;
      text += decoder.decode(value, { stream: true });
    }
  } catch {
    // what came before the failure is the text
  }
  await reader.cancel().catch(() => {});
  return text;
}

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
      if (!response.body) return;
      const body = capped(response.body, MCP_LIMITS.answerBytes);
      const type = response.headers.get('content-type') ?? '';
      if (type.includes('text/event-stream')) {
        for await (const data of readSse(body, stop.signal)) client.receiveLine(data);
        return;
      }
      client.receiveLine(await new Response(body).text());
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
        const body = await headText(response.body, FAILURE_BYTES);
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
