// The MCP server form's data: pre-filled from a stored server without showing its secret values,
// and merged back into that server so that what the user did not touch stays as it was.
import { parseArgs, parseEnv, type McpServerConfig, type McpTransport } from '../../stores/mcpConfig';

/** Stands for a stored value in the form; a line still holding it keeps the stored value. */
export const KEPT_VALUE = '••••••';

export interface McpForm {
  name: string;
  transport: McpTransport;
  command: string;
  args: string;
  env: string;
  url: string;
  headers: string;
}

/** Arguments as one line; an argument with blanks (or an empty one) is put in double quotes. */
export function formatArgs(args: readonly string[] | undefined): string {
  return (args ?? []).map((a) => (a === '' || /\s/.test(a) ? `"${a}"` : a)).join(' ');
}

function maskedLines(map: Record<string, string> | undefined, separator: string): string {
  return Object.keys(map ?? {})
    .map((name) => `${name}${separator}${KEPT_VALUE}`)
    .join('\n');
}

/** `Nom: valeur` lines: the name before the first ":", the value after it, both trimmed. */
export function parseHeaders(text: string): Record<string, string> {
  const headers: Record<string, string> = {};
  for (const line of text.split(/\r?\n/)) {
    const at = line.indexOf(':');
    if (at < 0) continue;
    const name = line.slice(0, at).trim();
    if (name.length > 0) headers[name] = line.slice(at + 1).trim();
  }
  return headers;
}

/** The form for a server: names of env and headers with their values hidden. */
export function formOf(config: McpServerConfig): McpForm {
  return {
    name: config.name,
    transport: config.transport,
    command: config.command ?? '',
    args: formatArgs(config.args),
    env: maskedLines(config.env, '='),
    url: config.url ?? '',
    headers: maskedLines(config.headers, ': '),
  };
}

export function canSave(form: McpForm): boolean {
  if (form.name.trim().length === 0) return false;
  if (form.transport === 'stdio') return form.command.trim().length > 0;
  return /^https?:\/\//.test(form.url.trim());
}

function keepStored(typed: Record<string, string>, stored: Record<string, string> | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [name, value] of Object.entries(typed)) out[name] = value === KEPT_VALUE ? (stored?.[name] ?? '') : value;
  return out;
}

/**
 * The stored server with the form's changes: a value still shown as KEPT_VALUE keeps the stored
 * one; names removed from the form are dropped; fields of the other transport are kept.
 */
export function mergeForm(stored: McpServerConfig, form: McpForm): McpServerConfig {
  const next: McpServerConfig = { ...stored, name: form.name.trim(), transport: form.transport };
  if (form.transport === 'stdio') {
    next.command = form.command.trim();
    next.args = parseArgs(form.args);
    next.env = keepStored(parseEnv(form.env), stored.env);
  } else {
    next.url = form.url.trim();
    next.headers = keepStored(parseHeaders(form.headers), stored.headers);
  }
  return next;
}
