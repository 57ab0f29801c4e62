// What a Markdown block may hold to be parsed at all. Parsing is superlinear on deep nesting
// (thousands of "- " or ">" on one line take minutes and gigabytes) and a tree thousands of
// levels deep overflows the stack of whatever walks it; such a block is shown as its source.
import type { Root } from 'hast';

/** Longer blocks are shown as text. */
export const MAX_BLOCK_CHARS = 50_000;
/** Nested lists and quotes deeper than this are shown as text. */
export const MAX_NESTING = 32;
/** A parsed tree deeper than this (emphasis in emphasis, …) is shown as text. */
export const MAX_TREE_DEPTH = 160;

// One container marker at the start of what is left of a line: a quote, a bullet, a number.
const CONTAINER = /^[ \t]*(?:>|[-*+](?=[ \t]|$)|\d{1,9}[.)](?=[ \t]|$))/;
const INDENT = /^[ \t]*/;

/**
 * How deeply the lines of a block nest lists and quotes, as read from their starts: each marker
 * counts one level, and so do every two columns of indentation before them. Stops counting past
 * `limit`, so a hostile line costs no more than a normal one.
 */
export function nestingDepth(source: string, limit = MAX_NESTING): number {
  let max = 0;
  for (const line of source.split('\n')) {
    let rest = line;
    let depth = 0;
    for (let m = CONTAINER.exec(rest); m && depth <= limit; m = CONTAINER.exec(rest)) {
      depth++;
      rest = rest.slice(m[0].length);
    }
    if (depth > 0) depth += Math.floor(INDENT.exec(line)![0].replace(/\t/g, '    ').length / 2);
    if (depth > max) max = depth;
    if (max > limit) break;
  }
  return max;
}

/** False when the block must be shown as text without being parsed. */
export function parseable(source: string): boolean {
  return source.length <= MAX_BLOCK_CHARS && nestingDepth(source) <= MAX_NESTING;
}

/** The depth of a tree, walked without recursion. */
export function treeDepth(tree: Root): number {
  let max = 0;
  const stack: [{ children?: unknown[] }, number][] = [[tree, 0]];
  while (stack.length > 0) {
    const [node, depth] = stack.pop()!;
    if (depth > max) max = depth;
    for (const child of node.children ?? []) stack.push([child as { children?: unknown[] }, depth + 1]);
  }
  return max;
}
