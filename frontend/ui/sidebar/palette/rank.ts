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
  // Pieces of the query that begin nearby words, in order ("nouv conv", "paramet gen"): letters
  // scattered through a long description would match almost anything.
  const pieces = wordPieces(q.replace(/\s+/g, ''), t.split(/[\s/\-_.:·(]+/).filter(Boolean));
  return pieces > 0 ? Math.max(200, 520 - 20 * pieces) : 0;
}

/** The fewest query pieces that are prefixes of words of the text, in order, each in one of the
 * two words after the previous piece's word; 0 when there is no such split. */
function wordPieces(q: string, words: readonly string[]): number {
  const best = (from: number, firstWord: number, lastWord: number): number => {
    let fewest = 0;
    for (let w = firstWord; w <= Math.min(lastWord, words.length - 1); w++) {
      const word = words[w]!;
      let common = 0;
      while (common < word.length && from + common < q.length && word[common] === q[from + common]) common++;
      for (let len = common; len >= 1; len--) {
        const rest = from + len === q.length ? 0 : best(from + len, w + 1, w + 2);
        if (from + len === q.length || rest > 0) {
          const count = 1 + rest;
          if (fewest === 0 || count < fewest) fewest = count;
        }
      }
    }
    return fewest;
  };
  return q.length === 0 ? 0 : best(0, 0, words.length - 1);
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
