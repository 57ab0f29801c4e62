// Cuts Markdown into top-level blocks that render the same alone as together, so that a
// streaming answer re-renders only its growing last block. Cuts are made only at a blank line
// followed by a line that starts at the margin, outside code fences and HTML blocks, and never
// between the items of one list; text with reference definitions or footnotes stays whole,
// since those reach across blocks.

const FENCE = /^\s*(`{3,}|~{3,})(.*)$/;
const LIST_ITEM = /^([-*+]|\d{1,9}[.)])(\s|$)/;
const HTML_BLOCK: [RegExp, RegExp][] = [
  [/^ {0,3}<(script|pre|style|textarea)(\s|>|$)/i, /<\/(script|pre|style|textarea)>/i],
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<![A-Za-z]/, />/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
];
const REACHES_ACROSS = /^ {0,3}\[[^\]\n]+\]:/m;

export function markdownBlocks(text: string): string[] {
  if (REACHES_ACROSS.test(text)) return text.trim() ? [text] : [];
  const lines = text.split('\n');
  const blocks: string[] = [];
  let current: string[] = [];
  let fence: { char: string; size: number } | null = null;
  let htmlEnd: RegExp | null = null;
  let blankBefore = false;
  let marginIsList = false;

  const flush = () => {
    while (current.length && current[current.length - 1]!.trim() === '') current.pop();
    if (current.length) blocks.push(current.join('\n'));
    current = [];
  };

  for (const line of lines) {
    const blank = line.trim() === '';
    if (fence) {
      const close = line.trim();
      if (close.length >= fence.size && close === fence.char.repeat(close.length)) fence = null;
      current.push(line);
      continue;
    }
    if (htmlEnd) {
      if (htmlEnd.test(line)) htmlEnd = null;
      current.push(line);
      blankBefore = false;
      continue;
    }
    if (blank) {
      if (current.length) current.push(line);
      blankBefore = current.length > 0;
      continue;
    }
    const atMargin = !/^\s/.test(line);
    const listItem = atMargin && LIST_ITEM.test(line);
    if (blankBefore && atMargin && !(listItem && marginIsList)) flush();
    blankBefore = false;
    if (atMargin) marginIsList = listItem;
    current.push(line);

    const open = FENCE.exec(line);
    if (open && !(open[1]![0] === '`' && open[2]!.includes('`'))) {
      fence = { char: open[1]![0]!, size: open[1]!.length };
      continue;
    }
    const html = HTML_BLOCK.find(([start]) => start.test(line));
    if (html && !html[1].test(line.replace(html[0], ''))) htmlEnd = html[1];
  }
  flush();
  return blocks;
}
