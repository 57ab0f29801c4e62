// Files given to a Thread's draft: each shows a chip while it is read, then its attachments, or
// its error; the results go to the Thread the files were given to, whichever is shown by then.
import type { Translate } from '../../i18n/translate';
import { makeId } from '../../platform/utils';
import type { ToastTone } from '../shell/layoutStore';
import { MAX_ATTACHMENTS } from './attachments/limits';
import { processFile, type PipelineDeps } from './attachments/processFile';
import type { DraftsStore } from './drafts';

export interface AttachDeps {
  drafts: DraftsStore;
  pipeline: PipelineDeps;
  toast(text: string, tone: ToastTone): void;
  t: Translate;
}

export async function attachFiles(deps: AttachDeps, threadId: string, files: File[]): Promise<void> {
  const { drafts, t } = deps;
  const chips = files.map((file) => ({ file, id: makeId('att_') }));
  for (const { file, id } of chips) drafts.getState().addPending(threadId, { id, name: file.name });
  const rejected: string[] = [];
  for (const { file, id } of chips) {
    // A full draft takes nothing more: later files are dropped without a word.
    if ((drafts.getState().drafts[threadId]?.attachments.length ?? 0) >= MAX_ATTACHMENTS) {
      drafts.getState().removePending(threadId, id);
      continue;
    }
    const result = await processFile(file, deps.pipeline);
    if ('error' in result) {
      rejected.push(result.error);
      drafts.getState().settlePending(threadId, id, result.error);
    } else {
      drafts.getState().addAttachments(threadId, result.attachments);
      drafts.getState().settlePending(threadId, id);
    }
  }
  if (rejected.length) deps.toast(t('Ignoré : {list}', { list: rejected.join(', ') }), 'error');
}
