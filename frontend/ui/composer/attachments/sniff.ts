// What a file is, read from its first bytes rather than from its name.
import { SNIFF_BYTES } from './limits';

/** Empty, or no zero byte and under 2 % control bytes (below 9, or 14 to 31) in the first 8192 bytes. */
export function looksLikeText(head: Uint8Array): boolean {
  const n = Math.min(head.length, SNIFF_BYTES);
  if (n === 0) return true;
  let control = 0;
  for (let i = 0; i < n; i++) {
    const b = head[i]!;
    if (b === 0) return false;
    if (b < 9 || (b >= 14 && b <= 31)) control++;
  }
  return control / n < 0.02;
}

export interface ImageInfo {
  mime: string;
  /** 0 when the header does not say. */
  width: number;
  height: number;
}

const u16be = (b: Uint8Array, i: number) => (b[i]! << 8) | b[i + 1]!;
const u16le = (b: Uint8Array, i: number) => b[i]! | (b[i + 1]! << 8);
const u32be = (b: Uint8Array, i: number) => ((b[i]! << 24) >>> 0) + ((b[i + 1]! << 16) | (b[i + 2]! << 8) | b[i + 3]!);
const u32le = (b: Uint8Array, i: number) => (b[i]! | (b[i + 1]! << 8) | (b[i + 2]! << 16)) + ((b[i + 3]! << 24) >>> 0);
const ascii = (b: Uint8Array, i: number, n: number) => String.fromCharCode(...b.subarray(i, i + n));

type Size = { width: number; height: number };
const UNKNOWN: Size = { width: 0, height: 0 };

/** The size in the first start-of-frame segment; unknown when the bytes end before it. */
function jpegSize(b: Uint8Array): Size {
  let i = 2;
  while (i + 9 < b.length) {
    if (b[i] !== 0xff) {
      i++;
      continue;
    }
    const marker = b[i + 1]!;
    if (marker === 0xff) {
      i++;
      continue;
    }
    // Start-of-frame markers carry the size; 0xc4, 0xc8 and 0xcc share the range but are not frames.
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      return { height: u16be(b, i + 5), width: u16be(b, i + 7) };
    }
    if (marker === 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker === 0x01) {
      i += 2;
      continue;
    }
    i += 2 + u16be(b, i + 2);
  }
  return UNKNOWN;
}

const isPng = (b: Uint8Array, i: number) => b.length >= i + 24 && b[i] === 0x89 && ascii(b, i + 1, 3) === 'PNG';

/**
 * The largest picture an icon holds, read from the pictures themselves (a PNG's header, a
 * bitmap's, whose height counts the mask twice) rather than from the directory, which may say
 * anything. Unknown when a picture lies beyond the bytes at hand.
 */
function icoSize(b: Uint8Array): Size {
  const count = u16le(b, 4);
  if (count === 0 || b.length < 6 + 16 * count) return UNKNOWN;
  let width = 0;
  let height = 0;
  for (let n = 0; n < count; n++) {
    const at = u32le(b, 6 + 16 * n + 12);
    let size: Size;
    if (isPng(b, at)) size = { width: u32be(b, at + 16), height: u32be(b, at + 20) };
    else if (b.length >= at + 12 && u32le(b, at) >= 12) size = { width: Math.abs(u32le(b, at + 4) | 0), height: Math.ceil(Math.abs(u32le(b, at + 8) | 0) / 2) };
    else return UNKNOWN;
    if (size.width === 0 || size.height === 0) return UNKNOWN;
    width = Math.max(width, size.width);
    height = Math.max(height, size.height);
  }
  return { width, height };
}

/** The boxes of an ISO media file between `from` and `to`: type, body start and end. */
function* boxes(b: Uint8Array, from: number, to: number): Generator<{ type: string; body: number; end: number }> {
  let i = from;
  while (i + 8 <= to) {
    let size = u32be(b, i);
    let body = i + 8;
    if (size === 1) {
      if (i + 16 > to) return;
      // A 64-bit size: beyond 2^53 it cannot be in a file we read anyway.
      size = u32be(b, i + 8) * 2 ** 32 + u32be(b, i + 12);
      body = i + 16;
    } else if (size === 0) size = to - i;
    const end = i + size;
    if (size < body - i || end > to) return;
    yield { type: ascii(b, i + 4, 4), body, end };
    i = end;
  }
}

function child(b: Uint8Array, from: number, to: number, type: string): { body: number; end: number } | null {
  for (const box of boxes(b, from, to)) if (box.type === type) return box;
  return null;
}

/**
 * The largest image extent ('ispe') an AVIF declares for any of its items (the picture, a grid
 * of tiles, a thumbnail, alpha); unknown when it has none among the bytes at hand.
 */
