// The sidebar's list as flat rows (one per line on screen), so that it can be virtualised.
import type { ThreadSummary } from '../../agent/chatStore';
import type { Project } from '../../agent/types';

export const LOOSE_LIMIT = 50;

export type SidebarRow =
  | { kind: 'section'; key: string; section: 'projects' | 'conversations' }
  | { kind: 'empty'; key: string; section: 'projects' | 'conversations' | 'project' }
  | { kind: 'demo'; key: string }
  | { kind: 'project'; key: string; project: Project; count: number; expanded: boolean }
  | { kind: 'files'; key: string; project: Project }
  | { kind: 'thread'; key: string; thread: ThreadSummary; nested: boolean };

const byRecent = (a: ThreadSummary, b: ThreadSummary) => b.updatedAt - a.updatedAt;

export function sidebarRows(
  projects: Record<string, Project>,
  summaries: Record<string, ThreadSummary>,
  expanded: ReadonlySet<string>,
  options: { locale?: string; demo?: boolean } = {},
): SidebarRow[] {
  const locale = options.locale ?? 'fr';
  const rows: SidebarRow[] = [{ kind: 'section', key: 's:projects', section: 'projects' }];
  const open = Object.values(projects)
    .filter((p) => !p.closed)
    .sort((a, b) => a.name.localeCompare(b.name, locale));
  const byProject = new Map<string, ThreadSummary[]>();
  const loose: ThreadSummary[] = [];
  for (const t of Object.values(summaries)) {
    if (t.projectId && projects[t.projectId]) {
      const list = byProject.get(t.projectId) ?? [];
      list.push(t);
      byProject.set(t.projectId, list);
    } else loose.push(t);
  }
  if (open.length === 0) {
    rows.push({ kind: 'empty', key: 'e:projects', section: 'projects' });
    // The browser preview offers its demo project to someone with nothing open yet.
    if (options.demo) rows.push({ kind: 'demo', key: 'demo' });
  }
  for (const project of open) {
    const threads = (byProject.get(project.id) ?? []).sort(byRecent);
    const isOpen = expanded.has(project.id);
    rows.push({ kind: 'project', key: `p:${project.id}`, project, count: threads.length, expanded: isOpen });
    if (!isOpen) continue;
    rows.push({ kind: 'files', key: `f:${project.id}`, project });
    if (threads.length === 0) rows.push({ kind: 'empty', key: `e:${project.id}`, section: 'project' });
    for (const thread of threads) rows.push({ kind: 'thread', key: `t:${thread.id}`, thread, nested: true });
  }
  rows.push({ kind: 'section', key: 's:conversations', section: 'conversations' });
  loose.sort((a, b) => Number(b.starred) - Number(a.starred) || byRecent(a, b));
  if (loose.length === 0) rows.push({ kind: 'empty', key: 'e:conversations', section: 'conversations' });
  for (const thread of loose.slice(0, LOOSE_LIMIT)) rows.push({ kind: 'thread', key: `t:${thread.id}`, thread, nested: false });
  return rows;
}
