// The PDF reader behind readPdf: pdf.js, whose parsing runs in its own worker.
import type * as PdfJs from 'pdfjs-dist';
import { PDF_IMAGE_QUALITY } from './limits';
import { PdfPasswordError, type PdfDoc, type PdfTextItem } from './pdf';

type PdfModule = Pick<typeof PdfJs, 'getDocument'>;

/** Opens a PDF with the pdf.js module given; page pictures only where a canvas can be made. */
export async function openPdfWith(pdfjs: PdfModule, bytes: Uint8Array): Promise<PdfDoc> {
  const task = pdfjs.getDocument({ data: bytes, isEvalSupported: false, useSystemFonts: false, stopAtErrors: false });
  let doc: PdfJs.PDFDocumentProxy;
  try {
    doc = await task.promise;
  } catch (error) {
    await task.destroy().catch(() => undefined);
    if (error instanceof Error && error.name === 'PasswordException') throw new PdfPasswordError(error.message);
    throw error;
  }
  return {
    numPages: doc.numPages,
    async pageItems(n) {
      const page = await doc.getPage(n);
      // Read by hand: getTextContent iterates a ReadableStream with for-await, which the web view lacks.
      const reader = page.streamTextContent().getReader();
      const items: PdfTextItem[] = [];
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        items.push(...((value as { items: PdfTextItem[] }).items ?? []));
      }
      page.cleanup();
      return items;
    },
    renderPage: typeof document === 'undefined' ? undefined : (n) => renderPage(doc, n),
    destroy: () => doc.destroy(),
  };
}

async function renderPage(doc: PdfJs.PDFDocumentProxy, n: number): Promise<string | null> {
  try {
    return await drawPage(doc, n);
  } catch {
    return null;
  }
}

async function drawPage(doc: PdfJs.PDFDocumentProxy, n: number): Promise<string | null> {
  const page = await doc.getPage(n);
  const base = page.getViewport({ scale: 1 });
  const viewport = page.getViewport({ scale: Math.min(2, 1400 / base.width) });
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(viewport.width));
  canvas.height = Math.max(1, Math.round(viewport.height));
  await page.render({ canvas, viewport }).promise;
  page.cleanup();
  const url = canvas.toDataURL('image/jpeg', PDF_IMAGE_QUALITY);
  canvas.width = canvas.height = 0;
  return url;
}

let loaded: Promise<PdfModule> | null = null;

/** pdf.js loaded on first use, its worker served with the app's files. The legacy build: it
 * asks less of the web view's JavaScript. */
export function loadPdfJs(): Promise<PdfModule> {
  loaded ??= Promise.all([import('pdfjs-dist/legacy/build/pdf.mjs'), import('pdfjs-dist/legacy/build/pdf.worker.min.mjs?url')]).then(([pdfjs, worker]) => {
    pdfjs.GlobalWorkerOptions.workerSrc = worker.default;
    return pdfjs;
  });
  return loaded;
}
