import { describe, expect, it } from 'vitest';
import { diffRows } from './diffRows';

const lines = (n: number, from = 1) => Array.from({ length: n }, (_, i) => `ligne ${i + from}`).join('\n') + '\n';

describe('diffRows', () => {
  it('numbers the rows of one hunk with 3 lines of context', () => {
    const before = lines(10);
    const after = before.replace('ligne 5\n', 'ligne cinq\n');
    expect(diffRows(before, after)).toEqual({
      more: 0,
      replaced: false,
      rows: [
        { kind: 'hunk', text: '@@ -2,7 +2,7 @@' },
        { kind: 'ctx', oldLine: 2, newLine: 2, text: 'ligne 2' },
        { kind: 'ctx', oldLine: 3, newLine: 3, text: 'ligne 3' },
        { kind: 'ctx', oldLine: 4, newLine: 4, text: 'ligne 4' },
        { kind: 'del', oldLine: 5, newLine: null, text: 'ligne 5' },
        { kind: 'add', oldLine: null, newLine: 5, text: 'ligne cinq' },
        { kind: 'ctx', oldLine: 6, newLine: 6, text: 'ligne 6' },
        { kind: 'ctx', oldLine: 7, newLine: 7, text: 'ligne 7' },
        { kind: 'ctx', oldLine: 8, newLine: 8, text: 'ligne 8' },
      ],
    });
  });

  it('makes one hunk per distant change', () => {
    const before = lines(40);
    const after = before.replace('ligne 3\n', '').replace('ligne 30\n', 'ligne 30\najout\n');
    const hunks = diffRows(before, after).rows.filter((r) => r.kind === 'hunk');
    expect(hunks).toEqual([
      { kind: 'hunk', text: '@@ -1,6 +1,5 @@' },
      { kind: 'hunk', text: '@@ -28,6 +27,7 @@' },
    ]);
  });

  it('treats CRLF like LF', () => {
    expect(diffRows('a\r\nb\r\n', 'a\nb\n').rows).toEqual([]);
    const rows = diffRows('a\r\nb\r\n', 'a\nc\n').rows;
    expect(rows.map((r) => r.text)).toEqual(['@@ -1,2 +1,2 @@', 'a', 'b', 'c']);
  });

  it('shows a new file as added lines from 1', () => {
    const rows = diffRows('', 'un\ndeux\n').rows;
    expect(rows).toEqual([
      { kind: 'hunk', text: '@@ -0,0 +1,2 @@' },
      { kind: 'add', oldLine: null, newLine: 1, text: 'un' },
      { kind: 'add', oldLine: null, newLine: 2, text: 'deux' },
    ]);
  });

  it('leaves out the missing final newline marker', () => {
    const rows = diffRows('a\nb', 'a\nc');
    expect(rows.rows.map((r) => r.text)).toEqual(['@@ -1,2 +1,2 @@', 'a', 'b', 'c']);
  });

  it('stops at the row cap and counts the rest', () => {
    const { rows, more } = diffRows('', lines(1000));
    expect(rows).toHaveLength(400);
    expect(more).toBe(601);
    expect(diffRows('', lines(10), 5)).toMatchObject({ more: 6 });
  });
});
