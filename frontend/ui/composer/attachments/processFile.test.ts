import * as pdfjs from 'pdfjs-dist/legacy/build/pdf.mjs';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { translate } from '../../../i18n/translate';
import { openArchive } from './archive';
import { imageJob, planImage } from './images';
import { runJob } from './jobs';
import { openPdfWith } from './pdfjs';
import { processFile, processFiles, type PipelineDeps } from './processFile';
import { sniffImage } from './sniff';
import * as fx from './testFixtures';

const deps: PipelineDeps = { run: runJob, openPdf: (bytes) => openPdfWith(pdfjs, bytes), t: (s, v) => translate(s, v, 'fr') };
const file = (name: string, bytes: Uint8Array | string, type = '') => new File([(typeof bytes === 'string' ? fx.text(bytes) : bytes) as BlobPart], name, { type });

type Expect = { error: string } | { names: string[]; text?: string[]; mime?: string[] };
const cases: [string, () => Promise<File> | File, Expect][] = [];
const add = (label: string, make: () => Promise<File> | File, expected: Expect) => cases.push([label, make, expected]);

add('plain text without extension, by content', () => file('NOTES', 'bonjour\nle monde'), { names: ['NOTES'], text: ['bonjour\nle monde'], mime: ['text/plain'] });
add('binary without extension', () => file('blob', new Uint8Array([1, 2, 0, 4])), { error: 'blob : format binaire non lisible.' });
add('code by extension', () => file('a.ts', 'const a = 1;'), { names: ['a.ts'], text: ['const a = 1;'] });
add('docx with table, break and footnotes', async () => file('r.docx', await fx.docx('<w:p><w:r><w:t>Titre</w:t><w:tab/><w:t>x</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:t>a</w:t></w:p></w:tc><w:tc><w:p><w:t>b &amp; c</w:t></w:p></w:tc></w:tr></w:tbl>', { 'word/footnotes.xml': '<w:footnotes><w:p><w:t>note 1</w:t></w:p></w:footnotes>' })), {
  names: ['r.docx'],
  text: ['Titre\tx\na\n | b & c\n |\n\n--- Notes de bas de page ---\nnote 1'],
});
add('docx that is not a zip', () => file('faux.docx', 'just text'), { error: 'faux.docx : document Word illisible.' });
add('docx zip without document', async () => file('vide.docx', await fx.zipOf({ 'a.txt': 'x' })), { error: 'vide.docx : document Word illisible.' });
add('pptx slides with notes, in number order', async () => {
  const bytes = await fx.zipOf({
    'ppt/slides/slide10.xml': '<a:p><a:t>dix</a:t></a:p>',
    'ppt/slides/slide2.xml': '<a:p><a:t>deux</a:t></a:p>',
    'ppt/notesSlides/notesSlide2.xml': '<a:p><a:t>à dire</a:t></a:p>',
  });
  return file('deck.pptx', bytes);
}, { names: ['deck.pptx (2 diapositives)'], text: ['--- Diapositive 1 ---\ndeux\n[Notes] à dire\n\n--- Diapositive 2 ---\ndix'] });
add('pptx without slides', async () => file('p.pptx', await fx.zipOf({ 'x.xml': '<a/>' })), { error: 'p.pptx : présentation illisible.' });
add('odt', async () => file('d.odt', await fx.zipOf({ 'content.xml': '<text:h>Titre</text:h><text:p>un<text:tab/>deux<text:line-break/>trois</text:p>' })), { names: ['d.odt'], text: ['Titre\nun\tdeux\ntrois'] });
add('ods without content', async () => file('d.ods', await fx.zipOf({ 'meta.xml': '<a/>' })), { error: 'd.ods : document OpenDocument illisible.' });
add('epub chapters in natural order', async () => file('b.epub', await fx.zipOf({ 'c10.xhtml': '<p>dix</p>', 'c2.xhtml': '<style>p{}</style><p>deux</p>' })), { names: ['b.epub'], text: ['deux\n\ndix'] });
add('xlsx with two sheets, a date and a tab', async () => file('t.xlsx', await fx.xlsx({ Ventes: [['Nom', 'Montant'], ['a\tb', 12.5], [new Date(Date.UTC(2024, 2, 1)), null]], Vide: [['x']] })), {
  names: ['t.xlsx (2 feuilles)'],
  mime: ['text/tab-separated-values'],
  text: ['--- Feuille « Ventes » (3 lignes) ---\nNom\tMontant\na b\t12.5\n2024-03-01\t\n\n--- Feuille « Vide » (1 lignes) ---\nx'],
});
add('xlsx that is HTML', () => file('t.xlsx', '<html>export</html>'), { error: 't.xlsx : classeur Excel illisible.' });
add('zip listing and text members', async () => file('a.zip', await fx.zipOf({ 'src/a.ts': 'let a;', 'img.bin': new Uint8Array([0, 1, 2]), 'LICENSE': 'MIT', 'big.txt': 'x'.repeat(2000) })), {
  names: ['a.zip'],
  text: ['Contenu de l’archive (5 entrées) :\nsrc/\nsrc/a.ts (6 o)\nimg.bin (3 o)\nLICENSE (3 o)\nbig.txt (2 Ko)\n\n--- src/a.ts ---\nlet a;\n\n--- LICENSE ---\nMIT\n\n--- big.txt ---\n' + 'x'.repeat(2000)],
});
add('zip bomb by declared size', async () => file('bombe.zip', fx.claimSize(await fx.zipOf({ 'a.txt': 'a'.repeat(1000) }), 0xf0000000)), { error: 'bombe.zip : archive refusée (taille décompressée excessive).' });
add('docx bomb by declared size', async () => file('b.docx', fx.claimSize(await fx.docx('<w:p><w:t>x</w:t></w:p>'), 0xf0000000)), { error: 'b.docx : archive refusée (taille décompressée excessive).' });
add('rtf', () => file('n.rtf', '{\\rtf1{\\*\\generator x}Bonjour\\par caf\\\'e9\\tab \\u8364?}'), { names: ['n.rtf'], text: ['Bonjour\ncafé\t€'] });
add('old Office', () => file('vieux.xls', new Uint8Array([0xd0, 0xcf, 0x11, 0xe0])), { error: 'vieux.xls : ancien format Office — enregistrez-le en .xlsx puis réessayez.' });
add('video', () => file('v.mp4', new Uint8Array(10), 'video/mp4'), { error: 'v.mp4 : l’audio et la vidéo ne sont pas encore pris en charge.' });
add('pdf text of two pages', () => file('doc.pdf', fx.pdf(['Bonjour PDF', 'Seconde page'])), { names: ['doc.pdf (2 pages)'], text: ['--- Page 1 ---\nBonjour PDF\n\n--- Page 2 ---\nSeconde page'] });
add('pdf that is HTML', () => file('page.pdf', '<!doctype html><p>hi</p>', 'application/pdf'), { error: 'page.pdf : ce fichier n’est pas un PDF.' });
add('encrypted pdf', () => file('secret.pdf', fx.pdf(['caché'], { encrypted: true })), { error: 'secret.pdf : PDF vide ou protégé.' });
add('broken pdf', () => file('cassé.pdf', fx.text('%PDF-1.4\ngarbage')), { error: 'cassé.pdf : PDF endommagé ou illisible.' });
add('svg as its source', () => file('d.svg', '<svg xmlns="http://www.w3.org/2000/svg"/>'), { names: ['d.svg'], mime: ['image/svg+xml'], text: ['<svg xmlns="http://www.w3.org/2000/svg"/>'] });
add('heic', () => file('p.heic', new Uint8Array(20)), { error: 'p.heic : format HEIC non pris en charge — exportez-le en JPG ou PNG.' });
add('png named jpg that is text', () => file('x.jpg', 'not an image'), { error: 'x.jpg : image illisible.' });
add('image with huge declared size', () => file('huge.png', fx.png(2, 2, { width: 40000, height: 40000 })), { error: 'huge.png : image trop grande (40000 × 40000 pixels).' });
add('small png kept as is, under its true type', () => file('photo.jpg', fx.png(3, 2), 'image/jpeg'), { names: ['photo.jpg'], mime: ['image/png'] });

