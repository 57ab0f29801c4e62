// The per-Thread model choice: automatic routing by task, or one pinned model.
import { Check, ChevronDown, Sparkles } from 'lucide-react';
import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { useChat, useServices, useSettingsValue } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import { selectEffectiveProviders } from '../../models/providers';
import { formatCount } from '../../platform/utils';
import { UNAVAILABLE_LABELS } from './dashboard';
import { autoEntries, choiceFor, pickerGroups, triggerLabel } from './picker';
import { CapsIcons, Dot, Switch } from './parts';
import { useLive } from './useLive';
import './router.css';

const REFRESH_MS = 2000;

function Popover({ threadId, close }: { threadId: string; close(): void }) {
  const t = useTranslate();
  const { chat, settings, router, tracker, layout, localServer } = useServices();
  const current = useChat((s) => s.threads[threadId]?.settings);
  const providers = useSettingsValue(selectEffectiveProviders);
  const keys = useSettingsValue((s) => s.keys);
  const fallback = useSettingsValue((s) => s.fallbackWhenPinned);
  const [search, setSearch] = useState('');
  const listRef = useRef<HTMLDivElement>(null);
  const pinned = current?.pinned ?? null;
  const groups = useLive(
    () =>
      pickerGroups(
        {
          providers,
          keys,
          unavailable: router.unavailable,
          providerUnavailable: router.providerUnavailable,
          usableKeys: (p) => router.usableKeys(p),
          check: (k, m, l, n) => tracker.check(k, m, l, n),
        },
        search,
        pinned,
      ),
    [providers, keys, search, pinned],
    [settings, localServer.store],
    REFRESH_MS,
  );
  const write = (patch: ReturnType<typeof choiceFor>) => {
    chat.getState().setThreadSettings(threadId, patch);
    close();
  };
  const openKeys = () => {
    close();
    layout.getState().openSettings('providers');
  };
  const openLocal = () => {
    close();
    layout.getState().openSettings('local');
  };

  // Arrow keys walk the options from the search field and between them.
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    const options = [...(listRef.current?.querySelectorAll<HTMLButtonElement>('.mp-option:not(:disabled)') ?? [])];
    if (options.length === 0) return;
    e.preventDefault();
    const at = options.indexOf(document.activeElement as HTMLButtonElement);
    const next = e.key === 'ArrowDown' ? (at + 1) % options.length : at <= 0 ? options.length - 1 : at - 1;
    options[next]!.focus();
  };

  return (
    <div className="mp-pop-inner" onKeyDown={onKeyDown}>
      <div className="mp-search">
        <input
          autoFocus
          type="search"
          value={search}
          placeholder={t('Rechercher un modèle…')}
          aria-label={t('Rechercher un modèle…')}
          data-testid="model-search"
          onChange={(e) => setSearch(e.target.value)}
        />
      </div>
      <div className="mp-list" ref={listRef}>
        {search.trim() === '' && (
          <div role="group" aria-label={t('Routeur automatique')}>
            <div className="mp-group">{t('Routeur automatique')}</div>
            {autoEntries(current ?? { pinned: null, task: 'auto' }).map((entry) => (
              <button
                key={entry.task}
                type="button"
                className={`mp-option${entry.current ? ' active' : ''}`}
                aria-current={entry.current ? 'true' : undefined}
                data-testid={`model-task-${entry.task}`}
                onClick={() => write(choiceFor({ task: entry.task }))}
              >
                <Sparkles size={16} aria-hidden="true" />
                <span className="mp-option-text">
                  <span>{t(entry.label)}</span>
                  <span className="rt-muted">{t(entry.description)}</span>
                </span>
                {entry.current && <Check size={16} className="mp-check" aria-hidden="true" />}
              </button>
            ))}
          </div>
        )}
        {groups.map((g) => (
          <div key={g.providerId} role="group" aria-label={g.name} data-testid={`model-group-${g.providerId}`}>
            <div className="mp-group">
              <span>{g.name}</span>
              {!g.hasKey && (
                <button type="button" className="button ghost" onClick={openKeys} data-testid={`model-add-key-${g.providerId}`}>
                  {t('Ajouter une clé')}
                </button>
              )}
              {g.notInstalled && (
                <span className="mp-group-note">
                  <span className="rt-muted" data-testid={`model-not-installed-${g.providerId}`}>
                    {t('Ollama n’est pas installé')}
                  </span>
                  <button type="button" className="button ghost" onClick={openLocal} data-testid={`model-install-${g.providerId}`}>
                    {t('Installer')}
                  </button>
                </span>
              )}
            </div>
            {g.models.map((m) => (
              <button
                key={m.target.modelId}
                type="button"
                className={`mp-option${m.pinned ? ' active' : ''}`}
                disabled={!g.hasKey || g.notInstalled}
                title={m.reason ? t(UNAVAILABLE_LABELS[m.reason]) : undefined}
                aria-current={m.pinned ? 'true' : undefined}
                data-testid={`model-option-${g.providerId}-${m.target.modelId}`}
                onClick={() => write(choiceFor({ target: m.target }))}
              >
                <Dot tone={m.dot} />
                <span className="mp-option-text">
                  <span>{m.label}</span>
                </span>
                <CapsIcons caps={m.caps} t={t} />
                <span className="rt-muted">{formatCount(m.context)}</span>
                {m.pinned && <Check size={16} className="mp-check" aria-hidden="true" />}
              </button>
            ))}
          </div>
        ))}
      </div>
      <div className="mp-foot">
        <label>
          <Switch
            checked={fallback}
            label={t('Bascule automatique')}
            testId="model-fallback"
            onChange={(on) => settings.getState().setFallbackWhenPinned(on)}
          />
          <span>{t('Bascule auto si limite atteinte')}</span>
        </label>
        <button
          type="button"
          className="button ghost"
          data-testid="model-open-router"
          onClick={() => {
            close();
            layout.getState().setView('router');
          }}
        >
          {t('Routeur →')}
        </button>
      </div>
    </div>
  );
}

