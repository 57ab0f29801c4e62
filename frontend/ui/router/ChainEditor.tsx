// The fallback chains: one tab per routing task, rows reordered by dragging their handle or, with
// the handle focused, by the arrow keys (each move is announced).
import { GripVertical, Plus, X } from 'lucide-react';
import { memo, useCallback, useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { useServices, useSettingsValue } from '../../app/ServicesProvider';
import type { Translate } from '../../i18n/translate';
import { useTranslate } from '../../i18n/useTranslate';
import { ROUTING_TASKS } from '../../models/catalog';
import { selectEffectiveProviders } from '../../models/providers';
import type { RouteTarget, TaskId } from '../../models/types';
import { formatCount } from '../../platform/utils';
import { Menu, type MenuEntry } from '../kit/Menu';
import { appendEntry, chainRows, moveEntry, removeEntry, UNAVAILABLE_LABELS, type ChainRow } from './dashboard';
import { CapsIcons, Dot } from './parts';
import { useLive } from './useLive';

interface RowProps {
  row: ChainRow;
  index: number;
  dragging: boolean;
  over: boolean;
  t: Translate;
  onKey(index: number, e: KeyboardEvent<HTMLButtonElement>): void;
  onPointerDown(index: number, e: PointerEvent<HTMLButtonElement>): void;
  onRemove(index: number): void;
}

const Row = memo(function Row({ row, index, dragging, over, t, onKey, onPointerDown, onRemove }: RowProps) {
  return (
    <li
      className={`rt-chain-row${dragging ? ' dragging' : ''}${over ? ' over' : ''}`}
      data-testid={`chain-row-${index}`}
      data-target={`${row.target.providerId}/${row.target.modelId}`}
    >
      <button
        type="button"
        className="rt-handle"
        aria-label={t('Déplacer {model}', { model: row.label })}
        aria-describedby="rt-chain-help"
        data-testid={`chain-handle-${index}`}
        onKeyDown={(e) => onKey(index, e)}
        onPointerDown={(e) => onPointerDown(index, e)}
      >
        <GripVertical size={16} aria-hidden="true" />
      </button>
      <span className="rt-pos">{row.position}</span>
      <Dot tone={row.available ? 'ok' : 'off'} />
      <span className="rt-model">
        <span className="rt-model-label">{row.label}</span>
        <span className="rt-muted">{row.providerName}</span>
      </span>
      <CapsIcons caps={row.caps} t={t} />
      {row.context !== null && <span className="rt-muted rt-ctx">{formatCount(row.context)}</span>}
      {row.reason && (
        <span className="rt-badge" data-testid={`chain-reason-${index}`}>
          {t(UNAVAILABLE_LABELS[row.reason])}
        </span>
      )}
      <button type="button" className="button ghost rt-remove" data-testid={`chain-remove-${index}`} aria-label={`${t('Retirer')} ${row.label}`} onClick={() => onRemove(index)}>
        <X size={14} aria-hidden="true" />
        <span>{t('Retirer')}</span>
      </button>
    </li>
  );
});

/** A key per row that follows the entry when it moves (a repeated entry gets its rank). */
function rowKeys(rows: readonly ChainRow[]): string[] {
  const seen = new Map<string, number>();
  return rows.map((r) => {
    const base = `${r.target.providerId}/${r.target.modelId}`;
    const n = seen.get(base) ?? 0;
    seen.set(base, n + 1);
    return `${base}#${n}`;
  });
}

export function ChainEditor() {
  const t = useTranslate();
  const { settings, router, localServer } = useServices();
  const [task, setTask] = useState<TaskId>('code');
  const chain = useSettingsValue((s) => s.policy[task]);
  const providers = useSettingsValue(selectEffectiveProviders);
  const [announce, setAnnounce] = useState('');
  const [drag, setDrag] = useState<{ from: number; over: number } | null>(null);
  const listRef = useRef<HTMLOListElement>(null);
  const focusAt = useRef<number | null>(null);
  // Availability changes with keys and cooldowns: followed on the dashboard's clock.
  const rows = useLive(() => chainRows(chain, providers, router.unavailable), [chain, providers], [settings, localServer.store]);
  const available = rows.filter((r) => r.available).length;
  const description = ROUTING_TASKS.find((x) => x.id === task)!.description;

  useEffect(() => {
    if (focusAt.current === null) return;
    listRef.current?.querySelector<HTMLButtonElement>(`[data-testid="chain-handle-${focusAt.current}"]`)?.focus();
    focusAt.current = null;
  }, [chain]);

  const save = (next: readonly RouteTarget[]) => settings.getState().setPolicy(task, [...next]);
  const move = (from: number, to: number) => {
    const next = moveEntry(chain, from, to);
    if (next === chain) return;
    const at = Math.max(0, Math.min(chain.length - 1, to));
    focusAt.current = at;
    save(next);
    setAnnounce(t('{model} déplacé en position {position} sur {total}', { model: rows[from]!.label, position: at + 1, total: chain.length }));
  };

  const onKey = (index: number, e: KeyboardEvent<HTMLButtonElement>) => {
    const to = { ArrowUp: index - 1, ArrowDown: index + 1, Home: 0, End: chain.length - 1 }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    move(index, to);
  };

  // Dragging by the handle: the row under the pointer is where the entry lands.
  const rowAt = (y: number): number => {
    const items = listRef.current ? [...listRef.current.querySelectorAll<HTMLElement>('.rt-chain-row')] : [];
    const i = items.findIndex((el) => y < el.getBoundingClientRect().top + el.getBoundingClientRect().height / 2);
    return i === -1 ? items.length - 1 : i;
  };
  const onPointerDown = (index: number, e: PointerEvent<HTMLButtonElement>) => {
    if (e.button !== 0) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    setDrag({ from: index, over: index });
    const handle = e.currentTarget;
    // A press without a move is no drag: the entry stays where it is.
    let over = index;
    const stop = () => {
      handle.removeEventListener('pointermove', onMove);
      handle.removeEventListener('pointerup', onUp);
      handle.removeEventListener('pointercancel', stop);
      setDrag(null);
    };
    const onMove = (ev: globalThis.PointerEvent) => {
      over = rowAt(ev.clientY);
      setDrag({ from: index, over });
    };
    const onUp = () => {
      stop();
      move(index, over);
    };
    handle.addEventListener('pointermove', onMove);
    handle.addEventListener('pointerup', onUp);
    handle.addEventListener('pointercancel', stop);
  };

  // The rows are memoised: they get handlers that never change and call the latest ones.
  const latest = useRef({ onKey, onPointerDown, remove: (index: number) => save(removeEntry(chain, index)) });
  latest.current = { onKey, onPointerDown, remove: (index: number) => save(removeEntry(chain, index)) };
  const stableKey = useCallback((i: number, e: KeyboardEvent<HTMLButtonElement>) => latest.current.onKey(i, e), []);
  const stableDown = useCallback((i: number, e: PointerEvent<HTMLButtonElement>) => latest.current.onPointerDown(i, e), []);
  const stableRemove = useCallback((i: number) => latest.current.remove(i), []);
  const keys = rowKeys(rows);

  const addEntries: MenuEntry[] = [];
  for (const p of providers) {
    if (p.models.length === 0) continue;
    if (addEntries.length > 0) addEntries.push('separator');
    for (const m of p.models) {
      addEntries.push({
        label: m.label,
        hint: `${p.name} · ${formatCount(m.context)}`,
        testId: `chain-add-${p.id}-${m.id}`,
        onSelect: () => save(appendEntry(chain, { providerId: p.id, modelId: m.id })),
      });
    }
  }

  return (
    <section className="rt-card rt-chains" aria-labelledby="rt-chains" data-testid="chains">
      <header className="rt-card-head">
        <h3 id="rt-chains">{t('Chaînes de bascule')}</h3>
        <button type="button" className="button ghost" data-testid="chains-default" onClick={() => settings.getState().resetPolicy()}>
          {t('Par défaut')}
        </button>
      </header>
      <div role="tablist" className="rt-tabs" aria-label={t('Chaînes de bascule')}>
        {ROUTING_TASKS.map((x) => (
          <button
            key={x.id}
            type="button"
            role="tab"
            aria-selected={task === x.id}
            data-testid={`chain-tab-${x.id}`}
            className={`rt-tab${task === x.id ? ' active' : ''}`}
            onClick={() => setTask(x.id)}
          >
            {t(x.label)}
          </button>
        ))}
      </div>
      <div role="tabpanel" aria-label={t(ROUTING_TASKS.find((x) => x.id === task)!.label)}>
        <div className="rt-strip" aria-hidden="true">
          {rows.map((r, i) => (
            <span key={i} className={`rt-strip-seg${r.available ? ' lit' : ''}`} />
          ))}
        </div>
        <p className="rt-muted rt-chain-line">
          {t('{a}/{n} modèles disponibles', { a: available, n: rows.length })} · {t(description)}
        </p>
        <p id="rt-chain-help" className="rt-visually-hidden">
          {t('Flèches haut et bas pour déplacer ce modèle dans la chaîne.')}
        </p>
        <ol className="rt-chain" ref={listRef}>
          {rows.map((row, i) => (
            <Row
              key={keys[i]}
              row={row}
              index={i}
              dragging={drag?.from === i}
              over={drag !== null && drag.over === i && drag.from !== i}
              t={t}
              onKey={stableKey}
              onPointerDown={stableDown}
              onRemove={stableRemove}
            />
          ))}
        </ol>
        <Menu
          title={t('Ajouter un modèle')}
          entries={addEntries}
          trigger={
            <button type="button" className="button ghost rt-add" data-testid="chain-add">
              <Plus size={16} aria-hidden="true" />
              <span>{t('Ajouter un modèle')}</span>
            </button>
          }
        />
      </div>
      <div role="status" aria-live="polite" className="rt-visually-hidden" data-testid="chain-announce">
        {announce}
      </div>
    </section>
  );
}
