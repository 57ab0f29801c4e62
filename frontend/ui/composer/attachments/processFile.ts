// Any file the user gives becomes attachments a model can read, or one clear reason why not.
import type { Attachment } from '../../../agent/types';
import { translate, type Values } from '../../../i18n/translate';
import { errorText, makeId } from '../../../platform/utils';
import { BOMB, UNREADABLE, type DocKind } from './docKinds';
import { imageJob, type ImageReply } from './images';
import type { Job, Reply } from './jobs';
import { MAX_FILE_BYTES, capText, extensionOf, hasTextExtension } from './limits';
import { PdfPasswordError, readPdf, type PdfDoc } from './pdf';
import { looksLikePdf, looksLikeText, sniffImage, type ImageInfo } from './sniff';

export interface PipelineDeps {
  run(job: Job): Promise<Reply>;
  openPdf(bytes: Uint8Array): Promise<PdfDoc>;
  /** A PNG data URL of the SVG drawing, or null when it cannot be drawn. */
  renderSvg?(source: string): Promise<string | null>;
  t?(text: string, values?: Values): string;
}

export type FileResult = { attachments: Attachment[] } | { error: string };

export const MSG = {
  tooBig: '{name} : fichier trop volumineux (max 60 Mo).',
  heic: '{name} : format HEIC non pris en charge — exportez-le en JPG ou PNG.',
  image: '{name} : image illisible.',
  imageHuge: '{name} : image trop grande ({width} × {height} pixels).',
  pdfEmpty: '{name} : PDF vide ou protégé.',
  pdfBroken: '{name} : PDF endommagé ou illisible.',
  notPdf: '{name} : ce fichier n’est pas un PDF.',
  oldOffice: '{name} : ancien format Office — enregistrez-le en .{ext}x puis réessayez.',
  media: '{name} : l’audio et la vidéo ne sont pas encore pris en charge.',
  binary: '{name} : format binaire non lisible.',
  failed: '{name} : lecture impossible ({message}).',
} as const;

/** Every message a refused file can get, for the dictionaries. */
export const PIPELINE_TEXTS: readonly string[] = [...Object.values(MSG), BOMB, ...Object.values(UNREADABLE)];

const IMAGE_EXT = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'avif', 'ico', 'heic', 'heif']);
const DOC_EXT: Record<string, DocKind> = {
  docx: 'word',
  docm: 'word',
  dotx: 'word',
  pptx: 'powerpoint',
  pptm: 'powerpoint',
  potx: 'powerpoint',
  xlsx: 'excel',
  xlsm: 'excel',
  odt: 'opendoc',
  ods: 'opendoc',
  odp: 'opendoc',
  epub: 'epub',
  zip: 'zip',
  rtf: 'rtf',
};

/** A text attachment; `capped` when the text was already cut to the kept length. */
export function textAttachment(name: string, mime: string, text: string, capped = false): Attachment {
  const kept = capped ? text : capText(text);
  return { id: makeId('att_'), name, mime: mime || 'text/plain', size: kept.length, kind: 'text', text: kept };
}

export function imageAttachment(name: string, mime: string, dataUrl: string): Attachment {
  return { id: makeId('att_'), name, mime, size: Math.round((dataUrl.length * 3) / 4), kind: 'image', dataUrl };
}

const dataUrlType = (url: string) => /^data:([^;,]+)/.exec(url)?.[1] ?? 'image/png';

async function head(file: Blob): Promise<Uint8Array> {
  return new Uint8Array(await file.slice(0, 65536).arrayBuffer());
}

async function image(file: File, sniffed: ImageInfo | null, deps: PipelineDeps, fail: (m: string, v?: Values) => FileResult): Promise<FileResult> {
  const ext = extensionOf(file.name);
  const type = file.type.toLowerCase();
  if (ext === 'heic' || ext === 'heif' || type === 'image/heic' || type === 'image/heif' || sniffed?.mime === 'image/heic') return fail(MSG.heic);
  // The bytes say what the image is, whatever its name or stated type.
  if (!sniffed) return fail(MSG.image);
  // A size the first bytes do not give is looked for in the whole file; without one the image
  // is refused, never decoded on trust.
  if (sniffed.width === 0 || sniffed.height === 0) sniffed = sniffImage(new Uint8Array(await file.arrayBuffer())) ?? sniffed;
  const { mime, width, height } = sniffed;
  if (width === 0 || height === 0) return fail(MSG.image);
  let reply = (await deps.run({ kind: 'image', file, mime, width, height })) as ImageReply;
  // A worker without a canvas hands the drawing back to the page.
  if (!reply.ok && reply.reason === 'noCanvas' && typeof document !== 'undefined') reply = await imageJob(file, mime, width, height);
  if (reply.ok) return { attachments: [imageAttachment(file.name, reply.mime, reply.dataUrl)] };
  if (reply.reason === 'tooLarge') return fail(MSG.imageHuge, { width, height });
  return fail(MSG.image);
}