function avifSize(b: Uint8Array): Size {
  const meta = child(b, 0, b.length, 'meta');
  // 'meta' and 'ispe' are full boxes: a version and flags come before their content.
  const iprp = meta && child(b, meta.body + 4, meta.end, 'iprp');
  const ipco = iprp && child(b, iprp.body, iprp.end, 'ipco');
  if (!ipco) return UNKNOWN;
  let width = 0;
  let height = 0;
  for (const box of boxes(b, ipco.body, ipco.end)) {
    if (box.type !== 'ispe' || box.end < box.body + 12) continue;
    width = Math.max(width, u32be(b, box.body + 4));
    height = Math.max(height, u32be(b, box.body + 8));
  }
  return width > 0 && height > 0 ? { width, height } : UNKNOWN;
}

/**
 * The logical screen of a GIF, grown to hold every frame: decoders widen the screen to a first
 * frame larger than it. Unknown when the bytes end before the last frame.
 */
function gifSize(b: Uint8Array): Size {
  let width = u16le(b, 6);
  let height = u16le(b, 8);
  const table = (flags: number) => (flags & 0x80 ? 3 * 2 ** ((flags & 7) + 1) : 0);
  let i = 13 + table(b[10]!);
  const skipBlocks = () => {
    while (i < b.length && b[i] !== 0) i += b[i]! + 1;
    i++;
  };
  while (i < b.length) {
    const kind = b[i]!;
    if (kind === 0x3b) return { width, height };
    if (kind === 0x21) {
      i += 2;
      skipBlocks();
    } else if (kind === 0x2c) {
      if (i + 10 > b.length) break;
      width = Math.max(width, u16le(b, i + 1) + u16le(b, i + 5));
      height = Math.max(height, u16le(b, i + 3) + u16le(b, i + 7));
      i += 10 + table(b[i + 9]!) + 1;
      skipBlocks();
    } else break;
  }
  return UNKNOWN;
}

function webpSize(b: Uint8Array): Size {
  const chunk = ascii(b, 12, 4);
  if (chunk === 'VP8X' && b.length >= 30) {
    return { width: 1 + (b[24]! | (b[25]! << 8) | (b[26]! << 16)), height: 1 + (b[27]! | (b[28]! << 8) | (b[29]! << 16)) };
  }
  if (chunk === 'VP8 ' && b.length >= 30) return { width: u16le(b, 26) & 0x3fff, height: u16le(b, 28) & 0x3fff };
  if (chunk === 'VP8L' && b.length >= 25) {
    const bits = u32le(b, 21);
    return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
  }
  return UNKNOWN;
}

/**
 * The image type and the size a decoder will give it, from the file's bytes; null when not an
 * image we know. The size is 0 × 0 when the bytes at hand do not say: read more of the file,
 * or refuse it, but never decode it on trust.
 */
export function sniffImage(b: Uint8Array): ImageInfo | null {
  if (isPng(b, 0)) {
    return { mime: 'image/png', width: u32be(b, 16), height: u32be(b, 20) };
  }
  if (b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return { mime: 'image/jpeg', ...jpegSize(b) };
  if (b.length >= 13 && ascii(b, 0, 4) === 'GIF8') return { mime: 'image/gif', ...gifSize(b) };
  if (b.length >= 16 && ascii(b, 0, 4) === 'RIFF' && ascii(b, 8, 4) === 'WEBP') return { mime: 'image/webp', ...webpSize(b) };
  if (b.length >= 26 && ascii(b, 0, 2) === 'BM') return { mime: 'image/bmp', width: u32le(b, 18) | 0, height: Math.abs(u32le(b, 22) | 0) };
  if (b.length >= 12 && ascii(b, 4, 4) === 'ftyp') {
    const brand = ascii(b, 8, 4);
    if (brand === 'avif' || brand === 'avis') return { mime: 'image/avif', ...avifSize(b) };
    if (/^(heic|heix|hevc|hevx|mif1|msf1|heim|heis)$/.test(brand)) return { mime: 'image/heic', ...UNKNOWN };
  }
  if (b.length >= 6 && b[0] === 0 && b[1] === 0 && b[2] === 1 && b[3] === 0) return { mime: 'image/x-icon', ...icoSize(b) };
  return null;
}

/** True when the bytes start like a PDF (the header may follow a little junk). */
export function looksLikePdf(head: Uint8Array): boolean {
  return ascii(head, 0, Math.min(head.length, 1024)).includes('%PDF-');
}

/** True when the bytes start like a ZIP archive (local header, or the end record of an empty one). */
export function looksLikeZip(head: Uint8Array): boolean {
  return head.length >= 4 && head[0] === 0x50 && head[1] === 0x4b && (head[2] === 3 || head[2] === 5) && (head[3] === 4 || head[3] === 6);
}
