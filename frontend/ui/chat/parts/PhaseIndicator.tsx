// What the run is doing now, with the time since it started.
import type { RunPhase } from '../../../agent/types';
import { useTranslate } from '../../../i18n/useTranslate';
import { formatDuration } from '../../../platform/utils';
import { MascotFigure, stateForPhase } from '../../shell/MascotFigure';
import { useNow } from '../hooks';
import { phaseLabel } from './partRules';

export function PhaseIndicator({ phase, startedAt, providerName }: { phase: RunPhase; startedAt: number; providerName?: string }) {
  const t = useTranslate();
  const now = useNow(500);
  const label = phaseLabel(phase, providerName);
  return (
    <div className="phase" role="status" data-testid="phase-indicator" data-phase={phase}>
      <MascotFigure size={20} state={stateForPhase(phase)} />
      {label && (
        <span className="shimmer">
          {t(label.text, label.values)}
          {label.suffix}
        </span>
      )}
      <span className="muted">{formatDuration(Math.max(0, now - startedAt))}</span>
    </div>
  );
}
