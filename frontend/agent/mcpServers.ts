// The configured MCP servers while the app runs: which are connected, the state of each for the
// settings view, and the tools they offer. Each (re)connection of a server is a new client with
// a new generation number; a connection overtaken by a newer one closes itself and changes nothing.
import { create, type StoreApi, type UseBoundStore } from 'zustand';
import type { Platform } from '../platform';
import { errorText } from '../platform/utils';
import type { McpServerConfig } from '../stores/mcpConfig';
import { McpClient } from './mcpClient';
import { httpTransport } from './mcpHttp';
import { stdioTransport } from './mcpStdio';
import { mcpToolSpecs, type McpConnection } from './mcpTools';
import type { ToolSpec } from './toolTypes';

export interface McpServerStatus {
  state: 'off' | 'connecting' | 'ready' | 'error';
  toolCount: number;
  error?: string;
}

export const MCP_OFF: McpServerStatus = { state: 'off', toolCount: 0 };

export const mcpStatusTexts = {
  exited: 'Processus arrêté',
  unreadableSecrets: (error: string) => `Valeurs secrètes illisibles : ${error}`,
};

export type McpStatusStore = UseBoundStore<StoreApi<{ statuses: Record<string, McpServerStatus> }>>;

export interface McpServersDeps {
  platform: Pick<Platform, 'mcp' | 'fetch'>;
  /** Request time-out, shortened by tests. */
  timeoutMs?: number;
}

export interface McpServers {
  status: McpStatusStore;
  statusOf(id: string): McpServerStatus;
  /** (Re)connects one server. */
  start(config: McpServerConfig): Promise<void>;
  /** Disconnects one server; it shows `off`. */
  stop(id: string): Promise<void>;
  stopAll(): Promise<void>;
  /**
   * Brings the running servers in line with the settings: new or changed enabled servers
   * (re)connect, disabled and removed ones stop, unchanged ones are left alone. A server whose
   * secret values could not be read does not start with blank ones.
   */
  sync(configs: readonly McpServerConfig[], secretErrors?: Readonly<Record<string, string>>): Promise<void>;
  /** The tools of the connected servers, none named like one of `reserved`. */
  toolSpecs(reserved: ReadonlySet<string>): ToolSpec[];
}

/** The configured values a server must not hand back: each value, and the credentials of a "Scheme credentials" header. */
function secretValues(config: McpServerConfig): string[] {
  const values = [...Object.values(config.env ?? {}), ...Object.values(config.headers ?? {})];
  const credentials = Object.values(config.headers ?? {}).flatMap((v) => /^[A-Za-z][\w-]*\s+(\S.*)$/.exec(v.trim())?.[1] ?? []);
  return [...values, ...credentials];
}

export function createMcpServers(deps: McpServersDeps): McpServers {
  const status: McpStatusStore = create(() => ({ statuses: {} as Record<string, McpServerStatus> }));
  const generation = new Map<string, number>();
  // The newest client of each server, connecting or connected.
  const current = new Map<string, McpClient>();
  // Connected servers, in the order their connections completed.
  const registry = new Map<string, McpConnection>();
  // What `sync` last applied for each server.
  const applied = new Map<string, string>();

  const setStatus = (id: string, next: McpServerStatus) => status.setState((s) => ({ statuses: { ...s.statuses, [id]: next } }));
  const bump = (id: string) => {
    const gen = (generation.get(id) ?? 0) + 1;
    generation.set(id, gen);
    return gen;
  };

  async function closeCurrent(id: string): Promise<void> {
    const client = current.get(id);
    current.delete(id);
    registry.delete(id);
    if (client) await client.close().catch(() => {});
  }

  async function stop(id: string): Promise<void> {
    bump(id);
    setStatus(id, MCP_OFF);
    await closeCurrent(id);
  }

  async function start(config: McpServerConfig): Promise<void> {
    const id = config.id;
    const gen = bump(id);
    setStatus(id, MCP_OFF);
    await closeCurrent(id);
    const live = () => generation.get(id) === gen;
    if (!live()) return;
    setStatus(id, { state: 'connecting', toolCount: 0 });

    const onExit = () => {
      if (!live() || registry.get(id)?.client !== client) return;
      current.delete(id);
      registry.delete(id);
      setStatus(id, { state: 'error', toolCount: 0, error: mcpStatusTexts.exited });
    };
    // Each process gets its own host id, so that no event of an earlier process of this server
    // can reach this client.
    const open =
      config.transport === 'http'
        ? httpTransport((url, init) => deps.platform.fetch(url, init), config)
        : stdioTransport(deps.platform.mcp, `${id}~${gen}`, config, () => onExit());
    const client = new McpClient(open, { timeoutMs: deps.timeoutMs, secrets: secretValues(config) });
    current.set(id, client);
    try {
      await client.connect();
    } catch (error) {
      if (!live()) return; // the newer connection closed this one
      current.delete(id);
      await client.close().catch(() => {});
      setStatus(id, { state: 'error', toolCount: 0, error: errorText(error) });
      return;
    }
    if (!live() || client.isClosed) {
      await client.close().catch(() => {});
      return;
    }
    registry.set(id, { name: config.name, client });
    setStatus(id, { state: 'ready', toolCount: client.tools.length });
  }

  async function refuse(id: string, error: string): Promise<void> {
    await stop(id);
    setStatus(id, { state: 'error', toolCount: 0, error });
  }

  return {
    status,
    statusOf: (id) => status.getState().statuses[id] ?? MCP_OFF,
    start,
    stop,
    stopAll: async () => {
      await Promise.all([...current.keys()].map(stop));
    },
    async sync(configs, secretErrors = {}) {
      const jobs: Promise<void>[] = [];
      const ids = new Set(configs.map((c) => c.id));
      for (const id of [...applied.keys()]) {
        if (ids.has(id)) continue;
        applied.delete(id);
        jobs.push(stop(id));
      }
      for (const config of configs) {
        const secretError = secretErrors[config.id];
        const key = JSON.stringify([config, secretError ?? null]);
        const before = applied.get(config.id);
        if (before === key) continue;
        applied.set(config.id, key);
        const runnable = config.enabled && (config.transport === 'http' || deps.platform.mcp.stdioAvailable);
        if (!runnable) {
          if (before !== undefined) jobs.push(stop(config.id));
        } else if (secretError !== undefined) {
          jobs.push(refuse(config.id, mcpStatusTexts.unreadableSecrets(secretError)));
        } else {
          jobs.push(start(config));
        }
      }
      await Promise.all(jobs);
    },
    toolSpecs: (reserved) => mcpToolSpecs([...registry.values()], reserved),
  };
}