describe('processFile', () => {
  beforeAll(() => {
    // happy-dom has no ImageBitmap: the kept-as-is path needs none, and the other paths are planned.
    expect(typeof FileReader).toBe('function');
  });

  it.each(cases)('%s', async (_label, make, expected) => {
    const result = await processFile(await make(), deps);
    if ('error' in expected) {
      expect(result).toEqual({ error: expected.error });
      return;
    }
    if ('error' in result) throw new Error(result.error);
    expect(result.attachments.map((a) => a.name)).toEqual(expected.names);
    if (expected.text) expect(result.attachments.map((a) => a.text)).toEqual(expected.text);
    if (expected.mime) expect(result.attachments.map((a) => a.mime)).toEqual(expected.mime);
    for (const a of result.attachments) {
      expect(a.id).toMatch(/^att_/);
      expect(a.size).toBe(a.kind === 'text' ? a.text!.length : Math.round((a.dataUrl!.length * 3) / 4));
    }
  });

  it('refuses a file one byte over 60 MiB before anything else, and lets exactly 60 MiB through the size test', async () => {
    const over = new File([new Uint8Array(62_914_561)], 'gros.mp4', { type: 'video/mp4' });
    expect(await processFile(over, deps)).toEqual({ error: 'gros.mp4 : fichier trop volumineux (max 60 Mo).' });
    const exact = new File([new Uint8Array(62_914_560)], 'juste.mp4', { type: 'video/mp4' });
    expect(await processFile(exact, deps)).toEqual({ error: 'juste.mp4 : l’audio et la vidéo ne sont pas encore pris en charge.' });
  });

  it('cuts a long text at 400,000 characters and says how much was cut', async () => {
    const result = await processFile(file('long.txt', 'a'.repeat(400_010)), deps);
    if ('error' in result) throw new Error(result.error);
    expect(result.attachments[0]!.text!.endsWith('a\n\n[… contenu tronqué : 10 caractères de plus]')).toBe(true);
  });

  it('lists 500 entries of a 600-file zip, then an ellipsis', async () => {
    const files: Record<string, string> = {};
    for (let i = 0; i < 600; i++) files[`f${i}.bin`] = '';
    const result = await processFile(file('many.zip', await fx.zipOf(files)), deps);
    if ('error' in result) throw new Error(result.error);
    const lines = result.attachments[0]!.text!.split('\n');
    expect(lines[0]).toBe('Contenu de l’archive (600 entrées) :');
    expect(lines[500]).toBe('f499.bin');
    expect(lines[501]).toBe('…');
  });

  it('reads no more of a member than the cap, whatever size it declares', async () => {
    const archive = await openArchive(fx.claimSize(await fx.zipOf({ 'a.txt': 'b'.repeat(50_000) }), 10));
    expect(archive.entries[0]!.size).toBe(10);
    expect(await archive.read(archive.entries[0]!, 1000)).toBeNull();
  });

  it('skips a zip member that lies about being small', async () => {
    const bytes = fx.claimSize(await fx.zipOf({ 'a.txt': 'b'.repeat(400_000) }), 100);
    const result = await processFile(file('ment.zip', bytes), deps);
    if ('error' in result) throw new Error(result.error);
    expect(result.attachments[0]!.text).toBe('Contenu de l’archive (1 entrées) :\na.txt (100 o)');
  });

  it('reports each refused file and keeps the usable ones, in order', async () => {
    const out = await processFiles([file('a.txt', 'un'), file('b.doc', 'x'), file('c.md', 'trois')], deps);
    expect(out.attachments.map((a) => a.name)).toEqual(['a.txt', 'c.md']);
    expect(out.rejected).toEqual(['b.doc : ancien format Office — enregistrez-le en .docx puis réessayez.']);
  });
});

