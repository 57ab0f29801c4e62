// The models the local server has and can download, estimated for this machine.
import { Cpu, Gauge, Search } from 'lucide-react';
import { useEffect, useMemo, useState, type KeyboardEvent } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { useLocalModels, useServices, useSettingsValue } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import { catalogEntry, LOCAL_CATEGORIES } from '../../models/localCatalog';
import { hardwareProfile, type HardwareProfile } from '../../models/localHardware';
import { sameModel } from '../../models/localModels';
import type { SystemSnapshot } from '../../platform/types';
import { errorText } from '../../platform/utils';
import { ModelRow } from './ModelRow';
import { RecommendationCard } from './RecommendationCard';
import { listModels, machineFacts, recommendation, type BrowserTab } from './localView';

/** The machine snapshot and its profile; null while it loads. */
function useProfile(): { profile: HardwareProfile | null; error: string | null } {
  const { systemInfo } = useServices();
  const [snapshot, setSnapshot] = useState<SystemSnapshot | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    systemInfo().then(
      (s) => live && setSnapshot(s),
      (e) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [systemInfo]);
  const profile = useMemo(() => (snapshot ? hardwareProfile(snapshot) : null), [snapshot]);
  return { profile, error };
}

export function ModelBrowser({ variant, version, onFinish }: { variant: 'settings' | 'onboarding'; version: string | null; onFinish?: () => void }) {
  const t = useTranslate();
  const { localModels, layout } = useServices();
  const factor = useSettingsValue((s) => s.localSpeedFactor);
  const installed = useLocalModels(useShallow((s) => s.installed));
  const { profile, error } = useProfile();
  const [tab, setTab] = useState<BrowserTab>('recommended');
  const [search, setSearch] = useState('');
  const [measuring, setMeasuring] = useState<AbortController | null>(null);
  // Leaving the panel cancels a measure in progress.
  useEffect(() => () => measuring?.abort(), [measuring]);

  const rows = useMemo(() => listModels({ profile, factor, tab, search, installed }), [profile, factor, tab, search, installed]);
  const best = useMemo(() => (profile ? recommendation(profile, factor) : null), [profile, factor]);
  const canMeasure = installed.some((m) => catalogEntry(m.name));

  const measure = async () => {
    const controller = new AbortController();
    setMeasuring(controller);
    try {
      const result = await localModels.calibrate(profile, controller.signal);
      if (result) layout.getState().toast(t('{model} : {n} tokens/s mesurés sur votre PC', { model: result.entry.name, n: Math.round(result.measured) }), 'ok');
    } catch (e) {
      if (!controller.signal.aborted) layout.getState().toast(errorText(e), 'error');
    } finally {
      setMeasuring((m) => (m === controller ? null : m));
    }
  };

  const tabKeys = (e: KeyboardEvent) => {
    const i = LOCAL_CATEGORIES.findIndex((c) => c.id === tab);
    const step = e.key === 'ArrowRight' ? 1 : e.key === 'ArrowLeft' ? -1 : 0;
    if (!step) return;
    e.preventDefault();
    const next = LOCAL_CATEGORIES[(i + step + LOCAL_CATEGORIES.length) % LOCAL_CATEGORIES.length]!;
    setTab(next.id);
    (e.currentTarget.querySelector(`[data-tab="${next.id}"]`) as HTMLElement | null)?.focus();
  };

  return (
    <div className={`local-browser local-browser-${variant}`} data-testid="local-browser">
      <section className="local-machine" aria-label={t('Votre PC')} data-testid="local-machine">
        <header>
          <Cpu size={16} aria-hidden="true" />
          <span className="local-machine-title">{t('Votre PC')}</span>
          {version && <span className="local-machine-version">{`Ollama ${version}`}</span>}
        </header>
        {profile ? (
          <dl>
            {machineFacts(profile, t).map((f) => (
              <div key={f.label}>
                <dt>{f.label}</dt>
                <dd title={f.value}>{f.value}</dd>
              </div>
            ))}
          </dl>
        ) : error ? (
          <p className="error-text">{error}</p>
        ) : (
          <span className="spinner" role="progressbar" aria-label={t('Patientez…')} />
        )}
      </section>

      <div className="local-speed-line">
        <Gauge size={14} aria-hidden="true" />
        <span>{factor === 1 ? t('Vitesses estimées d’après votre matériel') : t('Vitesses calibrées sur votre PC')}</span>
        {canMeasure && (
          <button type="button" className="button ghost small" disabled={measuring !== null || !profile} onClick={() => void measure()} data-testid="local-measure">
            {measuring && <span className="spinner small" aria-hidden="true" />}
            {t('Mesurer')}
          </button>
        )}
        {measuring && (
          <button type="button" className="button ghost small" onClick={() => measuring.abort()} data-testid="local-measure-cancel">
            {t('Annuler')}
          </button>
        )}
      </div>

      {best && profile && <RecommendationCard entry={best} profile={profile} factor={factor} installed={installed.some((m) => sameModel(m.name, best.id))} />}

      <div className="local-filters">
        <div className="local-tabs" role="tablist" aria-label={t('Catégories')} onKeyDown={tabKeys}>
          {LOCAL_CATEGORIES.map((c) => (
            <button
              key={c.id}
              type="button"
              role="tab"
              data-tab={c.id}
              aria-selected={tab === c.id}
              tabIndex={tab === c.id ? 0 : -1}
              className={tab === c.id ? 'on' : undefined}
              onClick={() => setTab(c.id)}
              data-testid={`local-tab-${c.id}`}
            >
              {t(c.label)}
            </button>
          ))}
        </div>
        <label className="local-search">
          <Search size={14} aria-hidden="true" />
          <input type="search" placeholder={t('Rechercher un modèle…')} aria-label={t('Rechercher un modèle…')} value={search} onChange={(e) => setSearch(e.target.value)} data-testid="local-search" />
        </label>
      </div>

      <div className="local-list" role="list" aria-label={t('Modèles')} data-testid="local-list">
        {rows.map((r) => (
          <ModelRow key={r.entry.id} row={r} diskFreeGb={profile?.diskFreeGb ?? 0} />
        ))}
        {rows.length === 0 && profile && <p className="local-empty">{t('Aucun modèle ne correspond.')}</p>}
      </div>

      {variant === 'onboarding' && onFinish && (
        <footer className="local-footer">
          {installed.length > 0 ? (
            <>
              <span>{t('{n} modèle(s) installé(s) — prêt à discuter hors ligne.', { n: installed.length })}</span>
              <button type="button" className="button primary" onClick={onFinish} data-testid="local-begin">
                {t('Commencer')}
              </button>
            </>
          ) : (
            <>
              <span>{t('Installez au moins un modèle pour discuter hors ligne.')}</span>
              <button type="button" className="button ghost" onClick={onFinish} data-testid="local-finish-later">
                {t('Terminer plus tard')}
              </button>
            </>
          )}
        </footer>
      )}
    </div>
  );
}
