// The rows of a line diff with 3 lines of context, as a unified diff shows them, made from the
// one bounded diff of the change.
import { lineDiff } from '../../../tools/lineDiff';

export type DiffRow =
  | { kind: 'hunk'; text: string }
  | { kind: 'add' | 'del' | 'ctx'; oldLine: number | null; newLine: number | null; text: string };

export const DIFF_MAX_ROWS = 400;
const CONTEXT = 3;

export interface DiffRows {
  rows: DiffRow[];
  /** Rows left out beyond the cap. */
  more: number;
  /**
   * The file is rewritten rather than edited (no line kept and more rows than the cap, or too
   * different to diff): its rows would be its old lines removed, so the view shows the new text.
   */
  replaced: boolean;
}

type LineRow = Extract<DiffRow, { kind: 'add' | 'del' | 'ctx' }>;

export function diffRows(before: string, after: string, maxRows = DIFF_MAX_ROWS): DiffRows {
  const { runs } = lineDiff(before, after);
  if (!runs) return { rows: [], more: 0, replaced: true };
  const lines: LineRow[] = [];
  // Old and new lines before each row, for the headers of hunks with an empty side.
  const oldBefore: number[] = [];
  const newBefore: number[] = [];
  let o = 0;
  let n = 0;
  for (const run of runs) {
    for (const text of run.lines) {
      oldBefore.push(o);
      newBefore.push(n);
      if (run.kind === 'same') lines.push({ kind: 'ctx', oldLine: ++o, newLine: ++n, text });
      else if (run.kind === 'del') lines.push({ kind: 'del', oldLine: ++o, newLine: null, text });
      else lines.push({ kind: 'add', oldLine: null, newLine: ++n, text });
    }
  }
  const shown = new Uint8Array(lines.length);
  lines.forEach((line, i) => {
    if (line.kind === 'ctx') return;
    for (let j = Math.max(0, i - CONTEXT); j <= Math.min(lines.length - 1, i + CONTEXT); j++) shown[j] = 1;
  });
  const rows: DiffRow[] = [];
  for (let start = 0; start < lines.length; start++) {
    if (!shown[start]) continue;
    let end = start;
    while (end + 1 < lines.length && shown[end + 1]) end++;
    const hunk = lines.slice(start, end + 1);
    const oldCount = hunk.filter((l) => l.kind !== 'add').length;
    const newCount = hunk.filter((l) => l.kind !== 'del').length;
    // An empty side names the line before it, as unified diffs do ("-0,0" for a new file).
    const oldStart = oldCount > 0 ? oldBefore[start]! + 1 : oldBefore[start]!;
    const newStart = newCount > 0 ? newBefore[start]! + 1 : newBefore[start]!;
    rows.push({ kind: 'hunk', text: `@@ -${oldStart},${oldCount} +${newStart},${newCount} @@` }, ...hunk);
    start = end;
  }
  const rewrite = !runs.some((r) => r.kind === 'same') && runs.some((r) => r.kind === 'del') && runs.some((r) => r.kind === 'add');
  const replaced = rewrite && rows.length > maxRows;
  return rows.length > maxRows ? { rows: rows.slice(0, maxRows), more: rows.length - maxRows, replaced } : { rows, more: 0, replaced };
}
