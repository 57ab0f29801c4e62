import type { ChatStore } from '../../agent/chatStore';

/**
 * Once the conversations are restored, the main panel always has a Thread: when none is active
 * or the active one no longer exists (deleted, the last of its project), the most recently
 * updated Thread takes its place, or a new one when there is none.
 */
export function ensureActiveThread(chat: ChatStore): void {
  const s = chat.getState();
  if (s.activeThreadId !== null && s.summaries[s.activeThreadId]) return;
  let best: string | null = null;
  let bestAt = -Infinity;
  for (const t of Object.values(s.summaries)) {
    if (t.updatedAt > bestAt) {
      best = t.id;
      bestAt = t.updatedAt;
    }
  }
  if (best) s.setActiveThread(best);
  else s.createThread({ projectId: null });
}
