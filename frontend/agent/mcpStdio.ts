// A server started as a local program through the host: one JSON-RPC message per line on its
// standard streams.
import type { Platform } from '../platform';
import type { McpServerConfig } from '../stores/mcpConfig';
import { mcpTexts, type McpClient, type McpTransport } from './mcpClient';

/**
 * Opens the process under `hostId`. `onExit` is called once when the process ends by itself,
 * never after the client closed it.
 */
export function stdioTransport(
  mcp: Platform['mcp'],
  hostId: string,
  config: McpServerConfig,
  onExit: () => void,
): (client: McpClient) => Promise<McpTransport> {
  return async (client) => {
    if (!config.command?.trim()) throw new Error(mcpTexts.noCommand);
    let closing = false;
    const handle = await mcp.spawn(
      hostId,
      config.command,
      config.args ?? [],
      config.env ?? {},
      (line) => client.receiveLine(line),
      () => {
        client.failPending(mcpTexts.serverStopped);
        if (!closing) onExit();
      },
    );
    return {
      send: (text) => handle.send(text),
      close: async () => {
        closing = true;
        await handle.close();
      },
    };
  };
}
