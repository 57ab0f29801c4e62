// The rows of a line diff with 3 lines of context, as a unified diff shows them.
import { structuredPatch } from 'diff';

export type DiffRow =
  | { kind: 'hunk'; text: string }
  | { kind: 'add' | 'del' | 'ctx'; oldLine: number | null; newLine: number | null; text: string };

export const DIFF_MAX_ROWS = 400;

export interface DiffRows {
  rows: DiffRow[];
  /** Rows left out beyond the cap. */
  more: number;
}

const lf = (text: string) => text.replace(/\r\n/g, '\n');

export function diffRows(before: string, after: string, maxRows = DIFF_MAX_ROWS): DiffRows {
  const patch = structuredPatch('a', 'b', lf(before), lf(after), '', '', { context: 3 });
  const rows: DiffRow[] = [];
  for (const hunk of patch.hunks) {
    // An empty side names the line before it, as unified diffs do ("-0,0" for a new file).
    const oldStart = hunk.oldLines === 0 ? hunk.oldStart - 1 : hunk.oldStart;
    const newStart = hunk.newLines === 0 ? hunk.newStart - 1 : hunk.newStart;
    rows.push({ kind: 'hunk', text: `@@ -${oldStart},${hunk.oldLines} +${newStart},${hunk.newLines} @@` });
    let oldLine = hunk.oldStart;
    let newLine = hunk.newStart;
    for (const line of hunk.lines) {
      const sign = line[0];
      const text = line.slice(1);
      if (sign === '+') rows.push({ kind: 'add', oldLine: null, newLine: newLine++, text });
      else if (sign === '-') rows.push({ kind: 'del', oldLine: oldLine++, newLine: null, text });
      else if (sign === ' ') rows.push({ kind: 'ctx', oldLine: oldLine++, newLine: newLine++, text });
      // "\ No newline at end of file" is not a line of either text.
    }
  }
  return rows.length > maxRows ? { rows: rows.slice(0, maxRows), more: rows.length - maxRows } : { rows, more: 0 };
}
