// Paths, listings, walks, glob and grep over a Directory, with the host commands' texts.
import type { DirEntry, GrepMatch, GrepOptions } from '../types';
import { SKIPPED_FOLDERS, type Directory, type EntryKind } from './tree';

export const OUTSIDE_FOLDER = 'Chemin hors du dossier de travail refusé.';
export const EMPTY_PATH = 'Chemin de fichier vide.';
const MAX_DEPTH = 24;
const MAX_CANDIDATES = 4000;
const LINE_KEPT = 400;

/** True when `path` is `root` itself or lies under it: "web://src" never covers "web://src2/a". */
export function underRoot(root: string, path: string): boolean {
  const r = root.replace(/\/+$/, '');
  return path === r || path.startsWith(`${r}/`);
}

/** The names leading from the root to the path ("\\" read as "/", "." dropped, ".." refused). */
export function pathParts(root: string, path: string): string[] {
  let p = path.replace(/\\/g, '/');
  if (underRoot(root, p)) p = p.slice(root.replace(/\/+$/, '').length);
  const parts = p.split('/').filter((s) => s !== '' && s !== '.');
  if (parts.includes('..')) throw new Error(OUTSIDE_FOLDER);
  return parts;
}

/** The folders leading to the entry, and the entry's name ("" for the root itself). */
export function splitPath(root: string, path: string): { folders: string[]; name: string } {
  const folders = pathParts(root, path);
  const name = folders.pop() ?? '';
  return { folders, name };
}

export async function descend(top: Directory, folders: string[], create: boolean): Promise<Directory> {
  let dir = top;
  for (const name of folders) dir = await dir.dir(name, create);
  return dir;
}

export async function readFile(top: Directory, root: string, path: string): Promise<string> {
  const { folders, name } = splitPath(root, path);
  if (!name) throw new Error(EMPTY_PATH);
  return (await descend(top, folders, false)).read(name);
}

export async function writeFile(top: Directory, root: string, path: string, content: string): Promise<void> {
  const { folders, name } = splitPath(root, path);
  if (!name) throw new Error(EMPTY_PATH);
  await (await descend(top, folders, true)).write(name, content);
}

export async function exists(top: Directory, root: string, path: string): Promise<boolean> {
  try {
    const { folders, name } = splitPath(root, path);
    if (!name) return true;
    return (await (await descend(top, folders, false)).has(name)) !== null;
  } catch {
    return false;
  }
}

const collator = new Intl.Collator(undefined);

async function sortedEntries(dir: Directory): Promise<{ name: string; kind: EntryKind }[]> {
  const entries = await dir.list();
  return entries.sort((a, b) => {
    if (a.kind !== b.kind) return a.kind === 'directory' ? -1 : 1;
    return collator.compare(a.name, b.name);
  });
}

const joinPath = (prefix: string, name: string) => (prefix ? `${prefix}/${name}` : name);

async function listing(dir: Directory, prefix: string, depth: number): Promise<DirEntry[]> {
  const out: DirEntry[] = [];
  for (const e of await sortedEntries(dir)) {
    const path = joinPath(prefix, e.name);
    const entry: DirEntry = { name: e.name, path, isDir: e.kind === 'directory' };
    if (entry.isDir && depth > 1 && !SKIPPED_FOLDERS.has(e.name)) {
      entry.children = await listing(await dir.dir(e.name, false), path, depth - 1);
    }
    out.push(entry);
  }
  return out;
}

export async function listDir(top: Directory, root: string, path: string, depth: number): Promise<DirEntry[]> {
  const parts = pathParts(root, path);
  return listing(await descend(top, parts, false), parts.join('/'), Math.max(1, Math.floor(depth)));
}

