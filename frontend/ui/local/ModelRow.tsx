// One model of the list: size and speed, what it can do, and its action (install, progress, use, delete).
import { Trash2 } from 'lucide-react';
import { memo, useState } from 'react';
import { useLocalModels, useServices } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import { SPEED_CLASSES, speedClass } from '../../models/localHardware';
import { errorText } from '../../platform/utils';
import { useChooseModel } from './useChooseModel';
import { diskShort, PLACEMENT_LABELS, rowState, sizeText, speedText, type ListedModel } from './localView';

export function SpeedBadge({ tps }: { tps: number | null }) {
  const t = useTranslate();
  const cls = SPEED_CLASSES[speedClass(tps)];
  const text = speedText(tps);
  return (
    <span className={`speed-badge ${cls.color}`}>
      {text && <span className="speed-badge-value">{text}</span>}
      <span className="speed-badge-label">{t(cls.label)}</span>
    </span>
  );
}

export const ModelRow = memo(function ModelRow({ row, diskFreeGb }: { row: ListedModel; diskFreeGb: number }) {
  const t = useTranslate();
  const { localModels, layout } = useServices();
  const choose = useChooseModel();
  const { entry, estimate, installed, known } = row;
  const pull = useLocalModels((s) => s.pulls[entry.id]);
  const [confirming, setConfirming] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const state = rowState(installed, pull, t);
  const runs = estimate.tps !== null || !known;
  const short = diskShort(entry.sizeGb, diskFreeGb);

  const remove = async () => {
    setDeleting(true);
    try {
      await localModels.deleteLocalModel(entry.id);
    } catch (e) {
      layout.getState().toast(errorText(e), 'error');
    } finally {
      setDeleting(false);
      setConfirming(false);
    }
  };

  let action;
  switch (state.kind) {
    case 'failed':
      action = (
        <>
          <span className="local-failed" title={state.error}>
            {t('Échec')}
          </span>
          <button type="button" className="button small" onClick={() => void localModels.pullModel(entry.id)} data-testid="local-row-retry">
            {t('Réessayer')}
          </button>
        </>
      );
      break;
    case 'downloading':
      action = (
        <div className="local-pull" data-testid="local-row-progress">
          <div className="local-pull-line">
            <span className="local-pull-pct">{state.progress}</span>
            {state.speed && <span className="muted">{state.speed}</span>}
            <button type="button" className="button ghost small" onClick={() => localModels.cancelPull(entry.id)} data-testid="local-row-cancel">
              {t('Annuler')}
            </button>
          </div>
          <div className="local-bar thin" role="progressbar" aria-label={t('Téléchargement de {model}', { model: entry.name })} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(state.fraction * 100)}>
            <span style={{ width: `${state.fraction * 100}%` }} />
          </div>
        </div>
      );
      break;
    case 'installed':
      action = confirming ? (
        <>
          <button type="button" className="button ghost small" onClick={() => setConfirming(false)} disabled={deleting} data-testid="local-row-keep">
            {t('Annuler')}
          </button>
          <button type="button" className="button danger small" onClick={() => void remove()} disabled={deleting} data-testid="local-row-confirm-delete">
            {deleting && <span className="spinner small" aria-hidden="true" />}
            {t('Supprimer')}
          </button>
        </>
      ) : (
        <>
          <button type="button" className="icon-button local-delete" aria-label={t('Supprimer')} title={t('Supprimer')} onClick={() => setConfirming(true)} data-testid="local-row-delete">
            <Trash2 size={16} aria-hidden="true" />
          </button>
          <button type="button" className="button primary small" onClick={() => choose(entry)} data-testid="local-row-use">
            {t('Utiliser')}
          </button>
        </>
      );
      break;
    case 'available':
      action = (
        <button
          type="button"
          className={`button small${runs ? '' : ' ghost'}`}
          disabled={short}
          onClick={() => void localModels.pullModel(entry.id)}
          data-testid="local-row-install"
        >
          {t('Installer')}
        </button>
      );
      break;
  }

  return (
    <div className={`local-row${!runs && !installed ? ' dim' : ''}`} role="listitem" data-testid={`local-row-${entry.id}`} data-state={state.kind}>
      <div className="local-row-size">
        <span className="local-row-gb">{sizeText(entry.sizeGb, t)}</span>
        {known && <SpeedBadge tps={estimate.tps} />}
      </div>
      <div className="local-row-main">
        <div className="local-row-name">
          <span className="local-row-title">{entry.name}</span>
          {entry.name !== entry.id && <code>{entry.id}</code>}
        </div>
        {entry.desc && <p className="local-row-desc">{t(entry.desc)}</p>}
        <div className="local-chips">
          {entry.tools && <span className="chip">{t('Outils')}</span>}
          {entry.vision && <span className="chip">{t('Vision')}</span>}
          {entry.reasoning && <span className="chip">{t('Réflexion')}</span>}
          {entry.active !== undefined && <span className="chip">{t('Experts ({n}B actifs)', { n: entry.active })}</span>}
          {estimate.placement !== 'none' && <span className="chip">{t(PLACEMENT_LABELS[estimate.placement])}</span>}
          {short && <span className="chip warn">{t('Espace disque insuffisant')}</span>}
        </div>
      </div>
      <div className="local-row-action">{action}</div>
    </div>
  );
});
