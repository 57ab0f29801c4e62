import { describe, expect, it } from 'vitest';
import { diffPreview } from '../agent/approvals';
import { memoryPlatform } from '../agent/testKit';
import type { ToolPart } from '../agent/types';
import { changedOnDisk, notUtf8, planFileChange, replaceInText } from './fileChange';

describe('replaceInText', () => {
  it.each([
    ['a unique match', 'x = 1\ny = 2\n', { old_string: 'y = 2', new_string: 'y = 3' }, 'x = 1\ny = 3\n', 1],
    ['every match with replace_all', 'a\na\n', { old_string: 'a', new_string: 'b', replace_all: true }, 'b\nb\n', 2],
    ['$& and $1 literally', 'price\n', { old_string: 'price', new_string: '$& $1 $$' }, '$& $1 $$\n', 1],
    ['plain line feeds in a CRLF file', 'one\r\ntwo\r\nthree\r\n', { old_string: 'one\ntwo', new_string: 'uno\ndos' }, 'uno\r\ndos\r\nthree\r\n', 1],
    ['CRLF strings in a LF file', 'one\ntwo\n', { old_string: 'one\r\ntwo', new_string: 'uno\r\ndos' }, 'uno\ndos\n', 1],
    ['trailing blanks the file does not have', 'if (a) {\n  go();\n}\n', { old_string: 'if (a) {  \n  go();\t', new_string: 'if (b) {\n  go();' }, 'if (b) {\n  go();\n}\n', 1],
  ])('replaces %s', (_name, before, args, after, count) => {
    const r = replaceInText(before, { path: 'f.txt', ...args });
    expect(r.after).toBe(after);
    expect(r.count).toBe(count);
  });

  it.each([
    ['identical strings', 'a', { old_string: 'a', new_string: 'a' }, 'old_string and new_string are identical.'],
    ['no match', 'a', { old_string: 'b', new_string: 'c' }, 'old_string not found in src/f.txt. Re-read the file and copy the exact text (without line numbers).'],
    ['two matches', 'a a', { old_string: 'a', new_string: 'b' }, 'old_string occurs 2 times in src/f.txt. Add more surrounding context to make it unique, or set replace_all=true.'],
    ['trailing blanks when the file has some', 'a  \nb\n', { old_string: 'b \n', new_string: 'c\n' }, 'old_string not found in src/f.txt.'],
    ['an empty old string', 'a', { old_string: '', new_string: 'b' }, 'old_string is empty.'],
  ])('refuses %s', (_name, before, args, message) => {
    expect(() => replaceInText(before, { path: 'src/f.txt', ...args })).toThrow(message);
  });
});

describe('planFileChange', () => {
  const folders = async () => ({ home: '/home/ana', documents: '/home/ana/Documents' });

  it('refuses to write over a file changed since the card was shown', async () => {
    const p = memoryPlatform({ '/p/a.txt': 'one\n' });
    const args = { path: 'a.txt', old_string: 'one', new_string: 'two' };
    const shown = await planFileChange(p.fs, folders, '/p', 'edit_file', args);
    p.files.set('/p/a.txt', 'one\nnewer line\n');
    await expect(planFileChange(p.fs, folders, '/p', 'edit_file', args, shown.before)).rejects.toThrow(changedOnDisk('a.txt'));
    p.files.set('/p/a.txt', 'one\n');
    expect((await planFileChange(p.fs, folders, '/p', 'edit_file', args, shown.before)).after).toBe('two\n');
  });

  it('refuses to edit a file read with replacement characters, which would lose its bytes', async () => {
    const p = memoryPlatform({ '/p/latin1.txt': 'caf\uFFFD\n' });
    await expect(planFileChange(p.fs, folders, '/p', 'edit_file', { path: 'latin1.txt', old_string: 'caf', new_string: 'thé' })).rejects.toThrow(notUtf8('latin1.txt'));
  });

  it('gives the card the change the tool makes, CRLF and trimmed matches included', async () => {
    const p = memoryPlatform({ '/p/a.txt': 'one\r\ntwo\r\n' });
    const args = { path: 'a.txt', old_string: 'one\ntwo  ', new_string: 'uno\ndos' };
    const part = { name: 'edit_file', args } as unknown as ToolPart;
    const preview = await diffPreview(p.fs, '/p', part);
    const change = await planFileChange(p.fs, folders, '/p', 'edit_file', args);
    expect(preview?.after).toBe('uno\r\ndos\r\n');
    expect(preview?.after).toBe(change.after);
  });
});
