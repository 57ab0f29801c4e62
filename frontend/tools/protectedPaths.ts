// Files whose change runs code or instructions later, without anyone running them by hand: the
// repository's own files and hooks, the memory and instruction files agents read, and files
// that editors and shells run on their own. Writing them is approved each time.
import { normalizeLexically } from '../agent/gate';
import { MEMORY_FILE } from '../agent/memory';

/** Folders whose every file is protected, wherever they sit. */
const PROTECTED_FOLDERS = new Set(['.git', '.husky', '.githooks', '.git-hooks']);

/** File names protected at any depth. */
const PROTECTED_NAMES = new Set([
  // Read as instructions by agents, this one included.
  MEMORY_FILE, 'agents.md', 'claude.md',
  // Hook managers' lists of commands.
  '.pre-commit-config.yaml', 'lefthook.yml', 'lefthook.yaml', '.lefthook.yml', '.lefthook.yaml', 'lefthook-local.yml',
  // Run by the shell or its helpers on their own.
  '.envrc', '.bashrc', '.bash_profile', '.bash_login', '.bash_logout', '.profile', '.zshrc', '.zshenv', '.zprofile', '.zlogin',
]);

/** Files protected by their folder and name: editors run tasks and named programs from them. */
const PROTECTED_PAIRS = new Set(['.vscode/tasks.json', '.vscode/settings.json']);

export function isProtectedPath(root: string | null, path: unknown): boolean {
  if (typeof path !== 'string' || path.trim() === '') return false;
  const p = path.trim();
  // By text, as the gate sees paths; case is ignored so that no spelling slips past.
  const absolute = /^(?:~|[A-Za-z]:[/\\]|\/|\\\\|mem:\/\/)/i.test(p);
  const full = normalizeLexically(absolute || !root ? p : `${root}/${p}`);
  // Inside the project only the part below its folder counts, so that a project kept in a
  // folder such as ".husky" is not protected as a whole.
  const base = root ? normalizeLexically(root).replace(/\/$/, '') : null;
  const below = base !== null && full.startsWith(`${base}/`) ? full.slice(base.length + 1) : full;
  const parts = below.split('/').filter((part) => part !== '');
  const name = parts[parts.length - 1] ?? '';
  // A file named ".git" points git at a repository elsewhere: protected as well.
  if (parts.some((part) => PROTECTED_FOLDERS.has(part)) || PROTECTED_NAMES.has(name)) return true;
  return parts.length >= 2 && PROTECTED_PAIRS.has(`${parts[parts.length - 2]}/${name}`);
}
