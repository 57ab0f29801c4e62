// Paths of the file and folder tools, and the texts that number lines and cap long outputs.
import { isOutsideProject } from '../agent/gate';
import type { Platform, UserFolders } from '../platform';
import { relativeToRoot } from '../platform/utils';

export const READ_WINDOW = 2000;
export const LONGEST_LINE = 2000;
export const OUTPUT_KEPT = 30_000;
const OUTPUT_HEAD = 12_000;
const OUTPUT_TAIL = 18_000;

export const NO_PROJECT = 'No project folder is open. Use an absolute path (or ~/…), or call open_project first.';

const ABSOLUTE = /^(?:[A-Za-z]:[/\\]|\/|\\\\|mem:\/\/)/i;

/** The user's folders, asked once; a failed request is not kept, so the next call asks again. */
export function userFolderCache(system: Pick<Platform['system'], 'paths'>): () => Promise<UserFolders> {
  let pending: Promise<UserFolders> | null = null;
  return () => {
    pending ??= system.paths().catch((error: unknown) => {
      pending = null;
      throw error;
    });
    return pending;
  };
}

/** A path as the user means it: `~` is the home folder, a relative path lies under Documents. */
export function resolveUserPathIn(folders: Pick<UserFolders, 'home' | 'documents'>, path: string): string {
  let p = path.trim().replace(/^["']/, '').replace(/["']$/, '');
  const backslash = folders.home.includes('\\');
  const sep = backslash ? '\\' : '/';
  if (/^~(?:[/\\]|$)/.test(p)) p = folders.home + p.slice(1);
  if (!ABSOLUTE.test(p)) p = `${folders.documents.replace(/[/\\]+$/, '')}${sep}${p}`;
  if (backslash && !/^mem:\/\//i.test(p)) p = p.replace(/\//g, '\\');
  const trimmed = p.replace(/[/\\]+$/, '');
  return trimmed === '' ? p.slice(0, 1) : trimmed;
}

export type FolderSource = () => Promise<Pick<UserFolders, 'home' | 'documents'>>;

export async function resolveUserPath(folders: FolderSource, path: string): Promise<string> {
  return resolveUserPathIn(await folders(), path);
}

export interface ToolPath {
  /** The folder handed to the workspace commands. */
  root: string;
  /** The path inside `root`. */
  path: string;
  /** The path as the user and the model see it. */
  shown: string;
}

export async function resolveToolPath(folders: FolderSource, root: string | null, arg: unknown, isFolder: boolean): Promise<ToolPath> {
  const p = typeof arg === 'string' && arg.trim() !== '' ? arg.trim() : '.';
  if (!isOutsideProject(root, p)) {
    if (!root) throw new Error(NO_PROJECT);
    // An absolute path inside the folder goes to the workspace commands relative to it.
    const shown = relativeToRoot(root, p) || '.';
    return { root, path: shown, shown };
  }
  const full = await resolveUserPath(folders, p);
  if (isFolder) return { root: full, path: '.', shown: full };
  const cut = Math.max(full.lastIndexOf('/'), full.lastIndexOf('\\'));
  if (cut < 0) return { root: full, path: full, shown: full };
  return { root: full.slice(0, cut) || full.slice(0, 1), path: full.slice(cut + 1), shown: full };
}

/** The lines of a text; a final line break ends the last line rather than starting an empty one. */
export function splitLines(text: string): string[] {
  if (text === '') return [];
  const lines = text.split(/\r?\n/);
  if (lines[lines.length - 1] === '') lines.pop();
  return lines;
}

export function numberLines(lines: readonly string[], first: number): string {
  return lines
    .map((line, i) => {
      const cut = line.length > LONGEST_LINE ? `${line.slice(0, LONGEST_LINE)}… [line truncated]` : line;
      return `${String(first + i).padStart(6)}\t${cut}`;
    })
    .join('\n');
}

export function capOutput(text: string): string {
  if (text.length <= OUTPUT_KEPT) return text;
  const omitted = text.length - OUTPUT_KEPT;
  return `${text.slice(0, OUTPUT_HEAD)}\n\n… [${omitted} characters omitted] …\n\n${text.slice(text.length - OUTPUT_TAIL)}`;
}

/** Whether `path` is `folder` or lies under it, by text; case matters except on Windows paths. */
export function isWithinFolder(folder: string, path: string): boolean {
  const windows = folder.includes('\\') || /^[A-Za-z]:/.test(folder);
  const norm = (s: string) => {
    const parts: string[] = [];
    for (const seg of s.replace(/\\/g, '/').split('/')) {
      if (seg === '.' || (seg === '' && parts.length > 0)) continue;
      if (seg === '..') {
        if (parts.length > 1) parts.pop();
        continue;
      }
      parts.push(seg);
    }
    const joined = parts.join('/');
    return windows ? joined.toLowerCase() : joined;
  };
  const f = norm(folder);
  const p = norm(path);
  return p === f || p.startsWith(f.endsWith('/') ? f : `${f}/`);
}
