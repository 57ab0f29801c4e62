// Small pieces the dashboard and the picker share: capability icons, the availability dot, a switch.
import { Brain, Eye, Wrench } from 'lucide-react';
import { memo } from 'react';
import type { Translate } from '../../i18n/translate';
import type { ModelCaps } from '../../models/types';

export const CapsIcons = memo(function CapsIcons({ caps, t }: { caps: ModelCaps | null; t: Translate }) {
  if (!caps) return null;
  return (
    <span className="rt-caps">
      {caps.reasoning && <Brain size={14} aria-label={t('Raisonnement')} />}
      {caps.vision && <Eye size={14} aria-label={t('Vision')} />}
      {caps.tools && <Wrench size={14} aria-label={t('Outils')} />}
    </span>
  );
});

export function Dot({ tone }: { tone: 'ok' | 'warn' | 'off' | 'err' }) {
  return <span className={`rt-dot rt-dot-${tone}`} aria-hidden="true" />;
}

export function Switch(props: { checked: boolean; label: string; testId: string; onChange(checked: boolean): void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={props.checked}
      aria-label={props.label}
      data-testid={props.testId}
      className="rt-switch"
      onClick={() => props.onChange(!props.checked)}
    >
      <span className="rt-switch-thumb" />
    </button>
  );
}
