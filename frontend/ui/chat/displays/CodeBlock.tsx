// A block of code with its language, copy and download buttons; highlighted once its grammar
// is loaded (after a pause while the block still streams).
import { Check, Copy, Download } from 'lucide-react';
import { memo, useEffect, useState, type CSSProperties } from 'react';
import { useTranslate } from '../../../i18n/useTranslate';
import { copyText, downloadText } from '../../../platform/utils';
import { IconButton } from '../../kit/IconButton';
import { fenceTag, grammarFor, snippetName } from './highlight/languages';
import { highlight } from './highlight/highlightClient';
import type { Token, TokenLines } from './highlight/tokenize';
import './displays.css';

/** Wait after the last change of a streaming block before highlighting it again. */
export const STREAM_HIGHLIGHT_DELAY = 250;
const COPIED_MS = 1400;

interface Highlighted {
  code: string;
  lines: TokenLines;
}

function tokenStyle(token: Token): CSSProperties | undefined {
  if (!token.color && !token.style) return undefined;
  return {
    color: token.color,
    fontStyle: token.style && token.style & 1 ? 'italic' : undefined,
    fontWeight: token.style && token.style & 2 ? 700 : undefined,
    textDecoration: token.style && token.style & 4 ? 'underline' : undefined,
  };
}

const Line = memo(function Line({ tokens, newline }: { tokens: Token[]; newline: boolean }) {
  return (
    <>
      {tokens.map((token, i) => (
        <span key={i} style={tokenStyle(token)}>
          {token.text}
        </span>
      ))}
      {newline && '\n'}
    </>
  );
});

/** The highlighted lines that still hold for `code`, and the plain text after them. */
export function splitHighlighted(code: string, done: Highlighted | null): { lines: TokenLines; rest: string } {
  if (!done) return { lines: [], rest: code };
  if (done.code === code) return { lines: done.lines, rest: '' };
  if (!code.startsWith(done.code)) return { lines: [], rest: code };
  // The old last line may have grown: keep the lines that a newline ended.
  const kept = done.lines.length - 1;
  const at = done.code.lastIndexOf('\n') + 1;
  return { lines: done.lines.slice(0, kept), rest: code.slice(at) };
}

export function CodeBlock({ code, language, streaming = false }: { code: string; language?: string; streaming?: boolean }) {
  const t = useTranslate();
  const grammar = grammarFor(language);
  const [done, setDone] = useState<Highlighted | null>(null);
  const [copied, setCopied] = useState(false);

  useEffect(() => {
    if (!grammar) return;
    let live = true;
    const timer = setTimeout(
      () => {
        highlight(code, grammar).then(
          (lines) => live && lines && setDone({ code, lines }),
          () => undefined,
        );
      },
      streaming ? STREAM_HIGHLIGHT_DELAY : 0,
    );
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [code, grammar, streaming]);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const copy = () => {
    copyText(code).then(() => setCopied(true), () => undefined);
  };
  const { lines, rest } = splitHighlighted(code, grammar ? done : null);
  const copyLabel = copied ? t('Copié') : t('Copier');
  return (
    <div className="code-card" data-testid="code-block">
      <div className="code-card-head">
        <span className="code-card-lang">{fenceTag(language) || t('texte')}</span>
        <IconButton label={t('Télécharger')} data-testid="code-download" onClick={() => downloadText(snippetName(language), code)}>
          <Download size={14} />
        </IconButton>
        <IconButton label={copyLabel} data-testid="code-copy" onClick={copy}>
          {copied ? <Check size={14} /> : <Copy size={14} />}
        </IconButton>
      </div>
      <pre className="code-card-body" data-highlighted={lines.length > 0 ? 'true' : undefined}>
        <code>
          {lines.map((tokens, i) => (
            <Line key={i} tokens={tokens} newline={i < lines.length - 1 || rest !== ''} />
          ))}
          {rest}
        </code>
      </pre>
    </div>
  );
}
