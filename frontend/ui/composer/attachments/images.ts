// Images reduced to a size models take, in a type they take.
import { IMAGE_KEEP_BYTES, IMAGE_MAX_DECLARED_SIDE, IMAGE_MAX_PIXELS, IMAGE_MAX_SIDE, JPEG_QUALITY } from './limits';

export type ImagePlan =
  | { action: 'keep'; mime: string }
  | { action: 'encode'; width: number; height: number; mime: 'image/png' | 'image/jpeg'; quality?: number }
  | { action: 'tooLarge' };

const MODEL_TYPES = new Set(['image/png', 'image/jpeg', 'image/gif', 'image/webp']);
const LOSSLESS = new Set(['image/png', 'image/svg+xml', 'image/gif', 'image/webp', 'image/bmp', 'image/x-icon']);

/** The output type for a re-encoded image: PNG for drawings and lossless sources, JPEG otherwise. */
export function encodeType(mime: string): 'image/png' | 'image/jpeg' {
  return LOSSLESS.has(mime) ? 'image/png' : 'image/jpeg';
}

/** What to do with an image of that type, decoded size and file size. */
export function planImage(mime: string, width: number, height: number, bytes: number): ImagePlan {
  if (width * height > IMAGE_MAX_PIXELS || Math.max(width, height) > IMAGE_MAX_DECLARED_SIDE) return { action: 'tooLarge' };
  const side = Math.max(width, height);
  if (side <= IMAGE_MAX_SIDE && bytes <= IMAGE_KEEP_BYTES && MODEL_TYPES.has(mime)) return { action: 'keep', mime };
  const scale = Math.min(1, IMAGE_MAX_SIDE / side);
  const out = encodeType(mime);
  return {
    action: 'encode',
    width: Math.max(1, Math.round(width * scale)),
    height: Math.max(1, Math.round(height * scale)),
    mime: out,
    ...(out === 'image/jpeg' ? { quality: JPEG_QUALITY } : {}),
  };
}

/** Size of the SVG picture: its natural size (800 × 600 when unknown) times min(2, 1600 / longest side). */
export function svgRenderSize(width: number, height: number): { width: number; height: number } {
  const w = width > 0 ? width : 800;
  const h = height > 0 ? height : 600;
  const scale = Math.min(2, 1600 / Math.max(w, h));
  return { width: Math.max(1, Math.round(w * scale)), height: Math.max(1, Math.round(h * scale)) };
}

export function blobToDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('FileReader'));
    reader.readAsDataURL(blob);
  });
}

/** Draws the decoded image at the planned size and encodes it; works in a worker (OffscreenCanvas) or a page. */
export async function encodeImage(source: ImageBitmap | HTMLImageElement, plan: Extract<ImagePlan, { action: 'encode' }>): Promise<Blob> {
  if (typeof OffscreenCanvas !== 'undefined') {
    const canvas = new OffscreenCanvas(plan.width, plan.height);
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('canvas');
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(source, 0, 0, plan.width, plan.height);
    return canvas.convertToBlob({ type: plan.mime, quality: plan.quality });
  }
  const canvas = document.createElement('canvas');
  canvas.width = plan.width;
  canvas.height = plan.height;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('canvas');
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(source, 0, 0, plan.width, plan.height);
  return new Promise((resolve, reject) => canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('canvas'))), plan.mime, plan.quality));
}

export type ImageReply = { ok: true; dataUrl: string; mime: string } | { ok: false; reason: 'unreadable' | 'tooLarge' | 'noCanvas' };

async function decode(file: Blob): Promise<ImageBitmap | null> {
  try {
    return await createImageBitmap(file);
  } catch {
    return null;
  }
}

/** Keeps the file as it is when it may be, else decodes, scales and encodes it. */
export async function imageJob(file: Blob, mime: string, width: number, height: number): Promise<ImageReply> {
  // Only a picture whose size is known before decoding is decoded.
  if (!(width > 0 && height > 0)) return { ok: false, reason: 'unreadable' };
  let plan = planImage(mime, width, height, file.size);
  if (plan.action === 'tooLarge') return { ok: false, reason: 'tooLarge' };
  if (plan.action === 'keep') return { ok: true, dataUrl: await blobToDataUrl(new Blob([file], { type: mime })), mime };
  if (typeof createImageBitmap === 'undefined') return { ok: false, reason: 'noCanvas' };
  const bitmap = await decode(file);
  if (!bitmap) return { ok: false, reason: 'unreadable' };
  try {
    // A header that gave a wrong size is planned again on the decoded picture.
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
