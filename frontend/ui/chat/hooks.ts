// Narrow reads of the conversation store and the run registry for the chat view: each view
// selects only its node, Part or figure, so a streamed token re-renders only what grows.
import { useEffect, useState } from 'react';
import { useStore } from 'zustand';
import { useShallow } from 'zustand/react/shallow';
import { useChat, useServices } from '../../app/ServicesProvider';
import type { RunEntry } from '../../agent/runRegistry';
import { activePath } from '../../agent/tree';
import type { MessageNode, Thread } from '../../agent/types';

// The branch's visible ids depend only on the tree's links, which change far less often than
// the nodes: cache them per `children` object and `active` choice.
const branchCache = new WeakMap<object, { active: object; ids: string[] }>();

export function visibleBranch(thread: Thread): string[] {
  const cached = branchCache.get(thread.children);
  if (cached && cached.active === thread.active) return cached.ids;
  const ids = activePath(thread)
    .filter((n) => !(n.role === 'user' && n.hidden))
    .map((n) => n.id);
  branchCache.set(thread.children, { active: thread.active, ids });
  return ids;
}

export function useBranchIds(threadId: string): string[] {
  return useChat(useShallow((s) => {
    const t = s.threads[threadId];
    return t ? visibleBranch(t) : [];
  }));
}

export function useNode(threadId: string, nodeId: string): MessageNode | undefined {
  return useChat((s) => s.threads[threadId]?.nodes[nodeId]);
}

export function useRun(threadId: string): RunEntry | undefined {
  return useStore(useServices().runs, (s) => s.running[threadId]);
}

export function useIsRunning(threadId: string): boolean {
  return useStore(useServices().runs, (s) => threadId in s.running);
}

export function useProjectRoot(threadId: string): string | null {
  return useChat((s) => {
    const projectId = s.threads[threadId]?.projectId ?? s.summaries[threadId]?.projectId;
    return projectId ? (s.projects[projectId]?.root ?? null) : null;
  });
}

/** The time, refreshed every `ms` while `on`. */
export function useNow(ms: number, on = true): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!on) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), ms);
    return () => clearInterval(timer);
  }, [ms, on]);
  return now;
}

/** True for `ms` after `flash()`: the "Copié" state of copy buttons. */
export function useFlash(ms: number): [boolean, () => void] {
  const [on, setOn] = useState(0);
  useEffect(() => {
    if (!on) return;
    const timer = setTimeout(() => setOn(0), ms);
    return () => clearTimeout(timer);
  }, [on, ms]);
  return [on > 0, () => setOn((n) => n + 1)];
}
