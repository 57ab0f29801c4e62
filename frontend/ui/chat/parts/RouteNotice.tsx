// A switch of model during the answer, or a model that failed, with the reason.
import { ArrowRight, Shuffle } from 'lucide-react';
import { memo } from 'react';
import type { RoutePart } from '../../../agent/types';
import { useTranslate } from '../../../i18n/useTranslate';
import { routeReason } from './partRules';

export const RouteNotice = memo(function RouteNotice({ part }: { part: RoutePart }) {
  const t = useTranslate();
  const reason = routeReason(part.reason);
  const reasonText = reason.known ? t(reason.text) : reason.text;
  return (
    <div className="route-notice" title={part.detail} data-testid="route-notice">
      <Shuffle size={14} aria-hidden="true" />
      {part.to ? (
        <span>
          {part.from.modelLabel} <ArrowRight size={12} aria-hidden="true" className="inline-icon" /> {part.to.providerName} · {part.to.modelLabel} — {reasonText}
        </span>
      ) : (
        <span>
          {part.from.providerName} · {part.from.modelLabel} — {reasonText}
        </span>
      )}
    </div>
  );
});
