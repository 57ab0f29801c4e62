// The scripts the window parses before its first paint must not carry the document parsers: they
// run in the parse worker or load on demand. Checked on the built front end (make build makes it
// before the tests run), by text that only each library holds; each marker must still be found
// somewhere in the build, so that a library update cannot make the check pass by itself.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const DIST = join(import.meta.dirname, 'dist');
const ASSETS = join(DIST, 'assets');

const MARKERS = [
  ['jszip', 'End of data reached'],
  ['read-excel-file', 'Sheet relation ID not found'],
  ['fflate', 'invalid length/literal'],
  ['pdf.js', 'Setting up fake worker'],
] as const;

/** The entry chunk and every chunk it imports statically, however deep. */
export function startChunks(indexHtml: string, read: (file: string) => string): string[] {
  const entry = /<script type="module"[^>]*src="\.\/assets\/([^"]+\.js)"/.exec(indexHtml)?.[1];
  if (!entry) throw new Error('no entry script in index.html');
  const seen = new Set<string>();
  const visit = (file: string) => {
    if (seen.has(file)) return;
    seen.add(file);
    for (const m of read(file).matchAll(/\bimport\s*(?:[\w$*{}\s,]+from\s*)?["']\.\/([\w.-]+\.js)["']/g)) visit(m[1]!);
  };
  visit(entry);
  return [...seen];
}

describe.skipIf(!existsSync(join(DIST, 'index.html')))('built front end', () => {
  const read = (file: string) => readFileSync(join(ASSETS, file), 'utf8');

  it('follows static imports and leaves dynamic ones', () => {
    const files: Record<string, string> = {
      'a.js': 'import{x as y}from"./b.js";import"./c.js";const l=()=>import("./lazy.js");',
      'b.js': 'export const x=1;import{z}from "./d.js"',
      'c.js': '',
      'd.js': 'const w=import("./lazy2.js")',
    };
    expect(startChunks('<script type="module" crossorigin src="./assets/a.js"></script>', (f) => files[f]!).sort()).toEqual(['a.js', 'b.js', 'c.js', 'd.js']);
  });

  it.each(MARKERS)('%s is built, but not into the scripts loaded at start', (_, marker) => {
    const start = startChunks(readFileSync(join(DIST, 'index.html'), 'utf8'), read);
    const holders = readdirSync(ASSETS).filter((f) => /\.m?js$/.test(f) && read(f).includes(marker));
    expect(holders.length).toBeGreaterThan(0);
    expect(holders.filter((f) => start.includes(f))).toEqual([]);
  });
});
