// Model text as GitHub-flavoured Markdown. Raw HTML shows as text; links open only through
// safeOpen; remote images wait for a click. The text is drawn block by block, each block
// memoised, so a streaming answer re-renders only the block that grows. The Markdown renderer is
// a chunk of its own, fetched right after the first paint; until it is there a block shows its
// source as wrapped text, never nothing. Parsing runs in a worker within a time budget, and a
// block too large or nested too deeply to parse safely stays as its source.
import { memo, useEffect, useMemo, useSyncExternalStore, type ComponentType, type ReactNode } from 'react';
import { loadOnce } from '../../../platform/utils';
import { ErrorBoundary } from '../../kit/ErrorBoundary';
import { markdownBlocks } from './markdownBlocks';
import './markdown.css';

type Renderer = ComponentType<{ source: string; streaming: boolean }>;

const renderer = loadOnce<Renderer>(() => import('./MarkdownBlock').then((m) => m.MarkdownBlock));

/** Loads the renderer once; every block waiting for it draws again when it arrives. */
export const loadMarkdown = (): Promise<void> => renderer.load().then(() => undefined);

const Block = memo(function Block({ source, streaming }: { source: string; streaming: boolean }) {
  const Rendered = useSyncExternalStore(renderer.subscribe, renderer.get);
  useEffect(() => {
    if (!Rendered) loadMarkdown().catch(() => undefined);
  }, [Rendered]);
  const plain = <p className="md-plain">{source}</p>;
  return (
    <div className="md-block">
      {/* A block that fails to draw shows its source; the other blocks and the window stay. */}
      <ErrorBoundary fallback={() => plain} resetKey={source}>
        {Rendered ? <Rendered source={source} streaming={streaming} /> : plain}
      </ErrorBoundary>
    </div>
  );
});

export function MarkdownView({ text, streaming = false }: { text: string; streaming?: boolean }): ReactNode {
  const blocks = useMemo(() => markdownBlocks(text), [text]);
  return (
    <div className={`prose-tolva${streaming ? ' md-streaming' : ''}`} data-testid="markdown">
      {blocks.map((source, i) => (
        <Block key={i} source={source} streaming={streaming && i === blocks.length - 1} />
      ))}
      {streaming && blocks.length === 0 && <span className="md-caret" aria-hidden="true" />}
    </div>
  );
}
