// Parses Markdown blocks off the page's thread: a block that takes long holds this worker, not
// the window, and the page stops the worker when it takes too long.
import { parseMarkdown } from './parseMarkdown';
import type { ParseReply, ParseRequest } from './markdownParser';

self.onmessage = (event: MessageEvent<ParseRequest>) => {
  const { id, source } = event.data;
  let tree: ParseReply['tree'];
  try {
    tree = parseMarkdown(source);
  } catch {
    tree = null;
  }
  self.postMessage({ id, tree } satisfies ParseReply);
};
