// The active branch as a windowed list: only the messages near the viewport are drawn, so a
// thread of a thousand messages opens and scrolls as fast as a short one.
import { measureElement, useVirtualizer, type Rect } from '@tanstack/react-virtual';
import { ArrowDown } from 'lucide-react';
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useChat } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import { ErrorBoundary } from '../kit/ErrorBoundary';
import { useBranchIds } from './hooks';
import { AssistantMessageView } from './messages/AssistantMessageView';
import { MessageFallback } from './messages/MessageFallback';
import { UserMessageView } from './messages/UserMessageView';

/** Closer than this to the bottom, new content keeps the list at the bottom. */
export const STICK_PX = 80;
/** Further than this, the "Aller en bas" button shows. */
export const JUMP_PX = 400;
const ESTIMATE_PX = 160;
/**
 * A streaming answer's row counts as this much taller at a time. Following the bottom scrolls
 * the list, and without a GPU a scroll repaints all of it: once per step, not once per line.
 */
export const GROW_STEP_PX = 240;

/** The height the list gives a row: a streaming one rounded up to the next step. */
export function rowHeight(measured: number, streaming: boolean): number {
  return streaming ? Math.ceil(measured / GROW_STEP_PX) * GROW_STEP_PX : measured;
}

/**
 * Whether a row is an answer still growing. One that waits for the user (an approval, a plan,
 * a question) does not grow meanwhile: the blank a step would add below it would push the
 * card's title out of a low window.
 */
export function isGrowing(row: Element): boolean {
  return row.querySelector('[data-status="streaming"]') !== null && row.querySelector('[data-awaits-user]') === null;
}

/** Rows drawn beyond the view on each side, so a scroll finds them ready. */
const OVERSCAN = 6;
/**
 * A Thread opens with only the rows in view (and one more): the rows around them are drawn
 * this long after, once the end of the Thread is on screen.
 */
export const FIRST_PAINT_OVERSCAN = 1;
export const WARM_DELAY_MS = 300;
const RESIZE_SETTLE_MS = 500;

// The scroller's size as last measured. The list of the next Thread starts from it, so its
// first render already draws the rows in view, instead of none until the scroller is measured.
let knownRect: Rect | null = null;

function startRect(): Rect {
  return knownRect ?? { width: window.innerWidth, height: window.innerHeight };
}

export function MessageList({ threadId }: { threadId: string }) {
  const t = useTranslate();
  const ids = useBranchIds(threadId);
  const lastAssistant = useChat((s) => {
    const th = s.threads[threadId];
    for (let i = ids.length - 1; i >= 0; i--) if (th?.nodes[ids[i]!]?.role === 'assistant') return ids[i]!;
    return null;
  });
  const compactedAfter = useChat((s) => s.threads[threadId]?.compaction?.throughNodeId ?? null);
  const scroller = useRef<HTMLDivElement>(null);
  const stuck = useRef(true);
  const [far, setFar] = useState(false);
  const [warm, setWarm] = useState(false);

  const virtualizer = useVirtualizer({
    count: ids.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ESTIMATE_PX,
    // A Thread opens at its end: draw the last messages first, not the first ones.
    initialOffset: () => ids.length * ESTIMATE_PX,
    initialRect: startRect(),
    onChange: (instance) => {
      if (instance.scrollRect && instance.scrollRect.height > 0) knownRect = instance.scrollRect;
    },
    overscan: warm ? OVERSCAN : FIRST_PAINT_OVERSCAN,
    getItemKey: (i) => ids[i]!,
    measureElement: (el, entry, instance) => rowHeight(measureElement(el, entry, instance), isGrowing(el)),
  });

  const distance = () => {
    const el = scroller.current;
    return el ? el.scrollHeight - el.scrollTop - el.clientHeight : 0;
  };
  // The column's height is the virtualizer's total, so the scroll height is known here.
  const toBottom = useCallback((smooth = false) => {
    const el = scroller.current;
    if (el) el.scrollTo({ top: el.scrollHeight, behavior: smooth ? 'smooth' : 'auto' });
  }, []);

  // Another Thread: start at its bottom, the rows around the view drawn once it is shown.
  useLayoutEffect(() => {
    stuck.current = true;
    toBottom();
    setFar(false);
    setWarm(false);
    const timer = setTimeout(() => setWarm(true), WARM_DELAY_MS);
    return () => clearTimeout(timer);
  }, [threadId]);

  // Growth (a new message, a streamed token measured taller) follows the bottom when stuck there.
  const total = virtualizer.getTotalSize();
  useEffect(() => {
    if (stuck.current) toBottom();
  }, [total, ids.length, toBottom]);

  // A resize of the view (the window, the side panel) keeps a list that was at its end at its
  // end while the rows settle to the new width: the scrolls the list makes meanwhile are its
  // own, not the reader's.
  const pinnedUntil = useRef(0);
  useEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    let size = `${el.clientWidth}x${el.clientHeight}`;
    const observer = new ResizeObserver(() => {
      const now = `${el.clientWidth}x${el.clientHeight}`;
      const resized = now !== size;
      size = now;
      if (!resized || !stuck.current) return;
      pinnedUntil.current = performance.now() + RESIZE_SETTLE_MS;
      toBottom();
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [toBottom]);

  const onScroll = () => {
    if (performance.now() < pinnedUntil.current) {
      toBottom();
      return;
    }
    const d = distance();
    stuck.current = d < STICK_PX;
    setFar(d > JUMP_PX);
  };

  const items = virtualizer.getVirtualItems();
  return (
    <div className="message-scroll" ref={scroller} onScroll={onScroll} data-testid="message-list">
      <div className="message-column" style={{ height: total, position: 'relative' }}>
        {items.map((item) => {
          const id = ids[item.index]!;
          return (
            <div
              key={item.key}
              data-index={item.index}
              ref={virtualizer.measureElement}
              className="message-row"
              style={{ position: 'absolute', top: 0, left: 0, width: '100%', transform: `translateY(${item.start}px)` }}
            >
              <MessageRow threadId={threadId} nodeId={id} last={id === lastAssistant} />
              {compactedAfter === id && (
                <div className="compaction-divider" role="separator" data-testid="compaction-divider">
                  <span>{t('Contexte compacté — les messages ci-dessus sont résumés pour le modèle')}</span>
                </div>
              )}
            </div>
          );
        })}
      </div>
      {far && (
        <button
          type="button"
          className="to-bottom"
          data-testid="to-bottom"
          onClick={() => {
            stuck.current = true;
            toBottom(true);
          }}
        >
          <ArrowDown size={14} aria-hidden="true" />
          {t('Aller en bas')}
        </button>
      )}
    </div>
  );
}

/** One message; a message that fails to draw shows its text and leaves the others drawn. */
export const MessageRow = memo(function MessageRow({ threadId, nodeId, last }: { threadId: string; nodeId: string; last: boolean }) {
  const role = useChat((s) => s.threads[threadId]?.nodes[nodeId]?.role);
  return (
    <ErrorBoundary fallback={() => <MessageFallback threadId={threadId} nodeId={nodeId} />}>
      {role === 'user' ? (
        <UserMessageView threadId={threadId} nodeId={nodeId} />
      ) : role === 'assistant' ? (
        <AssistantMessageView threadId={threadId} nodeId={nodeId} last={last} />
      ) : null}
    </ErrorBoundary>
  );
});
