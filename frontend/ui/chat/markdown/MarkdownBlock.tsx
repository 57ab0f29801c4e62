// One Markdown block drawn with react-markdown from the tree the parser made off the page's
// thread. Loaded on its own chunk: MarkdownView draws plain text for the moment before it is
// there, and so does a block until its tree is ready, or when it is shown as its source.
import { createContext, useContext, useEffect, useState } from 'react';
import Markdown, { type Components, type ExtraProps } from 'react-markdown';
import type { Element, ElementContent, Root } from 'hast';
import { useServices } from '../../../app/ServicesProvider';
import { useTranslate } from '../../../i18n/useTranslate';
import { safeOpen } from '../../kit/safeOpen';
import { CodeBlock } from '../displays/CodeBlock';
import { imageSource, linkTarget } from './markdownLinks';
import { markdownParser, type ParsedBlock } from './markdownParser';

/** True inside the block that is still being written. */
const StreamingBlock = createContext(false);

function textOf(node: ElementContent): string {
  if (node.type === 'text') return node.value;
  return node.type === 'element' ? node.children.map(textOf).join('') : '';
}

function Pre({ node }: React.JSX.IntrinsicElements['pre'] & ExtraProps) {
  const streaming = useContext(StreamingBlock);
  const code = node?.children.find((c): c is Element => c.type === 'element' && c.tagName === 'code');
  const classes = code?.properties.className;
  const language = (Array.isArray(classes) ? classes : [])
    .map(String)
    .find((c) => c.startsWith('language-'))
    ?.slice('language-'.length);
  const text = code ? textOf(code).replace(/\n$/, '') : '';
  return <CodeBlock code={text} language={language} streaming={streaming} />;
}

function Link({ href, children }: React.JSX.IntrinsicElements['a'] & ExtraProps) {
  const { platform } = useServices();
  const address = href ?? '';
  const target = linkTarget(address);
  if (!target) {
    return (
      <span className="md-link-inert" title={address} data-testid="md-link-inert">
        {children}
      </span>
    );
  }
  return (
    <a
      href={target}
      title={address}
      onClick={(e) => {
        e.preventDefault();
        safeOpen((url) => platform.openExternal(url), target);
      }}
    >
      {children}
    </a>
  );
}

function Image({ src, alt }: React.JSX.IntrinsicElements['img'] & ExtraProps) {
  const t = useTranslate();
  const { platform } = useServices();
  const source = imageSource(typeof src === 'string' ? src : '');
  const [loaded, setLoaded] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  if (source.kind === 'inline') return <img className="md-image" src={source.url} alt={alt ?? ''} />;
  if (loaded) return <img className="md-image" src={loaded} alt={alt ?? ''} />;
  const load = async () => {
    if (source.kind !== 'remote') return;
    try {
      const response = await platform.fetch(source.url);
      if (!response.ok) throw new Error(String(response.status));
      const blob = await response.blob();
      if (!blob.type.startsWith('image/') || blob.type.includes('svg')) throw new Error(blob.type);
      setLoaded(URL.createObjectURL(blob));
    } catch {
      setFailed(true);
    }
  };
  return (
    <button
      type="button"
      className="md-image-placeholder"
      data-testid="md-image-placeholder"
      title={source.url}
      disabled={source.kind !== 'remote'}
      onClick={() => void load()}
    >
      <span>{alt || t('Image')}</span>
      <span className="md-image-host">
        {failed
          ? t('Image indisponible')
          : source.kind === 'remote'
            ? t('Charger l’image de {host}', { host: source.host })
            : t('Image non chargée')}
      </span>
    </button>
  );
}

function Table({ children }: React.JSX.IntrinsicElements['table'] & ExtraProps) {
  return (
    <div className="md-table-scroll" tabIndex={0}>
      <table>{children}</table>
    </div>
  );
}

function Input({ type, checked }: React.JSX.IntrinsicElements['input'] & ExtraProps) {
  if (type !== 'checkbox') return null;
  return <span className={`md-task${checked ? ' checked' : ''}`} role="img" aria-label={checked ? '☑' : '☐'} />;
}

const COMPONENTS: Components = { pre: Pre, a: Link, img: Image, table: Table, input: Input };

// Addresses are judged by the link and image renderers, which need them as written.
const keepUrl = (url: string) => url;

/**
 * The block's tree: at once when known, else once the parser has it. Meanwhile a growing block
 * keeps its last tree, so a streamed answer does not flicker back to text between frames.
 * undefined: nothing to draw yet.
 */
function useParsed(source: string): ParsedBlock | undefined {
  const parser = markdownParser();
  const now = parser.known(source);
  const [late, setLate] = useState<ParsedBlock | undefined>(undefined);
  useEffect(() => {
    if (now !== undefined) return;
    const asked = new AbortController();
    void parser.parse(source, asked.signal).then((tree) => {
      if (!asked.signal.aborted) setLate(tree);
    });
    return () => asked.abort();
  }, [parser, source, now]);
  return now !== undefined ? now : late;
}

export function MarkdownBlock({ source, streaming }: { source: string; streaming: boolean }) {
  const tree = useParsed(source);
  if (!tree) return <p className="md-plain" data-testid={tree === null ? 'md-as-text' : undefined}>{source}</p>;
  // The tree replaces the empty document's: react-markdown only draws it with our renderers.
  const useTree = () => (): Root => tree;
  return (
    <StreamingBlock.Provider value={streaming}>
      <Markdown rehypePlugins={[useTree]} components={COMPONENTS} urlTransform={keepUrl}>
        {''}
      </Markdown>
    </StreamingBlock.Provider>
  );
}
