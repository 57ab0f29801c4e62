// The pipeline as the app runs it: parse workers, pdf.js with its worker, SVG drawn by the page.
import { runInWorker } from './parseClient';
import type { PipelineDeps } from './processFile';
import { loadPdfJs, openPdfWith } from './pdfjs';
import { renderSvg } from './svg';

export function browserPipeline(): PipelineDeps {
  return {
    run: runInWorker,
    openPdf: async (bytes) => openPdfWith(await loadPdfJs(), bytes),
    renderSvg,
  };
}