/** Visits every file depth-first in listing order; the visitor returns false to stop. */
export async function walkFiles(
  top: Directory,
  visit: (path: string, dir: Directory, name: string) => boolean | Promise<boolean>,
): Promise<void> {
  const go = async (dir: Directory, prefix: string, level: number): Promise<boolean> => {
    for (const e of await sortedEntries(dir)) {
      const path = joinPath(prefix, e.name);
      if (e.kind === 'directory') {
        if (level >= MAX_DEPTH || SKIPPED_FOLDERS.has(e.name)) continue;
        if (!(await go(await dir.dir(e.name, false), path, level + 1))) return false;
      } else if (!(await visit(path, dir, e.name))) {
        return false;
      }
    }
    return true;
  };
  await go(top, '', 0);
}

function escapeRegex(c: string): string {
  return /[.*+?^${}()|[\]\\/]/.test(c) ? `\\${c}` : c;
}

function globSource(pattern: string): string {
  let out = '';
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i]!;
    if (c === '*') {
      if (pattern[i + 1] === '*') {
        if (pattern[i + 2] === '/') {
          out += '(?:[^/]*/)*';
          i += 2;
        } else {
          out += '.*';
          i += 1;
        }
      } else {
        out += '[^/]*';
      }
    } else if (c === '?') {
      out += '[^/]';
    } else if (c === '{') {
      const close = pattern.indexOf('}', i);
      if (close < 0) {
        out += '\\{';
        continue;
      }
      out += `(?:${pattern.slice(i + 1, close).split(',').map(globSource).join('|')})`;
      i = close;
    } else if (c === '[') {
      const close = pattern.indexOf(']', i + 1);
      if (close < 0) {
        out += '\\[';
        continue;
      }
      let body = pattern.slice(i + 1, close);
      if (body.startsWith('!')) body = `^${body.slice(1)}`;
      out += `[${body.replace(/\\/g, '\\\\')}]`;
      i = close;
    } else {
      out += escapeRegex(c);
    }
  }
  return out;
}

/** Glob to matcher on relative paths: letter case ignored; without "/" it matches the last part. */
export function globMatcher(pattern: string): (path: string) => boolean {
  const p = pattern.replace(/\\/g, '/').replace(/^\.\//, '');
  let re: RegExp;
  try {
    re = new RegExp(`^${globSource(p)}$`, 'i');
  } catch (error) {
    throw new Error(`Motif glob invalide : ${(error as Error).message}`, { cause: error });
  }
  if (p.includes('/')) return (path) => re.test(path);
  return (path) => re.test(path.slice(path.lastIndexOf('/') + 1));
}

export async function glob(top: Directory, pattern: string, limit: number): Promise<string[]> {
  const matches = globMatcher(pattern);
  const out: string[] = [];
  if (limit <= 0) return out;
  await walkFiles(top, (path) => {
    if (matches(path)) out.push(path);
    return out.length < limit;
  });
  return out;
}

export async function grep(top: Directory, pattern: string, options: GrepOptions = {}): Promise<GrepMatch[]> {
  let re: RegExp;
  try {
    re = new RegExp(pattern, options.caseInsensitive ? 'i' : '');
  } catch (error) {
    throw new Error(`Expression régulière invalide : ${(error as Error).message}`, { cause: error });
  }
  const wanted = options.glob ? globMatcher(options.glob) : () => true;
  const max = options.maxResults ?? 200;
  const candidates: { path: string; dir: Directory; name: string }[] = [];
  await walkFiles(top, (path, dir, name) => {
    if (wanted(path)) candidates.push({ path, dir, name });
    return candidates.length <= MAX_CANDIDATES;
  });
  const out: GrepMatch[] = [];
  for (const { path, dir, name } of candidates) {
    if (out.length >= max) break;
    const text = await dir.read(name).catch(() => '');
    if (text.includes('\0')) continue;
    const lines = text.split(/\r?\n/);
    for (let i = 0; i < lines.length && out.length < max; i++) {
      if (re.test(lines[i]!)) out.push({ path, line: i + 1, text: lines[i]!.slice(0, LINE_KEPT) });
    }
  }
  return out;
}