// Hostile headers, made here byte by byte: each one hides its real size from a reader of the
// first bytes or of the wrong field.
const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const le16 = (n: number) => [n & 255, (n >>> 8) & 255];
const le32 = (n: number) => [...le16(n & 0xffff), ...le16(n >>> 16)];
const ascii4 = (s: string) => [...s].map((c) => c.charCodeAt(0));
const cat = fx.concat;

/** A JPEG whose frame header comes after `appBytes` of application segments. */
function jpegAfterApps(width: number, height: number, appBytes: number): Uint8Array {
  const segments: number[][] = [];
  for (let left = appBytes; left > 0; left -= 60_000) {
    const n = Math.min(60_000, left);
    segments.push([0xff, 0xe1, ...[(n + 2) >> 8, (n + 2) & 255], ...new Array<number>(n).fill(0x41)]);
  }
  const sof = fx.jpegHead(width, height).slice(20);
  return cat([0xff, 0xd8], ...segments, sof, [1, 0x11, 0, 0xff, 0xd9]);
}

const box = (type: string, ...content: (Uint8Array | number[])[]) => {
  const body = cat(...content);
  return cat(be32(body.length + 8), ascii4(type), body);
};
/** An AVIF with one 'ispe' per given size, its 'meta' after `mediaBytes` of picture data. */
function avif(sizes: [number, number][], mediaBytes = 0): Uint8Array {
  const ispe = sizes.map(([w, h]) => box('ispe', [0, 0, 0, 0], be32(w), be32(h)));
  return cat(box('ftyp', ascii4('avif'), [0, 0, 0, 0], ascii4('mif1')), box('mdat', new Uint8Array(mediaBytes)), box('meta', [0, 0, 0, 0], box('iprp', box('ipco', ...ispe))));
}

