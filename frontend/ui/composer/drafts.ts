// One draft per Thread, in memory only: kept while the user switches Threads, gone at restart.
import { create, type StoreApi, type UseBoundStore } from 'zustand';
import type { Attachment } from '../../agent/types';
import { applyComposerFill, type LayoutStore } from '../shell/layoutStore';
import { MAX_ATTACHMENTS } from './attachments/limits';

/** A file still being read, or one that could not be used (then `error` says why). */
export interface PendingFile {
  id: string;
  name: string;
  error?: string;
}

export interface Draft {
  text: string;
  attachments: Attachment[];
  pending: PendingFile[];
}

export const EMPTY_DRAFT: Draft = { text: '', attachments: [], pending: [] };

export interface DraftsState {
  drafts: Record<string, Draft>;
  setText(threadId: string, text: string): void;
  addAttachments(threadId: string, list: Attachment[]): void;
  removeAttachment(threadId: string, id: string): void;
  /** Empties the text, the attachments and the error chips; files still being read stay and land later. */
  clear(threadId: string): void;
  addPending(threadId: string, file: PendingFile): void;
  /** Ends a pending file: it is dropped, or it keeps its chip with the error. */
  settlePending(threadId: string, id: string, error?: string): void;
  removePending(threadId: string, id: string): void;
}

export type DraftsStore = UseBoundStore<StoreApi<DraftsState>>;

export function createDraftsStore(): DraftsStore {
  return create<DraftsState>()((set) => {
    const edit = (threadId: string, change: (d: Draft) => Draft) =>
      set((s) => ({ drafts: { ...s.drafts, [threadId]: change(s.drafts[threadId] ?? EMPTY_DRAFT) } }));
    return {
      drafts: {},
      setText: (threadId, text) => edit(threadId, (d) => ({ ...d, text })),
      addAttachments: (threadId, list) => edit(threadId, (d) => ({ ...d, attachments: [...d.attachments, ...list].slice(0, MAX_ATTACHMENTS) })),
      removeAttachment: (threadId, id) => edit(threadId, (d) => ({ ...d, attachments: d.attachments.filter((a) => a.id !== id) })),
      clear: (threadId) => edit(threadId, (d) => ({ text: '', attachments: [], pending: d.pending.filter((p) => p.error === undefined) })),
      addPending: (threadId, file) => edit(threadId, (d) => ({ ...d, pending: [...d.pending, file] })),
      settlePending: (threadId, id, error) =>
        edit(threadId, (d) => ({
          ...d,
          pending: error === undefined ? d.pending.filter((p) => p.id !== id) : d.pending.map((p) => (p.id === id ? { ...p, error } : p)),
        })),
      removePending: (threadId, id) => edit(threadId, (d) => ({ ...d, pending: d.pending.filter((p) => p.id !== id) })),
    };
  });
}

/**
 * Follows the layout store's fill requests: start-screen chips and the palette replace the
 * Thread's draft text, file mentions are appended to it.
 */
export function followComposerFill(drafts: DraftsStore, layout: LayoutStore): () => void {
  return layout.subscribe((s, prev) => {
    const fill = s.composerFill;
    if (!fill || fill.seq === prev.composerFill?.seq) return;
    const draft = drafts.getState().drafts[fill.threadId]?.text ?? '';
    drafts.getState().setText(fill.threadId, applyComposerFill(draft, fill));
  });
}
