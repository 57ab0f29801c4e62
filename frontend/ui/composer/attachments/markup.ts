// Plain text out of the XML and HTML inside office documents and books, and out of RTF.

const ENTITY = /&(#x[0-9a-f]+|#\d+|lt|gt|quot|apos|nbsp);/gi;

function fromCodePoint(n: number): string {
  return Number.isInteger(n) && n >= 0 && n <= 0x10ffff ? String.fromCodePoint(n) : '\uFFFD';
}

/** Removes every tag, decodes the common entities (&amp; last), tidies blanks and line breaks. */
export function stripMarkup(xml: string): string {
  const text = xml
    .replace(/<[^>]*>/g, '')
    .replace(ENTITY, (_, e: string) => {
      const lower = e.toLowerCase();
      if (lower.startsWith('#x')) return fromCodePoint(parseInt(lower.slice(2), 16));
      if (lower.startsWith('#')) return fromCodePoint(parseInt(lower.slice(1), 10));
      return { lt: '<', gt: '>', quot: '"', apos: "'", nbsp: ' ' }[lower] ?? '';
    })
    .replace(/&amp;/gi, '&');
  return tidy(text);
}

/** Blanks before line breaks removed, three or more line breaks made two, trimmed. */
export function tidy(text: string): string {
  return text
    .replace(/[ \t\u00a0]+\n/g, '\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

/** Text of a WordprocessingML part (document, footnotes, endnotes). */
export function wordXmlText(xml: string): string {
  return stripMarkup(
    xml
      .replace(/<w:tab\/>/g, '\t')
      .replace(/<w:br\b[^>]*\/?>/g, '\n')
      .replace(/<\/w:tc>/g, ' | ')
      .replace(/<\/w:tr>/g, '\n')
      .replace(/<\/w:p>/g, '\n'),
  );
}

/** Text of a DrawingML slide or notes part: a line break after each paragraph. */
export function slideXmlText(xml: string): string {
  return stripMarkup(xml.replace(/<\/a:p>/g, '\n'));
}

/** Text of an OpenDocument content.xml. */
export function odfXmlText(xml: string): string {
  return stripMarkup(
    xml
      .replace(/<text:tab\s*\/>/g, '\t')
      .replace(/<\/table:table-cell>/g, '\t')
      .replace(/<text:line-break\s*\/>/g, '\n')
      .replace(/<\/(text:p|text:h|table:table-row)>/g, '\n'),
  );
}

/** Text of an HTML or XHTML chapter: scripts and styles dropped, block ends as line breaks. */
export function htmlText(html: string): string {
  return stripMarkup(
    html
      .replace(/<(script|style)\b[\s\S]*?<\/\1\s*>/gi, '')
      .replace(/<\/(p|div|h[1-6]|li|tr)\s*>/gi, '\n'),
  );
}

/** Text of an RTF document. */
export function rtfText(rtf: string): string {
  let s = removeStarGroups(rtf);
  s = s
    .replace(/\\pard?\b ?/g, '\n')
    .replace(/\\tab\b ?/g, '\t')
    .replace(/\\'([0-9a-f]{2})/gi, (_, h: string) => String.fromCharCode(parseInt(h, 16)))
    .replace(/\\u(-?\d+)\??/g, (_, n: string) => String.fromCharCode(((Number(n) % 65536) + 65536) % 65536))
    .replace(/\\[a-z]+-?\d* ?/gi, '')
    .replace(/\\([{}\\])/g, '$1')
    .replace(/[{}]/g, '');
  return s.replace(/\n{3,}/g, '\n\n').trim();
}

/** Drops every {\* …} group, nested braces included. */
function removeStarGroups(rtf: string): string {
  let out = '';
  let i = 0;
  while (i < rtf.length) {
    if (rtf.startsWith('{\\*', i)) {
      let depth = 0;
      for (; i < rtf.length; i++) {
        const c = rtf[i];
        if (c === '\\') i++;
        else if (c === '{') depth++;
        else if (c === '}' && --depth === 0) break;
      }
      i++;
      continue;
    }
    out += rtf[i];
    i++;
  }
  return out;
}

/** Compares names with the numbers inside them taken by value ("ch2" before "ch10"). */
export const naturalCompare = (a: string, b: string) => a.localeCompare(b, 'en', { numeric: true });
