import { describe, expect, it } from 'vitest';
import { DEMO_FILES } from './demoProject';
import { memDirectory, memTreeOf, type Directory } from './tree';
import { exists, glob, grep, listDir, readFile, splitPath, underRoot, writeFile } from './walk';

const ROOT = 'mem://w';
const tree = (files: Record<string, string>): Directory => memDirectory(memTreeOf(files));

describe('demo project fixture', () => {
  it('holds the six files, each ending with a line feed', () => {
    expect(Object.keys(DEMO_FILES).sort()).toEqual(['.agentrules', 'README.md', 'package.json', 'src/cart.test.ts', 'src/cart.ts', 'src/format.ts']);
    for (const text of Object.values(DEMO_FILES)) expect(text.endsWith('\n')).toBe(true);
    expect(DEMO_FILES['.agentrules']!.split('\n')[0]).toBe('# Règles du projet');
    expect(DEMO_FILES['README.md']).toContain('avec un bug volontaire');
    expect(JSON.parse(DEMO_FILES['package.json']!)).toMatchObject({ name: 'tolva-demo', version: '1.0.0', type: 'module' });
  });

  it('has a cartTotal that reads past the end of the list, which its own tests would catch', async () => {
    const source = DEMO_FILES['src/cart.ts']!;
    expect(source).toContain('i <= items.length');
    // The planted bug, run as plain JavaScript: the extra index throws.
    const js = source.replace(/export interface Item \{[^}]*\}/, '').replace(/: Item\[\]/, '').replace(/\): number/, ')').replace('export ', '');
    const cartTotal = new Function(`${js}; return cartTotal;`)() as (items: object[], d?: number) => number;
    expect(() => cartTotal([{ sku: 'a', price: 500, qty: 2 }])).toThrow(TypeError);
    const fixed = new Function(`${js.replace('<=', '<')}; return cartTotal;`)() as typeof cartTotal;
    expect(fixed([{ sku: 'a', price: 500, qty: 2 }, { sku: 'b', price: 250, qty: 1 }])).toBe(1250);
    expect(fixed([{ sku: 'a', price: 1000, qty: 1 }], 0.1)).toBe(900);
  });
});

describe('paths against a root', () => {
  it.each([
    ['mem://w', 'mem://w/src/a.ts', ['src'], 'a.ts'],
    ['mem://w', 'src\\a.ts', ['src'], 'a.ts'],
    ['mem://w', './src//./a.ts', ['src'], 'a.ts'],
    ['mem://w', 'mem://w', [], ''],
    ['web://src', 'web://src2/a.ts', ['web:', 'src2'], 'a.ts'],
  ])('%s + %s', (root, path, folders, name) => {
    expect(splitPath(root, path)).toEqual({ folders, name });
  });

  it('refuses a ".." part', () => {
    expect(() => splitPath(ROOT, 'src/../../etc/passwd')).toThrow('Chemin hors du dossier de travail refusé.');
  });

  it('matches a root prefix only at a path boundary', () => {
    expect(underRoot('web://src', 'web://src/a')).toBe(true);
    expect(underRoot('web://src', 'web://src')).toBe(true);
    expect(underRoot('web://src', 'web://src2/a')).toBe(false);
    expect(underRoot('web://src/', 'web://src/a')).toBe(true);
  });
});

describe('files on a tree', () => {
  it('reads, writes with missing folders created, and says what is missing', async () => {
    const top = tree({ 'a.txt': 'A\n' });
    expect(await readFile(top, ROOT, 'a.txt')).toBe('A\n');
    await writeFile(top, ROOT, 'deep/er/b.txt', 'B');
    expect(await readFile(top, ROOT, `${ROOT}/deep/er/b.txt`)).toBe('B');
    await expect(readFile(top, ROOT, 'nope.txt')).rejects.toThrow('Fichier introuvable : nope.txt');
    await expect(readFile(top, ROOT, 'none/x.txt')).rejects.toThrow('Dossier introuvable : none');
    await expect(readFile(top, ROOT, 'a.txt/x')).rejects.toThrow("a.txt n'est pas un dossier");
    await expect(readFile(top, ROOT, '')).rejects.toThrow('Chemin de fichier vide.');
    await expect(writeFile(top, ROOT, '.', 'x')).rejects.toThrow('Chemin de fichier vide.');
  });

  it('tells what exists, the root included, and false on any failure', async () => {
    const top = tree({ 'src/a.ts': '' });
    expect(await exists(top, ROOT, '')).toBe(true);
    expect(await exists(top, ROOT, 'src')).toBe(true);
    expect(await exists(top, ROOT, 'src/a.ts')).toBe(true);
    expect(await exists(top, ROOT, 'src/b.ts')).toBe(false);
    expect(await exists(top, ROOT, '../x')).toBe(false);
  });

  it('lists folders first then names in order, to the asked depth, not into skipped folders', async () => {
    const top = tree({ 'b.txt': '', 'A.txt': '', 'src/x.ts': '', 'src/in/y.ts': '', 'node_modules/m/i.js': '' });
    const entries = await listDir(top, ROOT, '.', 2);
    expect(entries.map((e) => [e.path, e.isDir, e.children?.map((c) => c.path) ?? null])).toEqual([
      ['node_modules', true, null],
      ['src', true, ['src/in', 'src/x.ts']],
      ['A.txt', false, null],
      ['b.txt', false, null],
    ]);
    expect(entries[1]!.children![0]!.children).toBeUndefined();
    expect((await listDir(top, ROOT, 'src', 0)).map((e) => e.path)).toEqual(['src/in', 'src/x.ts']);
  });
});

