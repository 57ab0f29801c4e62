// What the sidebar's file tree shows, kept apart from React: listings per folder, the icon rule.
import type { DirEntry } from '../../platform/types';

const CODE_EXTENSIONS = new Set(
  'ts tsx js jsx mjs cjs py rs go java kt swift c cpp h cs php rb vue svelte css scss html sql sh ps1 lua'.split(' '),
);

export function isCodeFile(name: string): boolean {
  const dot = name.lastIndexOf('.');
  return dot > 0 && CODE_EXTENSIONS.has(name.slice(dot + 1).toLowerCase());
}

/** Folders first, then files, each by name. */
export function sortEntries(entries: readonly DirEntry[]): DirEntry[] {
  return [...entries].sort((a, b) => Number(b.isDir) - Number(a.isDir) || a.name.localeCompare(b.name, undefined, { numeric: true }));
}

export interface Listing {
  entries: DirEntry[];
  error?: string;
}

/**
 * Lists the top level and every open folder again. A subfolder that cannot be listed shows as
 * empty; the top level shows its error.
 */
export async function listTree(
  list: (path: string) => Promise<DirEntry[]>,
  open: ReadonlySet<string>,
  errorText: (e: unknown) => string,
): Promise<Map<string, Listing>> {
  const paths = ['.', ...open];
  const results = await Promise.all(
    paths.map((path) =>
      list(path).then(
        (entries): Listing => ({ entries: sortEntries(entries) }),
        (e): Listing => (path === '.' ? { entries: [], error: errorText(e) } : { entries: [] }),
      ),
    ),
  );
  return new Map(paths.map((path, i) => [path, results[i]!]));
}
