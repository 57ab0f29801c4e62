// A shell command and its output: the last part of it, drawn at most once per frame, kept at
// the bottom while the command runs.
import { visibleText } from '../../../platform/visibleText';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { Translate } from '../../../i18n/translate';
import { useTranslate } from '../../../i18n/useTranslate';
import './displays.css';

export interface TerminalViewProps {
  command: string;
  output: string;
  exitCode?: number | null;
  running?: boolean;
  timedOut?: boolean;
  failed?: boolean;
}

/** The view keeps the last 64,000 characters of the output (from a line start). */
export const TERMINAL_TAIL_CHARS = 64_000;

export function outputTail(output: string, cap = TERMINAL_TAIL_CHARS): string {
  if (output.length <= cap) return output;
  const cut = output.slice(-cap);
  const lineStart = cut.indexOf('\n');
  return `…\n${lineStart >= 0 && lineStart < cut.length - 1 ? cut.slice(lineStart + 1) : cut}`;
}

/** The latest value, applied at most once per display frame. */
function useFrameValue<T>(value: T): T {
  const [shown, setShown] = useState(value);
  const latest = useRef(value);
  latest.current = value;
  useEffect(() => {
    if (typeof requestAnimationFrame === 'undefined') return setShown(value);
    const frame = requestAnimationFrame(() => setShown(latest.current));
    return () => cancelAnimationFrame(frame);
  }, [value]);
  return shown;
}

function terminalStatus(p: Pick<TerminalViewProps, 'exitCode' | 'running' | 'timedOut'>, t: Translate): string | null {
  if (p.running) return null;
  if (p.timedOut) return t('délai dépassé');
  if (p.exitCode === undefined) return null;
  return p.exitCode === null ? t('code —') : t('code {code}', { code: p.exitCode });
}

export function TerminalView({ command, output, exitCode, running = false, timedOut = false, failed = false }: TerminalViewProps) {
  const t = useTranslate();
  const shown = useFrameValue(output);
  const tail = outputTail(shown);
  const body = useRef<HTMLPreElement>(null);
  const status = terminalStatus({ exitCode, running, timedOut }, t);

  useLayoutEffect(() => {
    const el = body.current;
    if (running && el) el.scrollTop = el.scrollHeight;
  }, [tail, running]);

  return (
    <div className="terminal-view" data-testid="terminal-view">
      <div className="terminal-head">
        <span className="terminal-prompt" aria-hidden="true">$</span>
        <span className="terminal-command">{visibleText(command)}</span>
        {status && (
          <span className={`terminal-status${failed || timedOut ? ' failed' : ''}`} data-testid="terminal-status">
            {status}
          </span>
        )}
      </div>
      <pre ref={body} className="terminal-body">
        {tail || (running ? '…' : <span className="muted">{t('(aucune sortie)')}</span>)}
      </pre>
    </div>
  );
}