export async function processFile(file: File, deps: PipelineDeps): Promise<FileResult> {
  const t = deps.t ?? translate;
  const name = file.name;
  const fail = (message: string, values: Values = {}): FileResult => ({ error: t(message, { name, ...values }) });
  try {
    if (file.size > MAX_FILE_BYTES) return fail(MSG.tooBig);
    const ext = extensionOf(name);
    const type = file.type.toLowerCase();
    const first = await head(file);

    if (type === 'image/svg+xml' || ext === 'svg') {
      const source = await file.text();
      const out: Attachment[] = [];
      const png = deps.renderSvg ? await deps.renderSvg(source).catch(() => null) : null;
      if (png) out.push(imageAttachment(name.replace(/\.svg$/i, '') + '.png', 'image/png', png));
      out.push(textAttachment(name, 'image/svg+xml', source));
      return { attachments: out };
    }

    const sniffed = sniffImage(first);
    if (type.startsWith('image/') || IMAGE_EXT.has(ext)) return await image(file, sniffed, deps, fail);

    if (type === 'application/pdf' || ext === 'pdf') {
      if (!looksLikePdf(first)) return fail(MSG.notPdf);
      let doc: PdfDoc;
      try {
        doc = await deps.openPdf(new Uint8Array(await file.arrayBuffer()));
      } catch (error) {
        return fail(error instanceof PdfPasswordError ? MSG.pdfEmpty : MSG.pdfBroken);
      }
      try {
        const result = await readPdf(doc, name);
        const out: Attachment[] = [];
        if (result.text) out.push(textAttachment(result.text.name, 'application/pdf', result.text.text));
        for (const image of result.images) out.push(imageAttachment(image.name, dataUrlType(image.dataUrl), image.dataUrl));
        return out.length ? { attachments: out } : fail(MSG.pdfEmpty);
      } finally {
        await doc.destroy().catch(() => undefined);
      }
    }

    let doc: DocKind | undefined = DOC_EXT[ext];
    if (!doc && type === 'application/zip') doc = 'zip';
    if (doc) {
      const reply = await deps.run({ kind: 'doc', doc, file, name, mime: file.type });
      if ('pieces' in reply && reply.ok) return { attachments: reply.pieces.map((p) => textAttachment(p.name, p.mime, p.text, true)) };
      if ('message' in reply) return fail(reply.message, reply.values);
      return fail(MSG.binary);
    }

    if (ext === 'doc' || ext === 'xls' || ext === 'ppt') return fail(MSG.oldOffice, { ext });
    if (type.startsWith('audio/') || type.startsWith('video/')) return fail(MSG.media);

    if (type.startsWith('text/') || hasTextExtension(name) || type === 'application/json' || looksLikeText(first)) {
      const reply = await deps.run({ kind: 'doc', doc: 'text', file, name, mime: type || 'text/plain' });
      if ('pieces' in reply && reply.ok) return { attachments: reply.pieces.map((p) => textAttachment(p.name, p.mime, p.text, true)) };
      if ('message' in reply) return fail(reply.message, reply.values);
    }
    // An image whose name says nothing of it.
    if (sniffed) return await image(file, sniffed, deps, fail);
    return fail(MSG.binary);
  } catch (error) {
    return fail(MSG.failed, { message: errorText(error) });
  }
}

/** Every file in order, one after the other: the attachments made and one message per file refused. */
export async function processFiles(files: File[], deps: PipelineDeps): Promise<{ attachments: Attachment[]; rejected: string[] }> {
  const attachments: Attachment[] = [];
  const rejected: string[] = [];
  for (const file of files) {
    const result = await processFile(file, deps);
    if ('error' in result) rejected.push(result.error);
    else attachments.push(...result.attachments);
  }
  return { attachments, rejected };
}
