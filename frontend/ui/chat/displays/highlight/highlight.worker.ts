// Highlighting off the page's thread: long blocks never hold up typing or streaming.
import { tokenize } from './tokenize';
import type { HighlightRequest, HighlightReply } from './highlightClient';

self.onmessage = (event: MessageEvent<HighlightRequest>) => {
  const { id, code, language } = event.data;
  tokenize(code, language).then(
    (lines) => self.postMessage({ id, lines } satisfies HighlightReply),
    () => self.postMessage({ id, lines: null } satisfies HighlightReply),
  );
};
