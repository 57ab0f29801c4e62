// A wait for a provider's quota to come back.
import { Hourglass } from 'lucide-react';
import { memo } from 'react';
import type { WaitPart } from '../../../agent/types';
import { useTranslate } from '../../../i18n/useTranslate';
import { useNow } from '../hooks';

/** Seconds left, rounded up; null once the wait is over. */
export function waitLeft(part: Pick<WaitPart, 'at' | 'ms'>, now: number): number | null {
  const left = part.at + part.ms - now;
  return left > 0 ? Math.ceil(left / 1000) : null;
}

export const WaitNotice = memo(function WaitNotice({ part, live }: { part: WaitPart; live: boolean }) {
  const t = useTranslate();
  const now = useNow(500, live);
  const left = live ? waitLeft(part, now) : null;
  const when = left !== null ? t('dans {n} s', { n: left }) : t('effectuée');
  return (
    <div className="wait-notice" data-testid="wait-notice">
      <Hourglass size={14} aria-hidden="true" />
      <span>
        {t('Tous les fournisseurs sont saturés · reprise {when}', { when })}
        {part.detail ? ` (${part.detail})` : ''}
      </span>
    </div>
  );
});
