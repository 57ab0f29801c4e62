// Every request the front end makes to the local model server's own HTTP API.
import { abortError } from '../platform/utils';
import type { FetchLike } from './listModels';
import { readLines } from './streamReaders';

/** The server's address (the host's, following OLLAMA_HOST on loopback). */
export { OLLAMA_HOST as OLLAMA_ROOT } from './catalog';

/** The server root of a provider base URL: trailing slashes and a final `/v1` removed. */
export function serverRoot(baseUrl: string): string {
  const trimmed = baseUrl.replace(/\/+$/, '');
  return trimmed.endsWith('/v1') ? trimmed.slice(0, -3) : trimmed;
}

export interface InstalledModel {
  name: string;
  size: number;
}

export interface ModelDetails {
  contextLength: number | null;
  capabilities: string[];
}

export interface PullLine {
  status: string;
  digest?: string;
  total?: number;
  completed?: number;
}

const json = { 'Content-Type': 'application/json' };

/** The server's error text from a failed answer (its `error` field, else the body, else the status). */
async function failure(response: Response): Promise<Error> {
  const text = await response.text().catch(() => '');
  try {
    const parsed = JSON.parse(text) as { error?: unknown };
    if (typeof parsed.error === 'string' && parsed.error) return new Error(parsed.error);
  } catch {
    // not JSON: the text itself
  }
  return new Error(text.trim() || `HTTP ${response.status}`);
}

export function getVersion(fetch: FetchLike, root: string, signal?: AbortSignal): Promise<Response> {
  return fetch(`${root}/api/version`, { method: 'GET', signal });
}

export async function listInstalled(fetch: FetchLike, root: string, signal?: AbortSignal): Promise<InstalledModel[]> {
  const response = await fetch(`${root}/api/tags`, { method: 'GET', signal });
  if (!response.ok) throw new Error(`Ollama : HTTP ${response.status}`);
  const body = (await response.json()) as { models?: unknown };
  const out: InstalledModel[] = [];
  for (const m of Array.isArray(body.models) ? (body.models as Record<string, unknown>[]) : []) {
    if (m && typeof m.name === 'string') out.push({ name: m.name, size: typeof m.size === 'number' ? m.size : 0 });
  }
  return out;
}

/** The capability names of a `/api/show` answer. Older servers give no list: the template's
 * `.Tools` and `.Think` fields and a non-empty projector say what the model can do. */
export function capabilitiesOf(body: Record<string, unknown>): string[] {
  if (Array.isArray(body.capabilities)) return body.capabilities.filter((c): c is string => typeof c === 'string');
  const template = typeof body.template === 'string' ? body.template : '';
  const projector = body.projector_info;
  const out = ['completion'];
  if (/\.Tools\b/.test(template)) out.push('tools');
  if (projector && typeof projector === 'object' && Object.keys(projector).length > 0) out.push('vision');
  if (/\.Think\b/.test(template)) out.push('thinking');
  return out;
}

export async function showModel(fetch: FetchLike, root: string, model: string, signal?: AbortSignal): Promise<ModelDetails> {
  const response = await fetch(`${root}/api/show`, { method: 'POST', headers: json, body: JSON.stringify({ model }), signal });
  if (!response.ok) throw await failure(response);
  const body = (await response.json()) as Record<string, unknown>;
  const info = (body.model_info ?? {}) as Record<string, unknown>;
  const arch = typeof info['general.architecture'] === 'string' ? info['general.architecture'] : '';
  const ctx = info[`${arch}.context_length`];
  const capabilities = capabilitiesOf(body);
  return { contextLength: typeof ctx === 'number' ? ctx : null, capabilities };
}

/** Streams a download's progress lines (the last says "success"); throws with the server's message on failure. */
export async function* pullModel(fetch: FetchLike, root: string, model: string, signal?: AbortSignal): AsyncGenerator<PullLine> {
  const response = await fetch(`${root}/api/pull`, { method: 'POST', headers: json, body: JSON.stringify({ model, stream: true }), signal });
  if (!response.ok) throw await failure(response);
  if (!response.body) throw new Error('Réponse vide');
  for await (const line of readLines(response.body, signal)) {
    let value: Record<string, unknown>;
    try {
      value = JSON.parse(line) as Record<string, unknown>;
    } catch {
      continue;
    }
    if (typeof value.error === 'string') throw new Error(value.error);
    const out: PullLine = { status: typeof value.status === 'string' ? value.status : '' };
    if (typeof value.digest === 'string') out.digest = value.digest;
    if (typeof value.total === 'number') out.total = value.total;
    if (typeof value.completed === 'number') out.completed = value.completed;
    yield out;
  }
  if (signal?.aborted) throw abortError();
}

export async function deleteModel(fetch: FetchLike, root: string, model: string): Promise<void> {
  const response = await fetch(`${root}/api/delete`, { method: 'DELETE', headers: json, body: JSON.stringify({ model }) });
  if (!response.ok) throw await failure(response);
}

export async function generate(
  fetch: FetchLike,
  root: string,
  body: { model: string; prompt: string; options: { num_predict: number; temperature: number } },
  signal?: AbortSignal,
): Promise<{ evalCount: number; evalDurationNs: number }> {
  const response = await fetch(`${root}/api/generate`, { method: 'POST', headers: json, body: JSON.stringify({ ...body, stream: false }), signal });
  if (!response.ok) throw await failure(response);
  const out = (await response.json()) as Record<string, unknown>;
  return {
    evalCount: typeof out.eval_count === 'number' ? out.eval_count : 0,
    evalDurationNs: typeof out.eval_duration === 'number' ? out.eval_duration : 0,
  };
}

/** Posts a native chat request; the caller reads the line-delimited stream. */
export function postChat(fetch: FetchLike, root: string, body: Record<string, unknown>, signal?: AbortSignal): Promise<Response> {
  return fetch(`${root}/api/chat`, { method: 'POST', headers: json, body: JSON.stringify(body), signal });
}
