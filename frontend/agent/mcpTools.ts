// The tools of connected MCP servers as the agent offers them: names the model can call,
// descriptions and results treated as outside text.
import { isRecord, truncate } from '../platform/utils';
import type { McpClient, McpTool } from './mcpClient';
import { MCP_LIMITS } from './mcpLimits';
import { neutralizeOutsideText } from './outsideText';
import type { ToolSpec } from './toolTypes';

const NAME_MAX = 64;
const SLUG_MAX = 20;
const DISPLAY_MAX = 4000;

/** A connected server as the tool list needs it. */
export interface McpConnection {
  name: string;
  client: Pick<McpClient, 'tools' | 'callTool'>;
}

export function serverSlug(name: string): string {
  const slug = name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '_')
    .replace(/^_/, '')
    .replace(/_$/, '')
    .slice(0, SLUG_MAX);
  return slug === '' ? 'server' : slug;
}

export function mcpToolName(slug: string, tool: string): string {
  return `mcp__${slug}__${tool}`.replace(/[^A-Za-z0-9_-]/g, '_').slice(0, NAME_MAX);
}

/** `name`, or `name` cut to fit with "_2", "_3"… when it is taken. */
function freeName(name: string, taken: ReadonlySet<string>): string {
  if (!taken.has(name)) return name;
  for (let n = 2; ; n++) {
    const suffix = `_${n}`;
    const candidate = name.slice(0, NAME_MAX - suffix.length) + suffix;
    if (!taken.has(candidate)) return candidate;
  }
}

/** Every string inside a JSON value, property names included, passed through `f`. */
function mapStrings(value: unknown, f: (s: string) => string): unknown {
  if (typeof value === 'string') return f(value);
  if (Array.isArray(value)) return value.map((v) => mapStrings(v, f));
  if (typeof value === 'object' && value !== null) {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [f(k), mapStrings(v, f)]));
  }
  return value;
}

function parametersOf(tool: McpTool): Record<string, unknown> {
  const schema = tool.inputSchema;
  if (!isRecord(schema)) return { type: 'object', properties: {} };
  return { type: 'object', ...(mapStrings(schema, neutralizeOutsideText) as Record<string, unknown>) };
}

function toolSpec(connection: McpConnection, tool: McpTool, name: string): ToolSpec {
  const about = neutralizeOutsideText(truncate(tool.description || tool.name, MCP_LIMITS.descriptionChars));
  return {
    name,
    kind: 'exec',
    description: `[MCP · ${connection.name}] ${about}`,
    parameters: parametersOf(tool),
    summarize: () => ({ verb: connection.name, target: tool.name }),
    execute: async (args, ctx) => {
      const { text, isError } = await connection.client.callTool(tool.name, args, ctx.signal);
      const content = neutralizeOutsideText(text);
      return { content, isError, display: { kind: 'text', text: truncate(content, DISPLAY_MAX) } };
    },
  };
}

/**
 * The ToolSpecs of the connected servers, in the order given, at most `toolsPerRequest` of them.
 * No name is given twice and none of `reserved` (the built-in tools) is taken: a second server
 * with the same slug gets a numbered slug, and a name still taken gets a numbered suffix.
 */
export function mcpToolSpecs(connections: readonly McpConnection[], reserved: ReadonlySet<string>): ToolSpec[] {
  const taken = new Set(reserved);
  const slugs = new Set<string>();
  const specs: ToolSpec[] = [];
  for (const connection of connections) {
    const base = serverSlug(connection.name);
    let slug = base;
    for (let n = 2; slugs.has(slug); n++) slug = `${base}_${n}`;
    slugs.add(slug);
    for (const tool of connection.client.tools) {
      if (specs.length === MCP_LIMITS.toolsPerRequest) return specs;
      const name = freeName(mcpToolName(slug, tool.name), taken);
      taken.add(name);
      specs.push(toolSpec(connection, tool, name));
    }
  }
  return specs;
}