/** An icon whose directory says 16 × 16 for each picture, whatever the picture is. */
function ico(pictures: Uint8Array[]): Uint8Array {
  let at = 6 + 16 * pictures.length;
  const dir = pictures.map((p) => {
    const entry = [16, 16, 0, 0, 1, 0, 32, 0, ...le32(p.length), ...le32(at)];
    at += p.length;
    return entry;
  });
  return cat([0, 0, 1, 0, ...le16(pictures.length)], ...dir, ...pictures);
}
/** The header of a bitmap inside an icon: its height counts the picture and its mask. */
const dib = (width: number, height: number) => cat(le32(40), le32(width), le32(height * 2), le16(1), le16(32), new Uint8Array(24));

/** A GIF whose logical screen is `screen` and whose one frame is `frame`. */
function gif(screen: [number, number], frame: [number, number]): Uint8Array {
  const descriptor = [0x2c, 0, 0, 0, 0, ...le16(frame[0]), ...le16(frame[1]), 0];
  return cat(ascii4('GIF8'), ascii4('9a'), le16(screen[0]), le16(screen[1]), [0, 0, 0], descriptor, [2, 2, 0x4c, 0x01, 0], [0x3b]);
}

describe('image sizes read before decoding', () => {
  it.each([
    ['a JPEG frame after 70 KiB of application segments', jpegAfterApps(40000, 40000, 70_000), { mime: 'image/jpeg', width: 40000, height: 40000 }],
    ['a JPEG whose bytes end before its frame', jpegAfterApps(40000, 40000, 70_000).slice(0, 65_536), { mime: 'image/jpeg', width: 0, height: 0 }],
    ['an icon holding a PNG larger than its directory says', ico([fx.png(1, 1, { width: 40000, height: 40000 })]), { mime: 'image/x-icon', width: 40000, height: 40000 }],
    ['an icon holding a large bitmap beside a small PNG', ico([fx.png(16, 16), dib(20000, 20000)]), { mime: 'image/x-icon', width: 20000, height: 20000 }],
    ['an icon whose picture lies beyond its bytes', ico([fx.png(16, 16)]).slice(0, 30), { mime: 'image/x-icon', width: 0, height: 0 }],
    ['an AVIF, by the largest extent of its items', avif([[640, 480], [40000, 30000]]), { mime: 'image/avif', width: 40000, height: 30000 }],
    ['an AVIF without extent', avif([]), { mime: 'image/avif', width: 0, height: 0 }],
    ['a GIF whose frame is larger than its screen', gif([1, 1], [20000, 20000]), { mime: 'image/gif', width: 20000, height: 20000 }],
    ['a GIF cut before its end', gif([10, 10], [10, 10]).slice(0, 20), { mime: 'image/gif', width: 0, height: 0 }],
  ])('%s', (_label, bytes, expected) => {
    expect(sniffImage(bytes)).toEqual(expected);
  });

  it.each([
    ['huge.jpg', jpegAfterApps(40000, 40000, 70_000), 'huge.jpg : image trop grande (40000 × 40000 pixels).'],
    ['icone.ico', ico([fx.png(1, 1, { width: 40000, height: 40000 })]), 'icone.ico : image trop grande (40000 × 40000 pixels).'],
    ['icone.ico', ico([dib(20000, 20000)]), 'icone.ico : image trop grande (20000 × 20000 pixels).'],
    ['photo.avif', avif([[40000, 30000]], 70_000), 'photo.avif : image trop grande (40000 × 30000 pixels).'],
    ['sans-taille.avif', avif([]), 'sans-taille.avif : image illisible.'],
    ['tronque.jpg', jpegAfterApps(40000, 40000, 70_000).slice(0, 70_000), 'tronque.jpg : image illisible.'],
    ['anime.gif', gif([1, 1], [20000, 20000]), 'anime.gif : image trop grande (20000 × 20000 pixels).'],
  ])('refuses %s before decoding it', async (name, bytes, error) => {
    expect(await processFile(file(name, bytes), deps)).toEqual({ error });
  });

  it('keeps a small JPEG whose frame header comes after large application segments', async () => {
    const result = await processFile(file('photo.jpg', jpegAfterApps(120, 80, 70_000)), deps);
    if ('error' in result) throw new Error(result.error);
    expect(result.attachments.map((a) => [a.name, a.mime])).toEqual([['photo.jpg', 'image/jpeg']]);
  });

  it('decodes nothing whose size is unknown', async () => {
    const decode = vi.fn(async () => Promise.reject(new Error('decoded')));
    vi.stubGlobal('createImageBitmap', decode);
    try {
      for (const mime of ['image/avif', 'image/jpeg', 'image/x-icon']) {
        expect(await imageJob(new Blob([new Uint8Array(10)]), mime, 0, 0)).toEqual({ ok: false, reason: 'unreadable' });
      }
      expect(decode).not.toHaveBeenCalled();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('images', () => {
  it.each([
    ['png', fx.png(3000, 2000), { mime: 'image/png', width: 3000, height: 2000 }],
    ['jpeg', fx.jpegHead(1920, 1080), { mime: 'image/jpeg', width: 1920, height: 1080 }],
    ['text', fx.text('hello world, not an image'), null],
  ])('sniffs %s by its bytes', (_l, bytes, expected) => {
    expect(sniffImage(bytes)).toEqual(expected);
  });

  it.each([
    ['3000 × 2000 PNG of 2 MB', 'image/png', 3000, 2000, 2_000_000, { action: 'encode', width: 2048, height: 1365, mime: 'image/png' }],
    ['1920 × 1080 JPEG of 5 MB', 'image/jpeg', 1920, 1080, 5_000_000, { action: 'encode', width: 1920, height: 1080, mime: 'image/jpeg', quality: 0.88 }],
    ['1920 × 1080 JPEG of 1 MB', 'image/jpeg', 1920, 1080, 1_000_000, { action: 'keep', mime: 'image/jpeg' }],
    ['small BMP, a type models do not take', 'image/bmp', 100, 50, 20_000, { action: 'encode', width: 100, height: 50, mime: 'image/png' }],
    ['40000 × 40000 declared', 'image/png', 40000, 40000, 1000, { action: 'tooLarge' }],
  ])('plans a %s', (_l, mime, w, h, bytes, plan) => {
    expect(planImage(mime, w, h, bytes)).toEqual(plan);
  });
});
