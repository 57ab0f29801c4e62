// Line diffs of file changes: counts for results and cards, and the changes for previews.
import { diffLines, type ChangeObject } from 'diff';

export type LineChange = ChangeObject<string>;

export function lineChanges(before: string, after: string): LineChange[] {
  return diffLines(before, after);
}

function lineCount(text: string): number {
  if (!text) return 0;
  const n = text.split('\n').length;
  return text.endsWith('\n') ? n - 1 : n;
}

/** Added and removed lines of a line-by-line diff. */
export function lineDiffCounts(before: string, after: string, changes: LineChange[] = lineChanges(before, after)): { added: number; removed: number } {
  let added = 0;
  let removed = 0;
  for (const c of changes) {
    if (c.added) added += c.count ?? lineCount(c.value);
    else if (c.removed) removed += c.count ?? lineCount(c.value);
  }
  return { added, removed };
}
