// The journal of the router's attempts, newest first, with filters by event, provider and task.
import { memo, useState } from 'react';
import { useServices, useSettingsValue } from '../../app/ServicesProvider';
import type { Translate } from '../../i18n/translate';
import { useTranslate } from '../../i18n/useTranslate';
import { ROUTING_TASKS } from '../../models/catalog';
import { selectEffectiveProviders } from '../../models/providers';
import type { RouterEventKind } from '../../models/streamTypes';
import { formatAgo, formatCount, formatDuration } from '../../platform/utils';
import { journalRows, KIND_LABELS, NO_FILTER, type JournalFilter, type JournalRow } from './dashboard';
import { useKeeper, useLive } from './useLive';

const FILTER_KINDS: RouterEventKind[] = ['success', 'error', 'cooldown', 'wait'];

type ShownRow = JournalRow & { ago: string };

const Row = memo(function Row({ row, t }: { row: ShownRow; t: Translate }) {
  const task = ROUTING_TASKS.find((x) => x.id === row.task);
  return (
    <tr className={`rt-journal-row ${row.kind}`} title={row.message ?? undefined} data-testid="journal-row">
      <td className="rt-muted">{row.ago}</td>
      <td>
        <span className={`rt-kind ${row.kind}`}>{t(KIND_LABELS[row.kind])}</span>
        {row.status !== null && <span className="rt-muted"> {row.status}</span>}
      </td>
      <td className="rt-journal-target">
        <div>{row.target}</div>
        {row.kind !== 'success' && row.message && <div className="rt-muted rt-journal-message">{row.message}</div>}
      </td>
      <td>{task ? t(task.label) : row.task}</td>
      <td className="rt-num">{row.latencyMs === null ? '—' : formatDuration(row.latencyMs)}</td>
      <td className="rt-num">{row.tokens === null ? '—' : formatCount(row.tokens)}</td>
    </tr>
  );
});

export function JournalSection() {
  const t = useTranslate();
  const { routerLog } = useServices();
  const providers = useSettingsValue(selectEffectiveProviders);
  const [filter, setFilter] = useState<JournalFilter>(NO_FILTER);
  const empty = useLive(() => routerLog.getState().events.length === 0, [], [routerLog]);
  const keep = useKeeper<ShownRow>();
  const rows = useLive(
    (now) => journalRows(routerLog.getState().events, providers, filter).map((r) => keep(r.id, { ...r, ago: formatAgo(r.ts, now) })),
    [providers, filter],
    [routerLog],
  );
  const providerIds = useLive(() => [...new Set(routerLog.getState().events.map((e) => e.target.providerId))], [], [routerLog]);
  const nameOf = (id: string) => providers.find((p) => p.id === id)?.name ?? id;

  return (
    <section className="rt-card rt-journal" aria-labelledby="rt-journal" data-testid="journal">
      <header className="rt-card-head">
        <h3 id="rt-journal">{t('Journal')}</h3>
        <div className="rt-filters">
          <select aria-label={t('Événement')} value={filter.kind} onChange={(e) => setFilter({ ...filter, kind: e.target.value as JournalFilter['kind'] })} data-testid="journal-filter-kind">
            <option value="all">{t('Tous les événements')}</option>
            {FILTER_KINDS.map((k) => (
              <option key={k} value={k}>
                {t(KIND_LABELS[k])}
              </option>
            ))}
          </select>
          <select aria-label={t('Fournisseur')} value={filter.providerId} onChange={(e) => setFilter({ ...filter, providerId: e.target.value })} data-testid="journal-filter-provider">
            <option value="all">{t('Tous les fournisseurs')}</option>
            {providerIds.map((id) => (
              <option key={id} value={id}>
                {nameOf(id)}
              </option>
            ))}
          </select>
          <select aria-label={t('Tâche')} value={filter.task} onChange={(e) => setFilter({ ...filter, task: e.target.value as JournalFilter['task'] })} data-testid="journal-filter-task">
            <option value="all">{t('Toutes les tâches')}</option>
            {ROUTING_TASKS.map((x) => (
              <option key={x.id} value={x.id}>
                {t(x.label)}
              </option>
            ))}
          </select>
          {!empty && (
            <button type="button" className="button ghost" onClick={() => routerLog.getState().clear()} data-testid="journal-clear">
              {t('Effacer')}
            </button>
          )}
        </div>
      </header>
      {empty ? (
        <p className="rt-muted rt-journal-empty" data-testid="journal-empty">
          {t('Les requêtes apparaîtront ici.')}
        </p>
      ) : (
        <div className="rt-table-wrap">
          <table className="rt-table">
            <thead>
              <tr>
                <th>{t('Quand')}</th>
                <th>{t('Événement')}</th>
                <th>{t('Cible')}</th>
                <th>{t('Tâche')}</th>
                <th className="rt-num">{t('Latence')}</th>
                <th className="rt-num">{t('Tokens')}</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => (
                <Row key={r.id} row={r} t={t} />
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}
