import { useServices } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import { updateButtonView } from './updateLabels';
import { useUpdaterState } from './useUpdater';
import { useShallow } from 'zustand/react/shallow';

// The settings' "check for updates" button and the updater's phase (desktop only).
export function UpdateButton() {
  const t = useTranslate();
  const { platform, updater } = useServices();
  const state = useUpdaterState(useShallow((s) => ({ phase: s.phase, version: s.version, progress: s.progress, error: s.error })));
  if (platform.kind !== 'desktop') return null;
  const view = updateButtonView(state, t);
  // Nothing to press in a build without an update channel: a plain statement.
  if (state.phase === 'unconfigured') {
    return (
      <span className="muted" data-testid="update-button" data-phase={state.phase}>
        {view.label}
      </span>
    );
  }
  const run = view.action === 'install' ? updater.installUpdate : view.action === 'check' ? updater.checkForUpdate : null;
  return (
    <button
      type="button"
      className={`button${view.accent ? ' primary' : ''}`}
      disabled={view.disabled}
      title={view.tooltip ?? undefined}
      data-testid="update-button"
      data-phase={state.phase}
      onClick={run ? () => void run() : undefined}
    >
      {view.label}
    </button>
  );
}
