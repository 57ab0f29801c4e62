// Editing one task's fallback chain: each change returns a new chain for `setPolicy`.
import type { Translate } from '../../i18n/translate';
import { ROUTING_TASKS, sameTarget } from '../../models/catalog';
import type { RouteTarget, TaskId } from '../../models/types';

/** What a toast says when a provider's models joined chains; null when they joined none. */
export function chainedNotice(t: Translate, provider: string, tasks: readonly TaskId[]): string | null {
  if (tasks.length === 0) return null;
  const labels = ROUTING_TASKS.filter((x) => tasks.includes(x.id)).map((x) => t(x.label));
  return t('Modèles de {provider} ajoutés aux chaînes {tasks} : retirez-les dans Chaînes de bascule si besoin.', { provider, tasks: labels.join(', ') });
}

/** The chain with the entry at `from` moved to `to` (both kept in range). */
export function moveTarget(chain: readonly RouteTarget[], from: number, to: number): RouteTarget[] {
  const next = [...chain];
  if (from < 0 || from >= next.length) return next;
  const [item] = next.splice(from, 1);
  next.splice(Math.max(0, Math.min(next.length, to)), 0, item!);
  return next;
}

export function removeTarget(chain: readonly RouteTarget[], at: number): RouteTarget[] {
  return chain.filter((_, i) => i !== at);
}

/** Appends the target unless the chain already holds it. */
export function appendTarget(chain: readonly RouteTarget[], target: RouteTarget): RouteTarget[] {
  return chain.some((t) => sameTarget(t, target)) ? [...chain] : [...chain, { ...target }];
}
