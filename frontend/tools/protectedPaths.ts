// Files whose change runs code or instructions later: git hooks, the git configuration and the
// project's memory and instruction files. Writing them is approved each time.
import { normalizeLexically } from '../agent/gate';
import { MEMORY_FILE } from '../agent/memory';

const INSTRUCTION_FILES = [MEMORY_FILE, 'agents.md', 'claude.md'];

export function isProtectedPath(root: string | null, path: unknown): boolean {
  if (typeof path !== 'string' || path.trim() === '') return false;
  const p = path.trim();
  // By text, as the gate sees paths; case is ignored so that no spelling slips past.
  const absolute = /^(?:~|[A-Za-z]:[/\\]|\/|\\\\|mem:\/\/)/i.test(p);
  const full = normalizeLexically(absolute || !root ? p : `${root}/${p}`);
  if (/(^|\/)\.git\/hooks(\/|$)/.test(full) || /(^|\/)\.git\/config$/.test(full)) return true;
  if (!root) return false;
  const base = normalizeLexically(root);
  return INSTRUCTION_FILES.some((name) => full === `${base.replace(/\/$/, '')}/${name}`);
}
