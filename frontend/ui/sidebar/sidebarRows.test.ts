import { describe, expect, it } from 'vitest';
import type { ThreadSummary } from '../../agent/chatStore';
import type { Project } from '../../agent/types';
import { sidebarRows } from './sidebarRows';

const summary = (id: string, updatedAt: number, extra: Partial<ThreadSummary> = {}): ThreadSummary => ({
  id, title: id, projectId: null, createdAt: 0, updatedAt, starred: false, messages: 0, preview: '', ...extra,
});
const project = (id: string, name: string, closed = false): Project => ({ id, name, root: `/${name}`, instructions: '', createdAt: 0, closed });

describe('sidebar rows', () => {
  it('lists 50 of 60 loose Threads, starred ones first, then the most recent', () => {
    const summaries: Record<string, ThreadSummary> = {};
    for (let i = 0; i < 60; i++) summaries[`t${i}`] = summary(`t${i}`, i, { starred: i === 3 || i === 5 });
    const rows = sidebarRows({}, summaries, new Set());
    const threads = rows.filter((r) => r.kind === 'thread').map((r) => (r.kind === 'thread' ? r.thread.id : ''));
    expect(threads).toHaveLength(50);
    expect(threads.slice(0, 4)).toEqual(['t5', 't3', 't59', 't58']);
  });

  it('sorts open projects by name, nests the files and Threads of expanded ones, and treats a missing project as none', () => {
    const projects = { pb: project('pb', 'beta'), pa: project('pa', 'Alpha'), pc: project('pc', 'closed', true) };
    const summaries = {
      x: summary('x', 1, { projectId: 'pa' }),
      y: summary('y', 2, { projectId: 'pa' }),
      z: summary('z', 3, { projectId: 'gone' }),
      w: summary('w', 4, { projectId: 'pc' }),
    };
    const rows = sidebarRows(projects, summaries, new Set(['pa', 'pb']));
    expect(rows.map((r) => r.key)).toEqual([
      's:projects', 'p:pa', 'f:pa', 't:y', 't:x', 'p:pb', 'f:pb', 'e:pb', 's:conversations', 't:z',
    ]);
  });

  it('says when there is nothing', () => {
    expect(sidebarRows({}, {}, new Set()).map((r) => r.key)).toEqual(['s:projects', 'e:projects', 's:conversations', 'e:conversations']);
  });
});
