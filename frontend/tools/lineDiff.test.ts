import { describe, expect, it, vi } from 'vitest';
import { memoryPlatform } from '../agent/testKit';
import { diffRows } from '../ui/chat/displays/diffRows';
import { planFileChange } from './fileChange';
import { lineDiff } from './lineDiff';

// Counts the diffs actually computed.
const diffs = vi.hoisted(() => ({ count: 0 }));
vi.mock('diff', async (original) => {
  const real = await original<typeof import('diff')>();
  return {
    ...real,
    diffLines: (...args: Parameters<typeof real.diffLines>) => {
      diffs.count++;
      return real.diffLines(...args);
    },
  };
});

const lines = (n: number, word = 'ligne') => Array.from({ length: n }, (_, i) => `${word} ${i + 1}`).join('\n') + '\n';

describe('bounded line diffs', () => {
  it('gives up on a rewrite too large to diff and counts every differing line', () => {
    const d = lineDiff(lines(20_000, 'ancienne'), lines(20_000, 'nouvelle'));
    expect(d).toEqual({ added: 20_000, removed: 20_000, runs: null });
  });

  it('diffs a small edit in a long file as that edit', () => {
    const before = lines(10_000);
    const after = before.replace('ligne 5000\n', 'ligne cinq mille\n');
    const d = lineDiff(before, after);
    expect([d.added, d.removed]).toEqual([1, 1]);
    const rows = diffRows(before, after).rows;
    expect(rows.map((r) => r.text)).toEqual([
      '@@ -4997,7 +4997,7 @@',
      'ligne 4997',
      'ligne 4998',
      'ligne 4999',
      'ligne 5000',
      'ligne cinq mille',
      'ligne 5001',
      'ligne 5002',
      'ligne 5003',
    ]);
  });

  it('tells a missing final line feed apart', () => {
    expect(lineDiff('same\n', 'same')).toMatchObject({ added: 1, removed: 1 });
    expect(lineDiff('a\nb', 'a\nb')).toMatchObject({ added: 0, removed: 0 });
  });

  it('computes the diff of a change once for the card, its view and the write', async () => {
    const p = memoryPlatform({ '/p/big.txt': lines(3000) });
    const folders = async () => ({ home: '/home/ana', documents: '/home/ana/Documents' });
    const args = { path: 'big.txt', content: lines(3000).replace('ligne 10\n', 'ligne dix\n') };
    diffs.count = 0;
    const prepared = await planFileChange(p.fs, folders, '/p', 'write_file', args);
    diffRows(prepared.before, prepared.after);
    diffRows(prepared.before, prepared.after);
    const written = await planFileChange(p.fs, folders, '/p', 'write_file', args, prepared.before);
    expect([written.added, written.removed]).toEqual([1, 1]);
    expect(diffs.count).toBe(1);
  });
});

describe('a file rewritten rather than edited', () => {
  it.each([
    ['5,000 new lines over 5,000', lines(5000, 'ancienne'), lines(5000, 'nouvelle')],
    ['30,000 new lines over 30,000', lines(30_000, 'ancienne'), lines(30_000, 'nouvelle')],
  ])('%s is shown as its new text, not as its removed lines', (_name, before, after) => {
    expect(diffRows(before, after)).toMatchObject({ replaced: true });
  });

  it('a short rewrite is still shown as its rows', () => {
    expect(diffRows(lines(10, 'a'), lines(10, 'b'))).toMatchObject({ replaced: false, more: 0 });
  });

  it('a new file is shown as its added lines', () => {
    expect(diffRows('', lines(1000))).toMatchObject({ replaced: false, more: 601 });
  });
});
