// Health of every configured provider: status, quota gauges per model, cooldowns, latency, and
// the key test and model discovery.
import { KeyRound } from 'lucide-react';
import { memo, useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { useServices, useSettingsValue } from '../../app/ServicesProvider';
import type { Translate } from '../../i18n/translate';
import { usePlural, useTranslate } from '../../i18n/useTranslate';
import { isProviderEnabled, selectEffectiveProviders } from '../../models/providers';
import type { EffectiveProvider } from '../../models/types';
import { errorText, formatCount, formatDuration } from '../../platform/utils';
import { chainedNotice } from '../settings/chains';
import { initialModel, isConfigured, providerCard, STATUS_LABELS, type Gauge, type ProviderCard as CardData } from './dashboard';
import { Switch } from './parts';
import { useKeeper, useLive } from './useLive';

/** A card as drawn: the pause as the time left, so that the line counts down. */
type ShownCard = Omit<CardData, 'pause'> & { pause: { remainingMs: number; reason: string } | null };

const GAUGES: Record<Gauge['id'], string> = { rpm: 'Requêtes / min', tpm: 'Tokens / min', rpd: 'Requêtes / jour' };

function GaugeBar({ gauge, t }: { gauge: Gauge; t: Translate }) {
  const value = gauge.id === 'tpm' ? formatCount : String;
  const ratio = gauge.limit ? Math.min(1, gauge.used / gauge.limit) : 0;
  const left = gauge.limit === null ? null : Math.max(0, gauge.limit - gauge.used);
  return (
    <div className={`rt-gauge ${gauge.level}`} data-testid={`gauge-${gauge.id}`}>
      <div className="rt-gauge-head">
        <span>{t(GAUGES[gauge.id])}</span>
        <span className="rt-num">
          {value(gauge.used)} / {gauge.limit === null ? '∞' : value(gauge.limit)}
        </span>
      </div>
      <div className="rt-gauge-track" role="meter" aria-label={t(GAUGES[gauge.id])} aria-valuemin={0} aria-valuemax={gauge.limit ?? 0} aria-valuenow={gauge.used}>
        <div className="rt-gauge-fill" style={{ width: `${ratio * 100}%` }} />
      </div>
      <div className="rt-gauge-foot rt-muted">
        {left === null ? t('sans limite') : t('reste {n}', { n: value(left) })}
        {gauge.resetAt !== null &&
          ` · ${t('remise à zéro à {time}', { time: new Date(gauge.resetAt).toLocaleTimeString('fr-FR', { hour: '2-digit', minute: '2-digit' }) })}`}
      </div>
    </div>
  );
}

function Latency({ values, t }: { values: number[]; t: Translate }) {
  if (values.length < 2) return <p className="rt-muted rt-latency-empty">{t('Pas encore de données de latence')}</p>;
  const top = Math.max(...values, 1);
  const step = 100 / (values.length - 1);
  const points = values.map((v, i) => `${i * step},${30 - (v / top) * 28}`).join(' ');
  return (
    <svg className="rt-spark" viewBox="0 0 100 30" preserveAspectRatio="none" role="img" aria-label={t('Latence premier token')}>
      <polyline points={points} fill="none" vectorEffect="non-scaling-stroke" />
      {values.map((v, i) => (
        <circle key={i} cx={i * step} cy={30 - (v / top) * 28} r={2.5} vectorEffect="non-scaling-stroke">
          <title>{formatDuration(v)}</title>
        </circle>
      ))}
    </svg>
  );
}

const Card = memo(function Card({ provider, card, onModel }: { provider: EffectiveProvider; card: ShownCard; onModel(providerId: string, modelId: string): void }) {
  const t = useTranslate();
  const plural = usePlural();
  const { settings, router, layout } = useServices();
  const [running, setRunning] = useState<'test' | 'sync' | null>(null);
  const test = async () => {
    setRunning('test');
    try {
      const s = settings.getState();
      const first = s.keys.find((k) => k.providerId === provider.id && !k.disabled);
      const result = await router.testKey(provider, first ? (s.keyValue(first.id) ?? null) : null);
      if (result.ok) layout.getState().toast(`${provider.name} : ${result.message} (${result.latencyMs} ms)`, 'ok');
      else layout.getState().toast(`${provider.name} : ${result.message}`, 'error');
    } finally {
      setRunning(null);
    }
  };
  const sync = async () => {
    setRunning('sync');
    try {
      const result = await settings.getState().syncModels(provider.id);
      const notice = chainedNotice(t, provider.name, result.chained);
      layout.getState().toast(notice ? `${result.text} · ${notice}` : result.text, result.ok ? 'ok' : 'error');
    } catch (error) {
      layout.getState().toast(`${provider.name} : ${errorText(error)}`, 'error');
    } finally {
      setRunning(null);
    }
  };
  const statusTone = card.status === 'ok' ? 'ok' : card.status === 'recentError' || card.status === 'paused' ? 'warn' : 'off';
  return (
    <article className="rt-card rt-provider" data-testid={`provider-${provider.id}`} aria-label={provider.name}>
      <header className="rt-provider-head">
        <div className="rt-provider-title">
          <h4>{provider.name}</h4>
          <span className={`rt-status ${statusTone}${card.live ? ' live' : ''}`} data-testid="provider-status">
            {t(STATUS_LABELS[card.status])}
          </span>
          <span className="rt-muted">{card.local ? t('local') : plural(card.keyCount, '{n} clé', '{n} clés')}</span>
        </div>
        <Switch
          checked={card.enabled}
          label={t('Activer {name}', { name: provider.name })}
          testId={`provider-enable-${provider.id}`}
          onChange={(on) => settings.getState().setProviderEnabled(provider.id, on)}
        />
      </header>
      {provider.models.length > 0 && (
        <label className="rt-model-select">
          <span className="rt-muted">{t('Quotas par modèle')}</span>
          <select value={card.modelId ?? ''} onChange={(e) => onModel(provider.id, e.target.value)} data-testid={`provider-model-${provider.id}`}>
            {provider.models.map((m) => (
              <option key={m.id} value={m.id}>
                {m.label}
              </option>
            ))}
          </select>
        </label>
      )}
      <div className="rt-gauges">
        {card.gauges.map((g) => (
          <GaugeBar key={g.id} gauge={g} t={t} />
        ))}
      </div>
      {card.pause && (
        <p className="rt-pause" data-testid="provider-pause">
          {t('Pause {duration} · {reason}', { duration: formatDuration(card.pause.remainingMs), reason: card.pause.reason })}
        </p>
      )}
      <div className="rt-latency">
        <span className="rt-muted">{t('Latence premier token')}</span>
        <Latency values={card.latencies} t={t} />
      </div>
      <footer className="rt-provider-actions">
        <button type="button" className="button ghost" disabled={running !== null} onClick={() => void test()} data-testid={`provider-test-${provider.id}`}>
          {t('Tester')}
        </button>
        <button type="button" className="button ghost" disabled={running !== null} onClick={() => void sync()} data-testid={`provider-sync-${provider.id}`}>
          {t('Synchroniser les modèles')}
        </button>
      </footer>
    </article>
  );
});

export function ProvidersSection() {
  const t = useTranslate();
  const plural = usePlural();
  const { settings, routerLog, tracker, layout, router, localServer } = useServices();
  const providers = useSettingsValue(selectEffectiveProviders);
  const keys = useSettingsValue((s) => s.keys);
  const enabled = useSettingsValue(useShallow((s) => providers.map((p) => isProviderEnabled(s, p.id))));
  const [chosen, setChosen] = useState<Record<string, string>>({});
  const keep = useKeeper<ShownCard>();
  const configured = providers.filter((p) => isConfigured(p, keys));
  const others = providers.filter((p) => !isConfigured(p, keys));
  const cards = useLive(
    (now) => {
      const events = routerLog.getState().events;
      const policy = settings.getState().policy;
      return configured.map((provider) => {
        const wanted = chosen[provider.id];
        const modelId = wanted && provider.models.some((m) => m.id === wanted) ? wanted : initialModel(provider, events, policy);
        const notInstalled = router.providerUnavailable(provider) === 'notInstalled';
        const card = providerCard({ provider, keys, enabled: enabled[providers.indexOf(provider)]!, notInstalled, events, modelId, tracker, now });
        const shown: ShownCard = { ...card, pause: card.pause && { remainingMs: Math.max(0, card.pause.until - now), reason: card.pause.reason } };
        // An unchanged card keeps its object, so that only the cards that changed draw again.
        return keep(provider.id, shown);
      });
    },
    [providers, keys, enabled, chosen],
    [routerLog, settings, localServer.store],
  );
  const onModel = useState(() => (providerId: string, modelId: string) => setChosen((c) => ({ ...c, [providerId]: modelId })))[0];
  const openKeys = () => layout.getState().openSettings('providers');

  return (
    <section className="rt-providers" aria-labelledby="rt-providers" data-testid="providers">
      <header className="rt-section-head">
        <h3 id="rt-providers">{t('Fournisseurs')}</h3>
        <span className="rt-muted">{plural(configured.length, '{n} configuré', '{n} configurés')}</span>
      </header>
      {configured.length === 0 ? (
        <div className="rt-card rt-empty" data-testid="providers-empty">
          <KeyRound size={20} aria-hidden="true" />
          <strong>{t('Aucun fournisseur configuré')}</strong>
          <p className="rt-muted">{t('Ajoutez une clé gratuite (Gemini, Groq, OpenRouter…) pour activer le routeur.')}</p>
          <button type="button" className="button primary" onClick={openKeys} data-testid="providers-add-key">
            {t('Ajouter une clé')}
          </button>
        </div>
      ) : (
        <div className="rt-provider-grid">
          {configured.map((p, i) => (
            <Card key={p.id} provider={p} card={cards[i]!} onModel={onModel} />
          ))}
        </div>
      )}
      {others.length > 0 && (
        <div className="rt-unconfigured">
          {others.map((p) => (
            <button key={p.id} type="button" className="button ghost rt-chip" onClick={openKeys} data-testid={`provider-configure-${p.id}`}>
              <KeyRound size={14} aria-hidden="true" />
              {p.name}
            </button>
          ))}
        </div>
      )}
    </section>
  );
}
