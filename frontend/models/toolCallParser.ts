// Catches tool calls that a model writes as text (fenced JSON, <tool_call> tags, bare JSON
// objects) although native tool calling was offered. Text is released with a short lag; once
// something that starts a call appears, the rest of the answer is held until `finish`.
import { isRecord } from '../platform/utils';

export interface FoundCall {
  name: string;
  /** JSON text */
  args: string;
}

const LAG = 24;

// A call starts with a fence (optionally tagged) opening a list or an object, a <tool_call>
// tag, or, at a line start, an object (optionally inside a list) whose first key names a call.
// The texts searched always begin with one sentinel character: a line feed when they start a line.
const START = /```(?:json|tool_call|tool_code)?\s*[[{]|<tool_call>|(?<=\n)\s*\[?\s*\{\s*"(?:name|function|tool_calls)"/;

// Ends of the text that could still grow into a call start; the earliest such end is not released.
const PARTIAL_START = new RegExp(
  [
    '`{1,2}$',
    '```(?:j(?:s(?:on?)?)?|t(?:o(?:o(?:l(?:_(?:c(?:a(?:ll?)?)?|c(?:o(?:de?)?)?)?)?)?)?)?)?$',
    '```(?:json|tool_call|tool_code)?\\s+$',
    '<(?:t(?:o(?:o(?:l(?:_(?:c(?:a(?:l(?:l)?)?)?)?)?)?)?)?)?$',
    '(?<=\\n)\\s*\\[?\\s*(?:\\{\\s*(?:"(?:n(?:a(?:me?)?)?|f(?:u(?:n(?:c(?:t(?:i(?:on?)?)?)?)?)?)?|t(?:o(?:o(?:l(?:_(?:c(?:a(?:l(?:ls?)?)?)?)?)?)?)?)?)?)?)?$',
  ].join('|'),
);

// Every call start, whole or partial, holds one of these characters, except white space at a line start.
const TRIGGER = /[`<{[]/;

export class TextToolCallParser {
  private readonly names: ReadonlySet<string>;
  /** Received text not yet released (once held, everything from the call start on). */
  private pending = '';
  /** Whether the released text ends with a line feed (or nothing was released yet). */
  private atLineStart = true;
  private held = false;

  constructor(names: Iterable<string>) {
    this.names = new Set(names);
  }

  /** Text that can be shown now. */
  push(chunk: string): string {
    if (this.held) {
      this.pending += chunk;
      return '';
    }
    this.pending += chunk;
    const text = this.pending;
    if (!TRIGGER.test(text)) return this.release(Math.min(Math.max(0, text.length - LAG), this.trailingLineStart(text)));
    // A call start counts at line starts only, so the sentinel says whether the pending text
    // begins a line; that way the result does not depend on where earlier releases stopped.
    const scan = (this.atLineStart ? '\n' : '\u0000') + text;
    const m = START.exec(scan);
    if (m) {
      const at = Math.max(0, m.index - 1);
      this.held = true;
      return this.release(at);
    }
    let cut = Math.max(0, text.length - LAG);
    const partial = PARTIAL_START.exec(scan);
    if (partial) cut = Math.min(cut, Math.max(0, partial.index - 1));
    return this.release(cut);
  }

  /** The text still to show and the calls found, at the end of the stream. */
  finish(): { text: string; calls: FoundCall[] } {
    const rest = this.pending;
    this.pending = '';
    if (!this.held) return { text: rest, calls: [] };
    const calls: FoundCall[] = [];
    let remaining = rest;
    for (const block of findBlocks(rest)) {
      const found = parseBody(block.body, this.names);
      if (found.length === 0) continue;
      calls.push(...found);
      const at = remaining.indexOf(block.raw);
      if (at !== -1) remaining = remaining.slice(0, at) + remaining.slice(at + block.raw.length);
    }
    if (calls.length === 0) return { text: rest, calls: [] };
    return { text: remaining.trim() ? remaining : '', calls };
  }

  /**
   * Without a backtick, "<", "{" or "[", only white space that follows a line start can still
   * grow into a call: the position where it begins, or the text's length.
   */
  private trailingLineStart(text: string): number {
    let j = text.length;
    while (j > 0 && /\s/.test(text[j - 1]!)) j--;
    if (j === 0 ? this.atLineStart : text.charCodeAt(j - 1) === 10) return j;
    const nl = text.indexOf('\n', j);
    return nl === -1 ? text.length : nl + 1;
  }

  private release(n: number): string {
    if (n <= 0) return '';
    const out = this.pending.slice(0, n);
    this.pending = this.pending.slice(n);
    this.atLineStart = out.charCodeAt(out.length - 1) === 10;
    return out;
  }
}

interface Block {
  raw: string;
  body: string;
}

const BLOCKS = /```(?:json|tool_call|tool_code)?([\s\S]*?)```|<tool_call>([\s\S]*?)<\/tool_call>/g;

function findBlocks(text: string): Block[] {
  const blocks: Block[] = [];
  BLOCKS.lastIndex = 0;
  for (let m = BLOCKS.exec(text); m; m = BLOCKS.exec(text)) {
    blocks.push({ raw: m[0], body: (m[1] ?? m[2] ?? '').trim() });
  }
  if (blocks.length === 0) blocks.push({ raw: text, body: text.trim() });
  return blocks;
}

function parseBody(body: string, names: ReadonlySet<string>): FoundCall[] {
  let values: unknown[];
  try {
    values = [JSON.parse(body)];
  } catch {
    const pieces = body
      .split(/\n(?=\s*\{)/)
      .map((p) => p.trim())
      .filter((p) => p.length > 0);
    if (pieces.length < 2) return [];
    try {
      values = pieces.map((p) => JSON.parse(p) as unknown);
    } catch {
      return [];
    }
  }
  const items: unknown[] = [];
  for (const value of values) {
    if (Array.isArray(value)) items.push(...value);
    else if (isRecord(value) && Array.isArray(value.tool_calls)) items.push(...value.tool_calls);
    else items.push(value);
  }
  const calls: FoundCall[] = [];
  for (const item of items) {
    if (!isRecord(item)) return [];
    const fn = isRecord(item.function) ? item.function : undefined;
    const name = typeof item.name === 'string' ? item.name : fn?.name;
    if (typeof name !== 'string' || !names.has(name)) return [];
    const args = item.arguments ?? item.parameters ?? fn?.arguments ?? {};
    calls.push({ name, args: typeof args === 'string' ? args : JSON.stringify(args) });
  }
  return calls;
}

