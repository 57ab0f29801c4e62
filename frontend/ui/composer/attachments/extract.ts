// Text out of documents, spreadsheets, books and archives. Runs in the parse worker (and in tests
// as plain functions); the messages are French source texts that the interface translates.
import readXlsxFile from 'read-excel-file/universal';
import { ArchiveError, openArchive, type Archive } from './archive';
import { BOMB, UNREADABLE, type DocKind } from './docKinds';
import { SHEET_ROWS, ZIP_LISTED, ZIP_MEMBER_BYTES, ZIP_PART_MAX, ZIP_TEXT_BUDGET, capText, hasTextExtension } from './limits';
import { htmlText, naturalCompare, odfXmlText, rtfText, slideXmlText, wordXmlText } from './markup';
import { looksLikeZip } from './sniff';

export interface TextPiece {
  name: string;
  mime: string;
  /** Already cut to the kept length. */
  text: string;
}

export type Extracted = { ok: true; pieces: TextPiece[] } | { ok: false; message: string; values?: Record<string, string> };

const fail = (message: string, values?: Record<string, string>): Extracted => ({ ok: false, message, values });
// Cut here, in the worker, so that no more than the kept text crosses back to the page.
const one = (name: string, mime: string, text: string): Extracted => ({ ok: true, pieces: [{ name, mime, text: capText(text) }] });

const utf8 = (bytes: Uint8Array) => new TextDecoder('utf-8').decode(bytes);

async function part(archive: Archive, path: string): Promise<string | null> {
  const entry = archive.get(path);
  if (!entry) return null;
  const bytes = await archive.read(entry, ZIP_PART_MAX);
  if (!bytes) throw new ArchiveError('bomb');
  return utf8(bytes);
}

async function word(archive: Archive, name: string, mime: string): Promise<Extracted> {
  const doc = await part(archive, 'word/document.xml');
  if (doc === null) return fail(UNREADABLE.word);
  const sections = [wordXmlText(doc)];
  for (const [path, title] of [
    ['word/footnotes.xml', '--- Notes de bas de page ---'],
    ['word/endnotes.xml', '--- Notes de fin ---'],
  ] as const) {
    const xml = await part(archive, path);
    const text = xml === null ? '' : wordXmlText(xml);
    if (text) sections.push(`${title}\n${text}`);
  }
  return one(name, mime, sections.join('\n\n'));
}

async function powerpoint(archive: Archive, name: string, mime: string): Promise<Extracted> {
  const slides = archive.entries
    .map((e) => ({ e, n: /^ppt\/slides\/slide(\d+)\.xml$/.exec(e.path)?.[1] }))
    .filter((s): s is { e: (typeof archive.entries)[number]; n: string } => s.n !== undefined)
    .sort((a, b) => Number(a.n) - Number(b.n));
  if (slides.length === 0) return fail(UNREADABLE.powerpoint);
  const out: string[] = [];
  for (const [i, { n }] of slides.entries()) {
    let text = `--- Diapositive ${i + 1} ---\n${slideXmlText((await part(archive, `ppt/slides/slide${n}.xml`)) ?? '')}`;
    const notes = await part(archive, `ppt/notesSlides/notesSlide${n}.xml`);
    const noteText = notes === null ? '' : slideXmlText(notes);
    if (noteText) text += `\n[Notes] ${noteText}`;
    out.push(text);
  }
  return one(`${name} (${slides.length} diapositives)`, mime, out.join('\n\n'));
}

async function opendoc(archive: Archive, name: string, mime: string): Promise<Extracted> {
  const content = await part(archive, 'content.xml');
  if (content === null) return fail(UNREADABLE.opendoc);
  return one(name, mime, odfXmlText(content));
}

async function epub(archive: Archive, name: string, mime: string): Promise<Extracted> {
  const chapters = archive.entries.filter((e) => !e.dir && /\.(x?html?)$/i.test(e.path)).sort((a, b) => naturalCompare(a.path, b.path));
  const texts: string[] = [];
  for (const c of chapters) {
    const text = htmlText((await part(archive, c.path)) ?? '');
    if (text) texts.push(text);
  }
  if (texts.length === 0) return fail(UNREADABLE.epub);
  return one(name, mime, texts.join('\n\n'));
}

