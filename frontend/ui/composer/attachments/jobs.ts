// The work the parse worker does for one file: document text, or an image re-encoded.
import type { DocKind } from './docKinds';
import { extractDocument, type Extracted } from './extract';
import { imageJob, type ImageReply } from './images';

export type Job =
  | { kind: 'doc'; doc: DocKind; file: Blob; name: string; mime: string }
  | { kind: 'image'; file: Blob; mime: string; width: number; height: number };

export type Reply = Extracted | ImageReply;

export async function runJob(job: Job): Promise<Reply> {
  if (job.kind === 'image') return imageJob(job.file, job.mime, job.width, job.height);
  return extractDocument(job.doc, job.name, job.mime, new Uint8Array(await job.file.arrayBuffer()));
}
