// Line diffs of file changes: counts for results and cards, and the rows of the diff view. The
// diff is bounded: past an edit length (or a time limit, on a busy machine) it gives up, and the
// change counts as the whole differing middle replaced. Each change is diffed once: the gate's
// preparation, the card, the view and the write all ask for the same texts.
import { diffLines } from 'diff';

/** A run of lines kept, added or removed, each line without its line feed. */
export interface LineRun {
  kind: 'same' | 'add' | 'del';
  lines: string[];
}

export interface LineDiff {
  added: number;
  removed: number;
  /** The runs in order; null when the diff gave up (the texts differ too much to diff). */
  runs: LineRun[] | null;
}

/** Beyond this many added and removed lines the diff gives up. */
export const MAX_EDIT_LENGTH = 1000;
/** And beyond this many milliseconds, whatever the edit length. */
export const DIFF_TIME_LIMIT_MS = 250;

// Marks a last line without a line feed: it differs from the same line with one, as in a
// unified diff.
const NO_EOL = '\uFFFF';

/** Lines at each line feed; a final line feed ends the last line rather than starting one. */
function splitLines(text: string, markEnd = false): string[] {
  if (text === '') return [];
  const lines = text.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  else if (markEnd) lines[lines.length - 1] += NO_EOL;
  return lines;
}

const unmark = (line: string) => (line.endsWith(NO_EOL) ? line.slice(0, -1) : line);

function compute(before: string, after: string): LineDiff {
  const a = splitLines(before, true);
  const b = splitLines(after, true);
  // The lines both texts start and end with are kept without diffing: a small edit in a long
  // file costs the edit, not the file.
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  const oldMiddle = a.slice(head, a.length - tail);
  const newMiddle = b.slice(head, b.length - tail);
  const runs: LineRun[] = [];
  const push = (kind: LineRun['kind'], lines: string[]) => {
    if (lines.length > 0) runs.push({ kind, lines: lines.map(unmark) });
  };
  push('same', a.slice(0, head));
  if (oldMiddle.length > 0 && newMiddle.length > 0) {
    const changes = diffLines(oldMiddle.join('\n') + '\n', newMiddle.join('\n') + '\n', { maxEditLength: MAX_EDIT_LENGTH, timeout: DIFF_TIME_LIMIT_MS });
    if (!changes) return { added: newMiddle.length, removed: oldMiddle.length, runs: null };
    for (const c of changes) push(c.added ? 'add' : c.removed ? 'del' : 'same', splitLines(c.value));
  } else {
    push('del', oldMiddle);
    push('add', newMiddle);
  }
  push('same', a.slice(a.length - tail));
  let added = 0;
  let removed = 0;
  for (const r of runs) {
    if (r.kind === 'add') added += r.lines.length;
    else if (r.kind === 'del') removed += r.lines.length;
  }
  return { added, removed, runs };
}

// The last few diffs, by their texts.
const recent = new Map<string, LineDiff>();
const RECENT = 8;

/** The line diff of two texts (CRLF read as LF), computed once for the same texts. */
export function lineDiff(before: string, after: string): LineDiff {
  const key = `${before}\u0000${after}`;
  const known = recent.get(key);
  if (known) return known;
  const diff = compute(before.replace(/\r\n/g, '\n'), after.replace(/\r\n/g, '\n'));
  recent.set(key, diff);
  if (recent.size > RECENT) recent.delete(recent.keys().next().value!);
  return diff;
}

/** Added and removed lines of a line-by-line diff. */
export function lineDiffCounts(before: string, after: string): { added: number; removed: number } {
  const { added, removed } = lineDiff(before, after);
  return { added, removed };
}
