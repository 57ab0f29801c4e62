// How much of the model's context window the Thread uses; lives in the composer's bar.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useChat, useServices, useSettingsValue } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import { formatCount } from '../../platform/utils';
import { meterFigures } from './contextMeter';
import { useIsRunning } from './hooks';

/**
 * Changes once per step of a run, not per streamed token: the branch's leaf, its Part count and
 * status, and the Thread's recorded figures.
 */
function useStepKey(threadId: string): string {
  return useChat((s) => {
    const t = s.threads[threadId];
    if (!t) return '';
    let leaf = 'root';
    for (let depth = 0; depth < 10_000; depth++) {
      const kids = t.children[leaf];
      if (!kids || kids.length === 0) break;
      const chosen = t.active[leaf];
      leaf = chosen !== undefined && kids.includes(chosen) ? chosen : kids[kids.length - 1]!;
    }
    const node = t.nodes[leaf];
    const shape = node?.role === 'assistant' ? `${node.parts.length}:${node.status}` : '';
    return `${leaf}:${shape}:${t.lastPromptTokens ?? ''}:${t.compaction?.at ?? ''}:${t.settings.pinned?.modelId ?? ''}`;
  });
}

export function ContextMeter({ threadId }: { threadId: string }) {
  const t = useTranslate();
  const { chat, agent } = useServices();
  const running = useIsRunning(threadId);
  const threshold = useSettingsValue((s) => s.agent.compactThreshold);
  const autoCompact = useSettingsValue((s) => s.agent.autoCompact);
  const stepKey = useStepKey(threadId);
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);

  const f = useMemo(() => {
    const thread = chat.getState().threads[threadId];
    const window = thread ? agent.contextWindow(thread).context : 128_000;
    return meterFigures(thread, agent.caches?.tokenFigures.get(threadId), window);
  }, [stepKey, running, chat, agent, threadId]);

  useEffect(() => {
    if (!open) return;
    const close = (e: Event) => {
      if (e instanceof KeyboardEvent ? e.key === 'Escape' : !box.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('keydown', close);
    document.addEventListener('pointerdown', close);
    return () => {
      document.removeEventListener('keydown', close);
      document.removeEventListener('pointerdown', close);
    };
  }, [open]);

  const warn = f.ratio > threshold;
  const pct = Math.round(f.ratio * 100);
  const share = (n: number) => `${f.window > 0 ? Math.min(100, (n / f.window) * 100) : 0}%`;
  return (
    <div className="context-meter" ref={box}>
      <button
        type="button"
        className="meter-button"
        aria-label={t('Utilisation du contexte')}
        title={t('Utilisation du contexte')}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        data-testid="context-meter"
      >
        <span className="meter-bar" aria-hidden="true">
          <span className="seg system" style={{ width: share(f.system) }} title={t('Instructions système')} />
          <span className="seg tools" style={{ width: share(f.tools) }} title={t('Définitions d’outils')} />
          <span className={`seg conversation${warn ? ' warn' : ''}`} style={{ width: share(f.conversation) }} title={t('Conversation')} />
        </span>
        <span className={`meter-pct${warn ? ' warn' : f.ratio > 0.5 ? ' bright' : ''}`} data-testid="context-percent">
          {pct} %
        </span>
      </button>
      {open && (
        <div className="meter-popover" role="dialog" aria-label={t('Fenêtre de contexte')} data-testid="context-popover">
          <div className="meter-row head">
            <span>{t('Fenêtre de contexte')}</span>
            <span data-testid="context-used">
              {formatCount(f.used)} / {formatCount(f.window)}
            </span>
          </div>
          <div className="meter-row">
            <span>{t('Instructions système')}</span>
            <span>{formatCount(f.system)}</span>
          </div>
          <div className="meter-row">
            <span>{t('Définitions d’outils')}</span>
            <span>{formatCount(f.tools)}</span>
          </div>
          <div className="meter-row">
            <span>{t('Conversation')}</span>
            <span>{formatCount(f.conversation)}</span>
          </div>
          <div className="meter-row">
            <span>{t('Libre')}</span>
            <span>{formatCount(f.free)}</span>
          </div>
          {f.compacted && <p className="muted meter-note">{t('Conversation déjà compactée une fois — le résumé remplace les anciens messages.')}</p>}
          <p className="muted meter-note">
            {autoCompact ? t('Compaction auto à {n} %', { n: Math.round(threshold * 100) }) : t('Compaction auto désactivée')}
          </p>
          <button
            type="button"
            className="button wide"
            disabled={running}
            data-testid="compact-now"
            onClick={() => {
              setOpen(false);
              void agent.send(threadId, '/compact');
            }}
          >
            {t('Compacter')}
          </button>
        </div>
      )}
    </div>
  );
}
