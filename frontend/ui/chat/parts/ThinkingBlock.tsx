// The model's reasoning: live, its last lines and the elapsed time; ended, its duration.
import { ChevronRight } from 'lucide-react';
import { memo, useEffect, useRef, useState } from 'react';
import type { ThinkingPart } from '../../../agent/types';
import { useTranslate } from '../../../i18n/useTranslate';
import { formatDuration } from '../../../platform/utils';
import { MarkdownView } from '../markdown/MarkdownView';
import { MascotFigure } from '../../shell/MascotFigure';
import { useNow } from '../hooks';

const TAIL = 600;

export const ThinkingBlock = memo(function ThinkingBlock({ part, live }: { part: ThinkingPart; live: boolean }) {
  const t = useTranslate();
  const [open, setOpen] = useState(false);
  const running = live && part.endedAt === undefined;
  const now = useNow(250, running);
  const tail = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (running && tail.current) tail.current.scrollTop = tail.current.scrollHeight;
  }, [running, part.text]);
  return (
    <div className="thinking" data-testid="thinking-block">
      <button type="button" className="thinking-head" aria-expanded={open} onClick={() => setOpen((o) => !o)} data-testid="thinking-toggle">
        {running ? (
          <>
            <span role="img" aria-label={t('Réflexion en cours')} className="thinking-mascot">
              <MascotFigure size={18} mood="waiting" />
            </span>
            <span className="shimmer">{t('Réflexion…')}</span>
            <span className="muted">{formatDuration(Math.max(0, now - part.startedAt))}</span>
          </>
        ) : (
          <span>{t('Réflexion · {duration}', { duration: formatDuration((part.endedAt ?? part.startedAt) - part.startedAt) })}</span>
        )}
        <ChevronRight size={14} className={`chevron${open ? ' open' : ''}`} aria-hidden="true" />
      </button>
      {running && !open && (
        <div className="thinking-tail" ref={tail}>
          {part.text.slice(-TAIL)}
        </div>
      )}
      {open && <div className="thinking-full">{part.text ? <MarkdownView text={part.text} /> : '…'}</div>}
    </div>
  );
});
