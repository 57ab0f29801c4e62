// Which keys of a provider may be used, and the key test.
import { errorText } from '../platform/utils';
import { listModels, type FetchLike } from './listModels';
import type { ApiKeyEntry, ProviderSpec } from './types';

export interface KeyTestResult {
  ok: boolean;
  latencyMs: number;
  message: string;
}

/**
 * The keys the router may use for a provider: one slot without key (null) for a provider that
 * needs none; otherwise its enabled keys whose secret is in the cache, in stored order.
 */
export function usableKeys(
  provider: Pick<ProviderSpec, 'id' | 'quirks'>,
  keys: readonly ApiKeyEntry[],
  keyValue: (id: string) => string | undefined | null,
): (string | null)[] {
  if (provider.quirks.noAuth) return [null];
  const ids: string[] = [];
  for (const key of keys) {
    if (key.providerId === provider.id && !key.disabled && keyValue(key.id)) ids.push(key.id);
  }
  return ids;
}

/** Times a model listing with the secret; never throws. */
export async function testKey(
  provider: Pick<ProviderSpec, 'baseUrl' | 'headers'>,
  secret: string | null | undefined,
  fetchFn?: FetchLike,
): Promise<KeyTestResult> {
  const start = performance.now();
  try {
    const models = await listModels(provider, secret ?? null, fetchFn);
    return { ok: true, latencyMs: Math.round(performance.now() - start), message: `${models.length} modèles accessibles` };
  } catch (error) {
    return { ok: false, latencyMs: Math.round(performance.now() - start), message: errorText(error) };
  }
}
