// A card that waits for the user takes the focus on its first choice when it appears, so that
// the digits shown beside the choices pick them instead of landing in the composer. Not while a
// dialog or a menu is open, nor in the middle of an input-method composition, which the move
// would break; and only once per card, though the windowed list may mount it again.
import { useEffect, useRef, type KeyboardEvent } from 'react';

let composing = false;
const focusedCards = new Set<string>();

/** Follows input-method compositions in the whole document; the shell starts it once. */
export function followComposition(doc: Document): () => void {
  const start = () => void (composing = true);
  const end = () => void (composing = false);
  doc.addEventListener('compositionstart', start, true);
  doc.addEventListener('compositionend', end, true);
  return () => {
    doc.removeEventListener('compositionstart', start, true);
    doc.removeEventListener('compositionend', end, true);
    composing = false;
  };
}

/** Whether a card appearing now may move the focus. */
export function mayTakeFocus(doc: Document): boolean {
  return !composing && !doc.querySelector('[role="dialog"], [role="alertdialog"], [role="menu"]');
}

/** Focuses the element the first time the card `key` is shown, when the focus may move. */
export function useFirstFocus<T extends HTMLElement>(key: string) {
  const ref = useRef<T>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el || focusedCards.has(key)) return;
    focusedCards.add(key);
    // The list keeps the card in view; scrolling to the button could hide the card's title.
    if (mayTakeFocus(el.ownerDocument)) el.focus({ preventScroll: true });
  }, [key]);
  return ref;
}

/** The 0-based choice a key press picks ("1" … "9"), or null; not from a text field or with a modifier. */
export function digitChoice(e: KeyboardEvent, count: number): number | null {
  if (e.target instanceof HTMLInputElement || e.target instanceof HTMLTextAreaElement) return null;
  if (e.altKey || e.ctrlKey || e.metaKey || !/^[1-9]$/.test(e.key)) return null;
  const index = Number(e.key) - 1;
  return index < count ? index : null;
}
