import type { ChatStore } from '../../agent/chatStore';

/**
 * Once the conversations are restored: an active id that no longer exists, or none at the
 * first check, gives way to the most recently updated Thread, or to a new one when there is
 * none. Later, no active Thread stays so (the last one of a project was deleted).
 */
export function ensureActiveThread(chat: ChatStore, firstCheck: boolean): void {
  const s = chat.getState();
  const missing = s.activeThreadId !== null && !s.summaries[s.activeThreadId];
  if (!missing && !(firstCheck && s.activeThreadId === null)) return;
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
