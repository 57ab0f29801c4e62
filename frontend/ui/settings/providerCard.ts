// What a provider card shows, without React: its key count, its status dot and the local
// server's detected models.
import type { Translate } from '../../i18n/translate';
import type { ApiKeyEntry, ModelSpec, ProviderSpec } from '../../models/types';
import type { ListedModel } from '../../models/listModels';

/** "sans clé", "1 clé", "{n} clés" or "non configuré". */
export function keyCountText(provider: Pick<ProviderSpec, 'quirks'>, keyCount: number, t: Translate): string {
  if (provider.quirks.noAuth) return t('sans clé');
  if (keyCount === 0) return t('non configuré');
  return keyCount === 1 ? t('1 clé') : t('{n} clés', { n: keyCount });
}

/** The dot: none for a provider that needs keys and has none; lit when enabled, dim otherwise. */
export function statusDot(provider: Pick<ProviderSpec, 'quirks'>, keyCount: number, enabled: boolean): 'on' | 'off' | null {
  if (!provider.quirks.noAuth && keyCount === 0) return null;
  return enabled ? 'on' : 'off';
}

const plainId = (id: string) => id.replace(/:latest$/, '');

/** Models the local server reports that the provider does not list yet (ids compared also without ":latest"). */
export function newLocalModels(reported: readonly ListedModel[], listed: readonly ModelSpec[]): ListedModel[] {
  const known = new Set(listed.flatMap((m) => [m.id, plainId(m.id)]));
  return reported.filter((m) => !known.has(m.id) && !known.has(plainId(m.id)));
}

/** The keys of one provider, in stored order. */
export function keysOf(keys: readonly ApiKeyEntry[], providerId: string): ApiKeyEntry[] {
  return keys.filter((k) => k.providerId === providerId);
}
