// Which addresses in model text may be followed or shown.
import { isSafeExternal } from '../../kit/safeOpen';

/** The address a link opens, or null when the link stays inert. */
export function linkTarget(href: string): string | null {
  return isSafeExternal(href) ? new URL(href.trim()).href : null;
}

export type ImageSource =
  | { kind: 'inline'; url: string }
  | { kind: 'remote'; url: string; host: string }
  | { kind: 'blocked'; url: string };

const INLINE_IMAGE = /^data:image\/(png|jpe?g|gif|webp|avif|bmp|svg\+xml)[;,]/i;

/** Embedded pictures show at once; web pictures wait for a click; anything else never loads. */
export function imageSource(src: string): ImageSource {
  const url = src.trim();
  if (INLINE_IMAGE.test(url)) return { kind: 'inline', url };
  try {
    const parsed = new URL(url);
    if (parsed.protocol === 'https:' || parsed.protocol === 'http:') return { kind: 'remote', url: parsed.href, host: parsed.host };
  } catch {
    // not an absolute address
  }
  return { kind: 'blocked', url };
}
