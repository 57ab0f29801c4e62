// Figures that follow the clock and a few stores: recomputed every tick and on every store change,
// but the caller renders again only when the figures themselves changed.
import { useEffect, useReducer, useRef, useState } from 'react';

export interface Subscribable {
  subscribe(listener: () => void): () => void;
}

function sameDeps(a: readonly unknown[], b: readonly unknown[]): boolean {
  return a.length === b.length && a.every((v, i) => Object.is(v, b[i]));
}

/**
 * `compute(now)` now, then again every `everyMs` and whenever a store changes; a result equal
 * (as JSON) to the last one keeps the old object, so memoised children skip their render.
 */
export function useLive<T>(compute: (now: number) => T, deps: readonly unknown[], stores: readonly Subscribable[], everyMs = 1000): T {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const held = useRef<{ key: string; value: T; deps: readonly unknown[] } | null>(null);
  const latest = useRef(compute);
  latest.current = compute;
  if (!held.current || !sameDeps(held.current.deps, deps)) {
    const value = compute(Date.now());
    const key = JSON.stringify(value);
    held.current = held.current?.key === key ? { ...held.current, deps } : { key, value, deps };
  }
  useEffect(() => {
    const refresh = () => {
      const value = latest.current(Date.now());
      const key = JSON.stringify(value);
      if (held.current && key === held.current.key) return;
      held.current = { key, value, deps: held.current?.deps ?? [] };
      rerender();
    };
    const timer = setInterval(refresh, everyMs);
    const stops = stores.map((s) => s.subscribe(refresh));
    return () => {
      clearInterval(timer);
      for (const stop of stops) stop();
    };
  }, [everyMs]);
  return held.current.value;
}

/** The previous object while its content is the same, so a memoised child skips its render. */
export function useStable<T>(value: T): T {
  const [held] = useState(() => ({ key: '', value }));
  const key = JSON.stringify(value);
  if (key !== held.key) {
    held.key = key;
    held.value = value;
  }
  return held.value;
}

/** Per id, the last object handed out: a new one equal to it (as JSON) gives back the old one. */
export function useKeeper<T>(): (id: string, value: T) => T {
  const [cache] = useState(() => new Map<string, { key: string; value: T }>());
  return (id, value) => {
    const key = JSON.stringify(value);
    const before = cache.get(id);
    if (before?.key === key) return before.value;
    cache.set(id, { key, value });
    return value;
  };
}