describe('glob', () => {
  const files = { 'src/cart.ts': '', 'src/deep/er/cart.ts': '', 'README.md': '', 'src/Format.TS': '', 'dist/out.ts': '', 'a[b.txt': '' };
  it.each([
    ['*.ts', ['src/deep/er/cart.ts', 'src/cart.ts', 'src/Format.TS']],
    ['src/*.ts', ['src/cart.ts', 'src/Format.TS']],
    ['*/cart.ts', ['src/cart.ts']],
    ['**/cart.ts', ['src/deep/er/cart.ts', 'src/cart.ts']],
    ['./src/**/er/*.ts', ['src/deep/er/cart.ts']],
    ['*.{md,txt}', ['a[b.txt', 'README.md']],
    ['[cr]*.?s', ['src/deep/er/cart.ts', 'src/cart.ts']],
    ['a[b.txt', ['a[b.txt']],
  ])('%s', async (pattern, expected) => {
    expect(await glob(tree(files), pattern, 50)).toEqual(expected);
  });

  it('stops at the limit', async () => {
    expect(await glob(tree(files), '*.ts', 1)).toEqual(['src/deep/er/cart.ts']);
  });
});

describe('grep', () => {
  it('finds lines, numbered from 1, skips files with NUL and cuts lines to 400 characters', async () => {
    const long = `needle ${'x'.repeat(600)}`;
    const top = tree({ 'a.txt': 'one\r\nNeedle two\n', 'bin.dat': 'needle\0', 'b.txt': `${long}\n` });
    expect(await grep(top, 'needle')).toEqual([{ path: 'b.txt', line: 1, text: long.slice(0, 400) }]);
    const found = await grep(top, 'needle', { caseInsensitive: true, glob: 'a.*' });
    expect(found).toEqual([{ path: 'a.txt', line: 2, text: 'Needle two' }]);
  });

  it('reads at most 4001 candidate files and descends at most 24 folders', async () => {
    const files: Record<string, string> = { 'zz.txt': 'needle\n' };
    for (let i = 0; i < 4001; i++) files[`f${String(i).padStart(4, '0')}.txt`] = 'hay\n';
    expect(await grep(tree(files), 'needle')).toEqual([]);
    delete files['f0000.txt'];
    expect(await grep(tree(files), 'needle')).toEqual([{ path: 'zz.txt', line: 1, text: 'needle' }]);

    const deep = (n: number) => `${Array.from({ length: n }, (_, i) => `d${i}`).join('/')}/x.txt`;
    expect(await glob(tree({ [deep(24)]: 'a', [deep(25)]: 'b' }), '*.txt', 10)).toEqual([deep(24)]);
  });

  it('says when the pattern or the glob is not valid, as the desktop does', async () => {
    await expect(grep(tree({}), 'a(')).rejects.toThrow(/^Expression régulière invalide : /);
    await expect(grep(tree({}), 'a', { glob: '[z-a].ts' })).rejects.toThrow(/^Motif glob invalide : /);
    await expect(writeFile(tree({ 'src/a': '' }), ROOT, 'src', 'x')).rejects.toThrow('src est un dossier.');
  });

  it('stops at maxResults', async () => {
    const top = tree({ 'a.txt': 'x\nx\nx\n', 'b.txt': 'x\n' });
    expect(await grep(top, 'x', { maxResults: 2 })).toHaveLength(2);
  });
});
