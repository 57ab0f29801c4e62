// Markdown source to the HTML tree that MarkdownBlock draws, with the same GFM pipeline as the
// renderer. Runs in the parsing worker; on the page's thread only where there is no worker.
import type { Root } from 'hast';
import Markdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { MAX_TREE_DEPTH, parseable, treeDepth } from './markdownLimits';

const PLUGINS = [remarkGfm];

/** Carries the tree out of the pipeline before it is turned into React elements. */
class Parsed {
  constructor(readonly tree: Root) {}
}

const stopWithTree = () => (tree: Root) => {
  throw new Parsed(tree);
};

/** Raw HTML is shown as text, as the renderer does with it. */
function rawAsText(tree: Root): void {
  const stack: { children?: Root['children'] }[] = [tree];
  while (stack.length > 0) {
    const node = stack.pop()!;
    const children = node.children;
    if (!children) continue;
    for (let i = 0; i < children.length; i++) {
      const child = children[i]!;
      if (child.type === 'raw') children[i] = { type: 'text', value: child.value };
      else if ('children' in child) stack.push(child as { children?: Root['children'] });
    }
  }
}

/** The tree of a block, or null when the block is to be shown as its source. */
export function parseMarkdown(source: string): Root | null {
  if (!parseable(source)) return null;
  try {
    Markdown({ children: source, remarkPlugins: PLUGINS, rehypePlugins: [stopWithTree] });
  } catch (thrown) {
    if (!(thrown instanceof Parsed)) return null;
    if (treeDepth(thrown.tree) > MAX_TREE_DEPTH) return null;
    rawAsText(thrown.tree);
    return thrown.tree;
  }
  return null;
}
