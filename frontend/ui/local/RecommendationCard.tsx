// The model recommended for this machine, with its size and estimated speed.
import { Check, Sparkles } from 'lucide-react';
import { useLocalModels, useServices } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import type { LocalModelEntry } from '../../models/localCatalog';
import { estimateSpeed, type HardwareProfile } from '../../models/localHardware';
import { sizeText } from './localView';

export function RecommendationCard({ entry, profile, factor, installed }: { entry: LocalModelEntry; profile: HardwareProfile; factor: number; installed: boolean }) {
  const t = useTranslate();
  const { localModels } = useServices();
  const pulling = useLocalModels((s) => s.pulls[entry.id] !== undefined);
  const tps = estimateSpeed(entry, profile, factor).tps;
  return (
    <section className="local-reco" aria-label={t('Le meilleur pour votre PC')} data-testid="local-recommendation" data-model={entry.id}>
      <Sparkles size={18} className="local-reco-icon" aria-hidden="true" />
      <div className="local-reco-main">
        <span className="local-reco-heading">{t('Le meilleur pour votre PC')}</span>
        <span className="local-reco-name">{entry.name}</span>
        <span className="local-reco-desc">{t(entry.desc)}</span>
        <span className="local-reco-facts">{`${sizeText(entry.sizeGb, t)} · ~${tps === null ? '?' : Math.round(tps)} tok/s`}</span>
      </div>
      {installed ? (
        <span className="local-reco-done">
          <Check size={16} aria-hidden="true" />
          {t('Installé')}
        </span>
      ) : (
        <button type="button" className="button primary" disabled={pulling} onClick={() => void localModels.pullModel(entry.id)} data-testid="local-reco-install">
          {pulling && <span className="spinner small" aria-hidden="true" />}
          {pulling ? t('Téléchargement…') : t('Installer')}
        </button>
      )}
    </section>
  );
}
