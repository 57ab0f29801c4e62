// Traffic of the last 24 hours: the four cards, the hourly chart and the share per provider.
import { memo, useState } from 'react';
import { useServices } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import { selectEffectiveProviders } from '../../models/providers';
import { formatCount, formatDuration } from '../../platform/utils';
import { computeStats, hourlyChart, providerSplit, type Bucket, type Change, type Hourly, type Split, type Stats } from './dashboard';
import { useLive, useStable } from './useLive';

function ChangeBadge({ change }: { change: Change | null }) {
  if (!change) return null;
  const up = change.value >= 0;
  return (
    <span className={`rt-change ${change.good ? 'good' : 'bad'}`}>
      {up ? '▲' : '▼'} {Math.abs(change.value).toFixed(1)} {change.unit}
    </span>
  );
}

function Card(props: { id: string; label: string; hint?: string; value: string; sub: string; change: Change | null }) {
  return (
    <div className="rt-card rt-stat" data-testid={`stat-${props.id}`} title={props.hint}>
      <div className="rt-stat-label">{props.label}</div>
      <div className="rt-stat-value">
        <span>{props.value}</span>
        <ChangeBadge change={props.change} />
      </div>
      <div className="rt-stat-sub">{props.sub}</div>
    </div>
  );
}

const StatCards = memo(function StatCards({ stats }: { stats: Stats }) {
  const t = useTranslate();
  return (
    <div className="rt-stats">
      <Card id="requests" label={t('Requêtes')} hint={t('Réponses obtenues sur 24 h')} value={String(stats.requests)} sub={t('{n} tokens', { n: formatCount(stats.tokens) })} change={stats.requestsChange} />
      <Card id="rate" label={t('Taux de succès')} value={stats.successRate === null ? '—' : `${stats.successRate}%`} sub={t('après bascule éventuelle')} change={stats.successRateChange} />
      <Card id="fallbacks" label={t('Bascules')} value={String(stats.fallbacks)} sub={t('erreurs absorbées par le routeur')} change={stats.fallbacksChange} />
      <Card id="ttft" label={t('Premier token')} hint={t('Médiane du temps avant la première réponse')} value={stats.ttftMs === null ? '—' : formatDuration(stats.ttftMs)} sub={t('médiane sur 24 h')} change={stats.ttftChange} />
    </div>
  );
});

const hourMinute = (ms: number) => new Date(ms).toLocaleTimeString('fr-FR', { hour: '2-digit', minute: '2-digit' });

const HourlyChart = memo(function HourlyChart({ chart }: { chart: Hourly }) {
  const t = useTranslate();
  const [hovered, setHovered] = useState<number | null>(null);
  const tip: Bucket | null = hovered === null ? null : (chart.buckets[hovered] ?? null);
  return (
    <section className="rt-card rt-chart" aria-labelledby="rt-hourly" data-testid="hourly-chart">
      <header className="rt-card-head">
        <h3 id="rt-hourly" title={t('Réponses réussies par heure, tous fournisseurs')}>
          {t('Requêtes sur 24 h')}
        </h3>
        <span className="rt-muted">
          {chart.successes} · {t('{n} tokens consommés', { n: formatCount(chart.tokens) })}
        </span>
      </header>
      <div className="rt-bars" onPointerLeave={() => setHovered(null)}>
        {[0, 0.25, 0.5, 0.75, 1].map((f) => (
          <div key={f} className="rt-grid" style={{ bottom: `${f * 100}%` }}>
            <span>{Math.round(chart.top * f)}</span>
          </div>
        ))}
        {chart.buckets.map((b, i) => (
          <div key={b.start} className={`rt-bar${hovered === i ? ' hovered' : ''}`} onPointerEnter={() => setHovered(i)}>
            <div className="rt-bar-err" style={{ height: `${(b.fallbacks / chart.top) * 100}%` }} />
            <div className="rt-bar-ok" style={{ height: `${(b.successes / chart.top) * 100}%` }} />
            {(i % 4 === 0 || hovered === i) && <span className="rt-bar-label">{hourMinute(b.start)}</span>}
          </div>
        ))}
        {tip && (
          <div className="rt-tip" role="tooltip">
            <div>{new Date(tip.start).toLocaleString('fr-FR', { weekday: 'short', hour: '2-digit', minute: '2-digit' })}</div>
            <div>
              {t('Requêtes')} : {tip.successes}
            </div>
            {tip.fallbacks > 0 && (
              <div>
                {t('Bascules')} : {tip.fallbacks}
              </div>
            )}
          </div>
        )}
      </div>
    </section>
  );
});

const SplitCard = memo(function SplitCard({ split }: { split: Split }) {
  const t = useTranslate();
  const largest = Math.max(1, ...split.top.flatMap((p) => p.perDay));
  return (
    <section className="rt-card rt-split" aria-labelledby="rt-split" data-testid="provider-split">
      <header className="rt-card-head">
        <h3 id="rt-split">{t('Répartition par fournisseur')}</h3>
      </header>
      {split.share === null ? (
        <p className="rt-muted">{t('pas encore de trafic')}</p>
      ) : (
        <p className="rt-split-head">
          <strong>{split.share}%</strong> <span className="rt-muted">{t('servi par {provider}', { provider: split.top[0]!.name })}</span>
        </p>
      )}
      <div className="rt-days">
        {split.days.map((day, d) => (
          <div key={day} className="rt-day">
            <div className="rt-day-bars">
              {split.top.map((p, k) => (
                <div
                  key={p.providerId}
                  className={`rt-day-bar tone-${k}`}
                  style={{ height: p.perDay[d] ? `max(2px, ${(p.perDay[d]! / largest) * 100}%)` : 0 }}
                  title={`${p.name} · ${t('{n} req.', { n: p.perDay[d]! })}`}
                />
              ))}
            </div>
            <span className="rt-day-label">{new Date(day).toLocaleDateString('fr-FR', { weekday: 'narrow', timeZone: 'UTC' })}</span>
          </div>
        ))}
      </div>
    </section>
  );
});

export function TrafficSection() {
  const { routerLog, settings } = useServices();
  const figures = useLive(
    (now) => {
      const events = routerLog.getState().events;
      return {
        stats: computeStats(events, now),
        chart: hourlyChart(events, now),
        split: providerSplit(events, now, selectEffectiveProviders(settings.getState())),
      };
    },
    [],
    [routerLog, settings],
  );
  return (
    <>
      <StatCards stats={useStable(figures.stats)} />
      <div className="rt-row2">
        <HourlyChart chart={useStable(figures.chart)} />
        <SplitCard split={useStable(figures.split)} />
      </div>
    </>
  );
}
