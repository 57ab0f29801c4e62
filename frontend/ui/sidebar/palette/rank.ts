// The palette's ranking: a fuzzy match that puts whole-word and contiguous matches first.

export interface PaletteEntry {
  id: string;
  group: string;
  match: string;
  keywords?: string;
}

export interface RankedGroup<E extends PaletteEntry> {
  group: string;
  items: E[];
}

function fold(text: string): string {
  return text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
}

function isWordStart(text: string, at: number): boolean {
  return at === 0 || /[\s/\-_.:·(]/.test(text[at - 1]!);
}

/** Every letter of the query begins a word of the text, in order ("nc": nouvelle conversation). */
function isInitials(q: string, t: string): boolean {
  let pos = 0;
  for (const ch of q.replace(/\s+/g, '')) {
    let found = -1;
    for (let i = pos; i < t.length; i++) {
      if (t[i] === ch && isWordStart(t, i)) {
        found = i;
        break;
      }
    }
    if (found < 0) return false;
    pos = found + 1;
  }
  return true;
}

/** 0 when the query does not match; higher is better. */
export function fuzzyScore(query: string, text: string): number {
  const q = fold(query.trim());
  if (q.length === 0) return 1;
  const t = fold(text);
  if (t === q) return 1000;
  if (t.startsWith(q)) return 900;
  let at = t.indexOf(q);
  let bestSub = 0;
  while (at >= 0) {
    bestSub = Math.max(bestSub, isWordStart(t, at) ? 800 : 600);
    at = t.indexOf(q, at + 1);
  }
  if (bestSub === 800) return bestSub - Math.min(99, t.length / 10);
  if (isInitials(q, t)) return 700;
  if (bestSub > 0) return bestSub - Math.min(99, t.length / 10);
  // Letters in order: each at a word start scores more, gaps cost.
  let score = 0;
  let pos = 0;
  let last = -1;
  for (const ch of q) {
    if (ch === ' ') continue;
    const found = t.indexOf(ch, pos);
    if (found < 0) return 0;
    score += isWordStart(t, found) ? 10 : found === last + 1 ? 6 : 1;
    last = found;
    pos = found + 1;
  }
  return Math.min(500, 100 + score);
}

export function entryScore(query: string, entry: PaletteEntry): number {
  const main = fuzzyScore(query, entry.match);
  const extra = entry.keywords ? fuzzyScore(query, entry.keywords) * 0.5 : 0;
  return Math.max(main, extra);
}

/** Filters and orders the entries; groups keep their order when the query is empty, else follow their best item. */
export function rankPalette<E extends PaletteEntry>(query: string, entries: readonly E[]): RankedGroup<E>[] {
  const scored = entries
    .map((entry, index) => ({ entry, index, score: entryScore(query, entry) }))
    .filter((x) => x.score > 0);
  const groups = new Map<string, { best: number; first: number; items: typeof scored }>();
  for (const x of scored) {
    const g = groups.get(x.entry.group) ?? { best: 0, first: x.index, items: [] };
    g.best = Math.max(g.best, x.score);
    g.items.push(x);
    groups.set(x.entry.group, g);
  }
  const empty = query.trim().length === 0;
  return [...groups.entries()]
    .sort((a, b) => (empty ? a[1].first - b[1].first : b[1].best - a[1].best || a[1].first - b[1].first))
    .map(([group, g]) => ({
      group,
      items: g.items.sort((a, b) => (empty ? 0 : b.score - a.score) || a.index - b.index).map((x) => x.entry),
    }));
}
