// Asking a provider which models it serves (GET /models), and adding the new ones.
import { platform, type PlatformRequestInit } from '../platform';
import { MODELS_PATH, endpointUrl, providerHeaders, secretHeaderNames } from './dialect';
import { DEFAULT_ADDED_CONTEXT, plainModel } from './providers';
import { redactSecrets } from './redact';
import type { ModelSpec, ProviderSpec } from './types';

export type FetchLike = (url: string, init?: PlatformRequestInit) => Promise<Response>;

export interface ListedModel {
  id: string;
  context?: number;
}

/** How many new models one discovery adds at most. */
export const DISCOVERY_LIMIT = 200;

const platformFetch: FetchLike = (url, init) => platform.fetch(url, init);

function contextOf(entry: Record<string, unknown>): number | undefined {
  for (const field of ['context_length', 'context_window']) {
    const value = entry[field];
    if (typeof value === 'number' && Number.isFinite(value) && value > 0) return value;
  }
  return undefined;
}

/** Reads a /models answer: a list, or an object whose `data` is the list. */
export function parseModelList(body: unknown): ListedModel[] {
  const list = Array.isArray(body)
    ? body
    : body && typeof body === 'object' && Array.isArray((body as { data?: unknown }).data)
      ? ((body as { data: unknown[] }).data)
      : [];
  const models: ListedModel[] = [];
  for (const entry of list) {
    if (!entry || typeof entry !== 'object') continue;
    const raw = (entry as { id?: unknown }).id;
    if (typeof raw !== 'string') continue;
    const id = raw.startsWith('models/') ? raw.slice('models/'.length) : raw;
    if (id.length === 0) continue;
    const context = contextOf(entry as Record<string, unknown>);
    models.push(context === undefined ? { id } : { id, context });
  }
  return models;
}

/** The models the provider's API reports; fails with "HTTP {status} : {body}". */
export async function listModels(
  provider: Pick<ProviderSpec, 'baseUrl' | 'headers'>,
  key?: string | null,
  fetchFn: FetchLike = platformFetch,
): Promise<ListedModel[]> {
  const response = await fetchFn(endpointUrl(provider.baseUrl, MODELS_PATH), {
    method: 'GET',
    headers: providerHeaders(provider, key),
    secretHeaders: secretHeaderNames(provider),
  });
  if (!response.ok) {
    const body = await response.text().catch(() => '');
    throw new Error(`HTTP ${response.status} : ${redactSecrets(body, [key]).slice(0, 200)}`);
  }
  const json: unknown = await response.json().catch(() => null);
  return parseModelList(json);
}

export interface Discovery {
  /** Number of models the provider listed. */
  listed: number;
  /** The first new models, at most DISCOVERY_LIMIT, ready for addModels. */
  fresh: ModelSpec[];
  /** Known models whose context the provider now reports differently, with that context. */
  resized: ModelSpec[];
}

/** Lists the provider's models and keeps those missing from its effective list. */
export async function discoverModels(
  provider: Pick<ProviderSpec, 'baseUrl' | 'headers' | 'models'>,
  key?: string | null,
  fetchFn: FetchLike = platformFetch,
): Promise<Discovery> {
  const listed = await listModels(provider, key, fetchFn);
  const byId = new Map(provider.models.map((m) => [m.id, m]));
  const known = new Set(byId.keys());
  const fresh: ModelSpec[] = [];
  const resized: ModelSpec[] = [];
  for (const entry of listed) {
    const had = byId.get(entry.id);
    if (had && entry.context && entry.context > 0 && entry.context !== had.context) resized.push({ ...had, context: entry.context });
  }
  for (const entry of listed) {
    if (fresh.length >= DISCOVERY_LIMIT) break;
    if (known.has(entry.id)) continue;
    known.add(entry.id);
    fresh.push(plainModel(entry.id, entry.context ?? DEFAULT_ADDED_CONTEXT));
  }
  return { listed: listed.length, fresh, resized };
}

export function discoveryText(providerName: string, listed: number, added: number): string {
  return `${providerName} : ${listed} modèles, ${added} ajoutés`;
}