function sizeLabel(size: number): string {
  if (!size) return '';
  return size < 1024 ? ` (${size} o)` : ` (${Math.round(size / 1024)} Ko)`;
}

const PLAIN_NAMES = new Set(['dockerfile', 'makefile', 'readme', 'license']);

function readableMember(path: string): boolean {
  const base = (path.split('/').pop() ?? '').toLowerCase();
  return hasTextExtension(base) || PLAIN_NAMES.has(base);
}

async function zip(archive: Archive, name: string, mime: string): Promise<Extracted> {
  const { entries } = archive;
  const lines = [`Contenu de l’archive (${entries.length} entrées) :`];
  for (const e of entries.slice(0, ZIP_LISTED)) lines.push(`${e.path}${sizeLabel(e.size)}`);
  if (entries.length > ZIP_LISTED) lines.push('…');
  const contents: string[] = [];
  let budget = ZIP_TEXT_BUDGET;
  for (const e of entries) {
    if (budget <= 0) break;
    if (e.dir || e.size >= ZIP_MEMBER_BYTES || !readableMember(e.path)) continue;
    const bytes = await archive.read(e, ZIP_MEMBER_BYTES - 1);
    if (!bytes) continue;
    const text = utf8(bytes);
    if (text.includes('\0')) continue;
    contents.push(`--- ${e.path} ---\n${text.slice(0, budget)}`);
    budget -= text.length;
  }
  const listing = lines.join('\n');
  return one(name, mime, contents.length ? `${listing}\n\n${contents.join('\n\n')}` : listing);
}

type Cell = string | number | boolean | Date | null | undefined;

function cellText(cell: Cell): string {
  if (cell === null || cell === undefined || cell === '') return '';
  if (cell instanceof Date) return Number.isNaN(cell.getTime()) ? '' : cell.toISOString().slice(0, 10);
  return String(cell).replace(/[\t\r\n]+/g, ' ');
}

async function excel(archive: Archive, bytes: Uint8Array, name: string): Promise<Extracted> {
  // The archive was opened first so that a bomb is refused before the reader inflates it.
  for (const e of archive.entries) if (!e.dir && !(await archive.read(e, ZIP_PART_MAX))) throw new ArchiveError('bomb');
  const sheets = await readXlsxFile(bytes.slice().buffer);
  const out = sheets.map(({ sheet, data }) => {
    const rows = data as Cell[][];
    const lines = [`--- Feuille « ${sheet} » (${rows.length} lignes) ---`];
    for (const row of rows.slice(0, SHEET_ROWS)) lines.push(row.map(cellText).join('\t'));
    if (rows.length > SHEET_ROWS) lines.push('[… lignes suivantes omises]');
    return lines.join('\n');
  });
  const n = sheets.length;
  return one(`${name} (${n} ${n === 1 ? 'feuille' : 'feuilles'})`, 'text/tab-separated-values', out.join('\n\n'));
}

/** The text attachments of one file of a known kind, or the reason it cannot be read. */
export async function extractDocument(kind: DocKind, name: string, mime: string, bytes: Uint8Array): Promise<Extracted> {
  if (kind === 'text') return one(name, mime || 'text/plain', utf8(bytes));
  if (kind === 'rtf') return one(name, mime || 'application/rtf', rtfText(new TextDecoder('latin1').decode(bytes)));
  if (!looksLikeZip(bytes)) return fail(UNREADABLE[kind]);
  try {
    const archive = await openArchive(bytes);
    switch (kind) {
      case 'word':
        return await word(archive, name, mime);
      case 'powerpoint':
        return await powerpoint(archive, name, mime);
      case 'opendoc':
        return await opendoc(archive, name, mime);
      case 'epub':
        return await epub(archive, name, mime);
      case 'zip':
        return await zip(archive, name, mime || 'application/zip');
      case 'excel':
        return await excel(archive, bytes, name);
    }
  } catch (error) {
    if (error instanceof ArchiveError) return fail(error.code === 'bomb' ? BOMB : UNREADABLE[kind]);
    return fail('{name} : lecture impossible ({message}).', { message: error instanceof Error ? error.message : String(error) });
  }
}
