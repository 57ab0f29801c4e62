// The work the parse worker does for one file: document text, or an image re-encoded.
import { extractDocument, type DocKind, type Extracted } from './extract';
import { blobToDataUrl, encodeImage, planImage } from './images';

export type Job =
  | { kind: 'doc'; doc: DocKind; file: Blob; name: string; mime: string }
  | { kind: 'image'; file: Blob; mime: string; width: number; height: number };

export type ImageReply = { ok: true; dataUrl: string; mime: string } | { ok: false; reason: 'unreadable' | 'tooLarge' | 'noCanvas' };
export type Reply = Extracted | ImageReply;

async function decode(file: Blob): Promise<ImageBitmap | null> {
  try {
    return await createImageBitmap(file);
  } catch {
    return null;
  }
}

/** Keeps the file as it is when it may be, else decodes, scales and encodes it. */
export async function imageJob(file: Blob, mime: string, width: number, height: number): Promise<ImageReply> {
  let plan = planImage(mime, width, height, file.size);
  if (plan.action === 'tooLarge') return { ok: false, reason: 'tooLarge' };
  if (plan.action === 'keep' && width > 0) return { ok: true, dataUrl: await blobToDataUrl(new Blob([file], { type: mime })), mime };
  if (typeof createImageBitmap === 'undefined') return { ok: false, reason: 'noCanvas' };
  const bitmap = await decode(file);
  if (!bitmap) return { ok: false, reason: 'unreadable' };
  try {
    // Headers that give no size (or a wrong one) are planned again on the decoded picture.
    plan = planImage(mime, bitmap.width, bitmap.height, file.size);
    if (plan.action === 'tooLarge') return { ok: false, reason: 'tooLarge' };
    if (plan.action === 'keep') return { ok: true, dataUrl: await blobToDataUrl(new Blob([file], { type: mime })), mime };
    if (typeof OffscreenCanvas === 'undefined' && typeof document === 'undefined') return { ok: false, reason: 'noCanvas' };
    const blob = await encodeImage(bitmap, plan);
    return { ok: true, dataUrl: await blobToDataUrl(blob), mime: plan.mime };
  } finally {
    bitmap.close();
  }
}

export async function runJob(job: Job): Promise<Reply> {
  if (job.kind === 'image') return imageJob(job.file, job.mime, job.width, job.height);
  return extractDocument(job.doc, job.name, job.mime, new Uint8Array(await job.file.arrayBuffer()));
}
