import { describe, expect, it } from 'vitest';
import type { DirEntry } from '../../platform/types';
import { applyComposerFill } from '../shell/layoutStore';
import { isCodeFile, listTree } from './fileTree';

const file = (path: string): DirEntry => ({ name: path.split('/').pop()!, path, isDir: false });
const dir = (path: string): DirEntry => ({ name: path.split('/').pop()!, path, isDir: true });

describe('file tree', () => {
  it.each([
    ['main.TS', true],
    ['lib.rs', true],
    ['run.ps1', true],
    ['notes.md', false],
    ['Makefile', false],
    ['.ts', false],
  ])('%s is shown as code: %s', (name, code) => expect(isCodeFile(name)).toBe(code));

  it('lists the top level and each open folder, folders first; a failing subfolder is empty, a failing top level its error', async () => {
    const listing: Record<string, DirEntry[]> = { '.': [file('b.txt'), dir('src'), file('a.txt')], src: [file('src/x.ts')] };
    const list = async (path: string) => {
      if (path === 'gone') throw new Error('Dossier introuvable');
      return listing[path] ?? [];
    };
    const tree = await listTree(list, new Set(['src', 'gone']), (e) => (e as Error).message);
    expect(tree.get('.')!.entries.map((e) => e.name)).toEqual(['src', 'a.txt', 'b.txt']);
    expect(tree.get('src')!.entries.map((e) => e.path)).toEqual(['src/x.ts']);
    expect(tree.get('gone')).toEqual({ entries: [] });

    const failing = await listTree(() => Promise.reject(new Error('Accès refusé')), new Set(), (e) => (e as Error).message);
    expect(failing.get('.')).toEqual({ entries: [], error: 'Accès refusé' });
  });

  it.each([
    ['', '@src/a.ts ', '@src/a.ts '],
    ['voir', '@src/a.ts ', 'voir @src/a.ts '],
    ['voir ', '@src/a.ts ', 'voir @src/a.ts '],
    ['voir\n', '@src/a.ts ', 'voir\n@src/a.ts '],
  ])('a mention appended to %j', (draft, text, expected) => {
    expect(applyComposerFill(draft, { text, append: true })).toBe(expected);
    expect(applyComposerFill(draft, { text, append: false })).toBe(text);
  });
});
