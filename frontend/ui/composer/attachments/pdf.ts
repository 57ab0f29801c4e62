// Text of a PDF's pages, and page pictures for scanned documents, through the PDF reader given.
import { PDF_IMAGE_PAGES, PDF_TEXT_PAGES } from './limits';

export interface PdfTextItem {
  str?: string;
  hasEOL?: boolean;
}

export interface PdfDoc {
  numPages: number;
  pageItems(n: number): Promise<PdfTextItem[]>;
  /** A JPEG data URL of page n, or null when pages cannot be drawn here. */
  renderPage?(n: number): Promise<string | null>;
  destroy(): Promise<void>;
}

export class PdfPasswordError extends Error {}

/** One page's items as text: a line break after an item that ends a line, a space otherwise. */
export function pageText(items: PdfTextItem[]): string {
  let text = '';
  for (const item of items) text += (item.str ?? '') + (item.hasEOL ? '\n' : ' ');
  return text.replace(/[ \t]+\n/g, '\n').trim();
}

export interface PdfResult {
  text?: { name: string; text: string };
  images: { name: string; dataUrl: string }[];
}

/** Reads the first pages' text; renders the first pages as pictures when there is little text. */
export async function readPdf(doc: PdfDoc, name: string): Promise<PdfResult> {
  const pages = doc.numPages;
  const read = Math.min(pages, PDF_TEXT_PAGES);
  const parts: string[] = [];
  let chars = 0;
  for (let n = 1; n <= read; n++) {
    const text = pageText(await doc.pageItems(n));
    if (!text) continue;
    chars += text.replace(/\s/g, '').length;
    parts.push(`--- Page ${n} ---\n${text}`);
  }
  const result: PdfResult = { images: [] };
  if (chars > 0) {
    let text = parts.join('\n\n');
    if (pages > read) text += `\n\n[… ${pages - read} pages non extraites]`;
    result.text = { name: `${name} (${pages} ${pages === 1 ? 'page' : 'pages'})`, text };
  }
  if (chars < 30 * read && doc.renderPage) {
    for (let n = 1; n <= Math.min(pages, PDF_IMAGE_PAGES); n++) {
      const dataUrl = await doc.renderPage(n);
      if (dataUrl) result.images.push({ name: `${name} — page ${n}`, dataUrl });
    }
  }
  return result;
}
