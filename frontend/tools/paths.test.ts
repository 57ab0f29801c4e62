import { describe, expect, it } from 'vitest';
import { lineDiffCounts } from './lineDiff';
import { capOutput, isWithinFolder, numberLines, resolveToolPath, resolveUserPathIn, splitLines, userFolderCache, NO_PROJECT } from './paths';

const LINUX = { home: '/home/ana', documents: '/home/ana/Documents' };
const WINDOWS = { home: 'C:\\Users\\ana', documents: 'C:\\Users\\ana\\Documents\\' };

describe('resolveUserPath', () => {
  it.each([
    [LINUX, '~', '/home/ana'],
    [LINUX, '~/', '/home/ana'],
    [LINUX, '~/Desktop/Photos 2026', '/home/ana/Desktop/Photos 2026'],
    [LINUX, 'Cours/Java', '/home/ana/Documents/Cours/Java'],
    [LINUX, '  "Cours/Java/"  ', '/home/ana/Documents/Cours/Java'],
    [LINUX, "'/tmp/x'", '/tmp/x'],
    [LINUX, '/', '/'],
    [LINUX, 'mem://demo/site', 'mem://demo/site'],
    [WINDOWS, '~/Projets/site', 'C:\\Users\\ana\\Projets\\site'],
    [WINDOWS, 'Cours/Java', 'C:\\Users\\ana\\Documents\\Cours\\Java'],
    [WINDOWS, 'D:/data/', 'D:\\data'],
    [WINDOWS, '\\\\serveur\\partage', '\\\\serveur\\partage'],
  ])('%o: %s → %s', (folders, path, expected) => {
    expect(resolveUserPathIn(folders, path)).toBe(expected);
  });

  it('asks the Platform once, and again after a failure', async () => {
    let calls = 0;
    let fail = true;
    const folders = userFolderCache({
      paths: async () => {
        calls++;
        if (fail) throw new Error('indisponible');
        return { ...LINUX, desktop: '', downloads: '', user: 'ana', computer: 'poste' };
      },
    });
    await expect(folders()).rejects.toThrow('indisponible');
    fail = false;
    await folders();
    await folders();
    expect(calls).toBe(2);
  });
});

describe('resolveToolPath', () => {
  const folders = async () => LINUX;
  it.each([
    ['/p', 'src/a.ts', false, { root: '/p', path: 'src/a.ts', shown: 'src/a.ts' }],
    ['/p', '/p/src/a.ts', false, { root: '/p', path: 'src/a.ts', shown: 'src/a.ts' }],
    ['/p', '/p/', true, { root: '/p', path: '.', shown: '.' }],
    ['/p', undefined, true, { root: '/p', path: '.', shown: '.' }],
    ['/p', '~/notes/todo.md', false, { root: '/home/ana/notes', path: 'todo.md', shown: '/home/ana/notes/todo.md' }],
    [null, '/etc/hosts', false, { root: '/etc', path: 'hosts', shown: '/etc/hosts' }],
    [null, '/hosts', false, { root: '/', path: 'hosts', shown: '/hosts' }],
    ['/p', '~/Downloads', true, { root: '/home/ana/Downloads', path: '.', shown: '/home/ana/Downloads' }],
  ] as const)('%s + %s', async (root, arg, folder, expected) => {
    expect(await resolveToolPath(folders, root, arg, folder)).toEqual(expected);
  });

  it('refuses a relative path without a project folder', async () => {
    await expect(resolveToolPath(folders, null, 'a.txt', false)).rejects.toThrow(NO_PROJECT);
  });
});

describe('line helpers', () => {
  it.each([
    ['', []],
    ['a', ['a']],
    ['a\n', ['a']],
    ['a\r\nb\r\n', ['a', 'b']],
    ['a\n\n', ['a', '']],
    ['\n', ['']],
  ])('splitLines(%j)', (text, lines) => {
    expect(splitLines(text)).toEqual(lines);
  });

  it('numbers lines right-aligned on 6 characters and cuts long ones', () => {
    expect(numberLines(['a', 'b'], 9)).toBe('     9\ta\n    10\tb');
    const long = numberLines(['x'.repeat(5000)], 1);
    expect(long).toBe(`     1\t${'x'.repeat(2000)}… [line truncated]`);
  });

  it.each([
    ['a\nb\n', 'a\nc\n', 1, 1],
    ['', 'x\ny\n', 2, 0],
    ['x\ny', '', 0, 2],
    ['same\n', 'same\n', 0, 0],
  ])('lineDiffCounts(%j, %j)', (before, after, added, removed) => {
    expect(lineDiffCounts(before, after)).toEqual({ added, removed });
  });
});

describe('capOutput', () => {
  it('keeps 30,000 characters whole and cuts longer text around the omitted count', () => {
    const exact = 'a'.repeat(30_000);
    expect(capOutput(exact)).toBe(exact);
    const text = 'h'.repeat(12_000) + 'm'.repeat(20_000) + 't'.repeat(18_000);
    expect(capOutput(text)).toBe(`${'h'.repeat(12_000)}\n\n… [20000 characters omitted] …\n\n${'t'.repeat(18_000)}`);
  });
});

describe('isWithinFolder', () => {
  it.each([
    ['/home/ana/Documents', '/home/ana/Documents', true],
    ['/home/ana/Documents', '/home/ana/Documents/Cours/Java', true],
    ['/home/ana/Documents', '/home/ana/Documents/../.ssh', false],
    ['/home/ana/Documents', '/home/ana/Documents2', false],
    ['/home/ana/Documents', '/home/ana/documents/x', false],
    ['C:\\Users\\ana\\Documents', 'c:\\users\\ana\\documents\\x', true],
    ['C:\\Users\\ana\\Documents', 'C:\\Users\\ana\\Documents\\..\\AppData', false],
  ])('%s contains %s: %s', (folder, path, inside) => {
    expect(isWithinFolder(folder, path)).toBe(inside);
  });
});
