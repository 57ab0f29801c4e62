// Separates reasoning that a model writes inline between think tags from the visible answer.
// Incremental: text arrives in arbitrary chunks; only what could still turn into a tag is held.
// An opening tag (or a stray closing tag) counts only at the start of a line, after optional
// white space, outside code fences; a closing tag counts anywhere inside a reasoning block.
// The result does not depend on how the text was chunked.

export interface SplitPiece {
  kind: 'text' | 'reasoning';
  text: string;
}

const OPEN_TAGS = ['<thinking>', '<think>'] as const;
const CLOSE_TAGS = ['</thinking>', '</think>'] as const;
const LINE_TAGS = [...OPEN_TAGS, ...CLOSE_TAGS];

function isWhite(code: number): boolean {
  // the characters String.prototype.trim treats as white space that matter in model output
  return code === 32 || code === 9 || code === 10 || code === 13 || code === 12 || code === 11 || code === 0xa0;
}

function isBlank(code: number): boolean {
  return code === 32 || code === 9;
}

function startsWithAt(text: string, tag: string, at: number): boolean {
  return text.startsWith(tag, at);
}

/** True when `rest` could still grow into one of the tags. */
function isTagPrefix(rest: string): boolean {
  for (const tag of LINE_TAGS) if (rest.length < tag.length && tag.startsWith(rest)) return true;
  return false;
}

/** Fence state over a growing text: parity of ``` occurrences and the backtick run at its end. */
interface FenceState {
  open: boolean;
  tail: number;
}

/** Counts ``` left to right without overlap: a run of n backticks holds floor(n / 3) fences. */
function advanceFences(state: FenceState, text: string): FenceState {
  let { open, tail } = state;
  for (let i = 0; i < text.length; i++) {
    if (text.charCodeAt(i) === 96) {
      tail++;
      if (tail % 3 === 0) open = !open;
    } else {
      tail = 0;
    }
  }
  return { open, tail };
}

type Found =
  | { kind: 'open'; at: number; tag: string }
  | { kind: 'stray'; at: number; tag: string }
  | { kind: 'none'; hold: number };

type AfterClose = 'none' | 'block' | 'stray';

export class ReasoningSplitter {
  private buf = '';
  private inThink = false;
  private closeTag = '';
  private fence: FenceState = { open: false, tail: 0 };
  private atLineStart = true;
  /** After a closing tag: blanks and one line feed that follow it are still to be dropped. */
  private afterClose: AfterClose = 'none';

  /** Pieces that can be emitted now. */
  push(chunk: string): SplitPiece[] {
    const out: SplitPiece[] = [];
    if (chunk) this.buf += chunk;
    this.run(out);
    return out;
  }

  /** Whatever is left at the end of the stream. */
  flush(): SplitPiece[] {
    const out: SplitPiece[] = [];
    if (this.afterClose !== 'none') {
      // only blanks can be waiting here; a stray tag's blanks belong to the tag
      if (this.afterClose === 'stray') this.buf = '';
      this.afterClose = 'none';
    }
    if (this.buf) {
      const text = this.buf;
      this.buf = '';
      if (this.inThink) out.push({ kind: 'reasoning', text });
      else this.emitText(out, text);
    }
    return out;
  }

  private run(out: SplitPiece[]): void {
    while (true) {
      if (this.afterClose !== 'none' && !this.dropAfterClose()) return;
      if (!this.inThink) {
        const found = this.findTag();
        if (found.kind === 'none') {
          if (found.hold > 0) this.emitText(out, this.buf.slice(0, found.hold));
          this.buf = this.buf.slice(found.hold);
          return;
        }
        this.emitText(out, trimEndBlanks(this.buf.slice(0, found.at)));
        this.buf = this.buf.slice(found.at + found.tag.length);
        if (found.kind === 'open') {
          this.inThink = true;
          this.closeTag = `</${found.tag.slice(1)}`;
        } else {
          this.afterClose = 'stray';
          this.atLineStart = true;
        }
        continue;
      }
      const end = this.buf.indexOf(this.closeTag);
      if (end !== -1) {
        if (end > 0) out.push({ kind: 'reasoning', text: this.buf.slice(0, end) });
        this.buf = this.buf.slice(end + this.closeTag.length);
        this.inThink = false;
        this.atLineStart = true;
        this.afterClose = 'block';
        continue;
      }
      const keep = partialSuffix(this.buf, this.closeTag);
      const emit = this.buf.length - keep;
      if (emit > 0) out.push({ kind: 'reasoning', text: this.buf.slice(0, emit) });
      this.buf = this.buf.slice(emit);
      return;
    }
  }

  /**
   * Drops the blanks and the one line feed that follow a closing tag. Returns false while the
   * buffer holds only blanks, since a line feed may still follow.
   */
  private dropAfterClose(): boolean {
    let i = 0;
    while (i < this.buf.length && isBlank(this.buf.charCodeAt(i))) i++;
    if (i === this.buf.length) return false;
    if (this.buf.charCodeAt(i) === 10) this.buf = this.buf.slice(i + 1);
    else if (this.afterClose === 'stray') this.buf = this.buf.slice(i);
    this.afterClose = 'none';
    return true;
  }

  /** Looks for a tag at a line start outside fences; otherwise says how much may be emitted. */
  private findTag(): Found {
    const buf = this.buf;
    let pos: number;
    let fenced: boolean;
    if (this.atLineStart) {
      pos = 0;
      fenced = this.fence.open;
    } else {
      const nl = buf.indexOf('\n');
      if (nl === -1) return { kind: 'none', hold: buf.length };
      // the rest of a line already partly emitted: its fences count
      fenced = advanceFences(this.fence, buf.slice(0, nl)).open;
      pos = nl + 1;
    }
    while (true) {
      let j = pos;
      while (j < buf.length && isWhite(buf.charCodeAt(j))) j++;
      if (!fenced) {
        for (const tag of OPEN_TAGS) if (startsWithAt(buf, tag, j)) return { kind: 'open', at: j, tag };
        for (const tag of CLOSE_TAGS) if (startsWithAt(buf, tag, j)) return { kind: 'stray', at: j, tag };
      }
      const nl = buf.indexOf('\n', j);
      if (nl === -1) {
        const rest = buf.slice(j);
        const hold = !fenced && (rest.length === 0 || isTagPrefix(rest));
        return { kind: 'none', hold: hold ? pos : buf.length };
      }
      if (advanceFences({ open: false, tail: 0 }, buf.slice(j, nl)).open) fenced = !fenced;
      pos = nl + 1;
    }
  }

  private emitText(out: SplitPiece[], text: string): void {
    if (!text) return;
    out.push({ kind: 'text', text });
    this.fence = advanceFences(this.fence, text);
    this.atLineStart = endsAtLineStart(text, this.atLineStart);
  }
}

function trimEndBlanks(text: string): string {
  let end = text.length;
  while (end > 0 && isBlank(text.charCodeAt(end - 1))) end--;
  return text.slice(0, end);
}

/** True when the text ends with a line feed and then only blanks (or is blanks after a line start). */
function endsAtLineStart(text: string, wasAtLineStart: boolean): boolean {
  let i = text.length;
  while (i > 0 && isBlank(text.charCodeAt(i - 1))) i--;
  if (i === 0) return wasAtLineStart;
  return text.charCodeAt(i - 1) === 10;
}

/** Length of the longest end of `text`, shorter than `tag`, that begins `tag`. */
function partialSuffix(text: string, tag: string): number {
  for (let n = Math.min(tag.length - 1, text.length); n > 0; n--) {
    if (text.endsWith(tag.slice(0, n))) return n;
  }
  return 0;
}
