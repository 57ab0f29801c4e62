// Configured MCP servers: the record, the server form's parsing, and the split between the
// settings (names only) and the secret store (the values of `env` and `headers`).
import { makeId } from '../platform/utils';

export type McpTransport = 'stdio' | 'http';

export interface McpServerConfig {
  id: string;
  name: string;
  transport: McpTransport;
  command?: string;
  args?: string[];
  env?: Record<string, string>;
  url?: string;
  headers?: Record<string, string>;
  enabled: boolean;
}

/** The values kept in the secret store, one secret per server. */
export interface McpSecretValues {
  env?: Record<string, string>;
  headers?: Record<string, string>;
}

/** A new server as the form starts it. */
export function newMcpServer(stdioAvailable: boolean): McpServerConfig {
  return { id: makeId('mcp_'), name: '', transport: stdioAvailable ? 'stdio' : 'http', enabled: true };
}

/** Runs of non-blank characters; a double-quoted run may hold blanks; one quote is stripped at each end. */
export function parseArgs(text: string): string[] {
  const runs = text.match(/(?:[^\s"]+|"[^"]*")+/g) ?? [];
  return runs.map((run) => run.replace(/^"/, '').replace(/"$/, ''));
}

/** `CLE=valeur` lines: the name before the first "=", the value after it, both trimmed. */
export function parseEnv(text: string): Record<string, string> {
  const env: Record<string, string> = {};
  for (const line of text.split(/\r?\n/)) {
    const eq = line.indexOf('=');
    if (eq < 0) continue;
    const name = line.slice(0, eq).trim();
    if (name.length === 0) continue;
    env[name] = line.slice(eq + 1).trim();
  }
  return env;
}

/** The environment field's text for an existing server. */
export function formatEnv(env: Record<string, string> | undefined): string {
  return Object.entries(env ?? {})
    .map(([name, value]) => `${name}=${value}`)
    .join('\n');
}

function hasEntries(map: Record<string, string> | undefined): boolean {
  return map !== undefined && Object.keys(map).length > 0;
}

function namesOnly(map: Record<string, string>): Record<string, string> {
  return Object.fromEntries(Object.keys(map).map((name) => [name, '']));
}

/** The config as it may be written to storage or an export: value-less `env` and `headers`. */
export function withoutSecretValues(config: McpServerConfig): McpServerConfig {
  const copy: McpServerConfig = { ...config };
  if (config.env) copy.env = namesOnly(config.env);
  if (config.headers) copy.headers = namesOnly(config.headers);
  return copy;
}

/** The values to keep in the secret store, or null when the server has none. */
export function secretValuesOf(config: McpServerConfig): McpSecretValues | null {
  if (!hasEntries(config.env) && !hasEntries(config.headers)) return null;
  const values: McpSecretValues = {};
  if (hasEntries(config.env)) values.env = { ...config.env };
  if (hasEntries(config.headers)) values.headers = { ...config.headers };
  return values;
}

function stringMap(value: unknown): Record<string, string> | undefined {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return undefined;
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(value)) if (typeof v === 'string') out[k] = v;
  return out;
}

/** Puts the stored values back under the names the settings kept. */
export function withSecretValues(config: McpServerConfig, secret: string | null): McpServerConfig {
  if (!secret) return config;
  let parsed: unknown;
  try {
    parsed = JSON.parse(secret);
  } catch {
    return config;
  }
  if (typeof parsed !== 'object' || parsed === null) return config;
  const env = stringMap((parsed as McpSecretValues).env);
  const headers = stringMap((parsed as McpSecretValues).headers);
  const copy: McpServerConfig = { ...config };
  if (env && config.env) copy.env = { ...config.env, ...pick(env, config.env) };
  if (headers && config.headers) copy.headers = { ...config.headers, ...pick(headers, config.headers) };
  return copy;
}

/** The config with its blank values taken from the stored secret: a value the user typed wins. */
export function fillBlankValues(config: McpServerConfig, secret: string | null): McpServerConfig {
  const stored = withSecretValues(config, secret);
  const copy: McpServerConfig = { ...stored };
  if (config.env) copy.env = { ...stored.env, ...typedValues(config.env) };
  if (config.headers) copy.headers = { ...stored.headers, ...typedValues(config.headers) };
  return copy;
}

/** Whether the config lists env or header names, whose values live in the secret store. */
export function hasSecretNames(config: McpServerConfig): boolean {
  return hasEntries(config.env) || hasEntries(config.headers);
}

function typedValues(map: Record<string, string>): Record<string, string> {
  return Object.fromEntries(Object.entries(map).filter(([, value]) => value !== ''));
}

// Only names the settings still list: a value whose name was removed stays out.
function pick(values: Record<string, string>, names: Record<string, string>): Record<string, string> {
  return Object.fromEntries(Object.entries(values).filter(([name]) => name in names));
}