export function ModelPicker({ threadId }: { threadId: string }) {
  const t = useTranslate();
  const current = useChat((s) => s.threads[threadId]?.settings);
  const providers = useSettingsValue(selectEffectiveProviders);
  const [open, setOpen] = useState<'above' | 'below' | null>(null);
  const rootRef = useRef<HTMLDivElement>(null);
  const triggerRef = useRef<HTMLButtonElement>(null);
  const popId = useId();

  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      if (!rootRef.current?.contains(e.target as Node)) setOpen(null);
    };
    document.addEventListener('pointerdown', onDown);
    return () => document.removeEventListener('pointerdown', onDown);
  }, [open]);

  const close = () => {
    setOpen(null);
    triggerRef.current?.focus();
  };
  // Opens towards the larger side of the window: below in the header, above in the composer.
  const toggle = () => {
    if (open) return close();
    const rect = triggerRef.current?.getBoundingClientRect();
    setOpen(rect && rect.top > window.innerHeight / 2 ? 'above' : 'below');
  };

  if (!current) return null;
  return (
    <div
      className="mp"
      ref={rootRef}
      onKeyDown={(e) => {
        if (e.key === 'Escape' && open) {
          e.stopPropagation();
          close();
        }
      }}
    >
      <button
        ref={triggerRef}
        type="button"
        className="button ghost mp-trigger"
        aria-haspopup="dialog"
        aria-expanded={open !== null}
        aria-controls={open ? popId : undefined}
        aria-label={`${t('Modèle')} : ${t(triggerLabel(current, providers))}`}
        data-testid="model-picker"
        onClick={toggle}
      >
        <span>{t(triggerLabel(current, providers))}</span>
        <ChevronDown size={14} aria-hidden="true" />
      </button>
      {open && (
        <div id={popId} role="dialog" aria-label={t('Modèle')} className={`mp-pop${open === 'below' ? ' below' : ''}`} data-testid="model-popover" data-no-drag>
          <Popover threadId={threadId} close={close} />
        </div>
      )}
    </div>
  );
}
