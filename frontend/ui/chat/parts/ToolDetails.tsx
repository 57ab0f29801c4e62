// What an opened tool card shows, by display kind. Tool output, file contents and web text are
// always drawn as text: nothing here is read as HTML.
import { Check, Circle, CircleDot, Sparkles } from 'lucide-react';
import { useState } from 'react';
import { useServices } from '../../../app/ServicesProvider';
import type { ToolDisplay } from '../../../agent/toolTypes';
import type { ToolPart } from '../../../agent/types';
import { useTranslate } from '../../../i18n/useTranslate';
import { Dialog } from '../../kit/Dialog';
import { safeOpen } from '../../kit/safeOpen';
import { CodeBlock } from '../displays/CodeBlock';
import { DiffView } from '../displays/DiffView';
import { shownFile } from '../displays/fileText';
import { TerminalView } from '../displays/TerminalView';
import { isLiveBash } from './partRules';

/** Pictures are shown only from data the app holds, never fetched from an address. */
export function isDataImage(src: string): boolean {
  return /^data:image\/(png|jpeg|webp|gif);base64,/i.test(src);
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');

export function ToolDetails({ part }: { part: ToolPart }) {
  const t = useTranslate();
  if (isLiveBash(part) && part.live !== undefined) {
    return <TerminalView command={str(part.args.command)} output={part.live} running />;
  }
  const d = part.display;
  if (!d) return part.result ? <pre className="mono-box" data-testid="tool-result">{part.result}</pre> : null;
  return <DisplayView display={d} failed={part.status === 'error'} t={t} />;
}

function DisplayView({ display: d, failed, t }: { display: ToolDisplay; failed: boolean; t: ReturnType<typeof useTranslate> }) {
  switch (d.kind) {
    case 'diff':
      return <DiffView before={d.before} after={d.after} path={d.path} maxRows={400} />;
    case 'terminal':
      return <TerminalView command={d.command} output={d.output} exitCode={d.code} timedOut={d.timedOut} failed={failed} />;
    case 'file':
      return <CodeBlock code={shownFile(d.content)} language={d.language} />;
    case 'tree':
    case 'text':
      return <pre className="mono-box">{d.text}</pre>;
    case 'list':
      return d.items.length === 0 ? (
        <p className="muted tool-empty">{t('Aucun résultat.')}</p>
      ) : (
        <pre className="mono-box">{d.items.join('\n')}</pre>
      );
    case 'matches':
      return d.matches.length === 0 ? (
        <p className="muted tool-empty">{t('Aucune correspondance.')}</p>
      ) : (
        <div className="mono-box matches">
          {d.matches.map((m, i) => (
            <div key={i} className="match-row">
              <span className="match-at">
                {m.path}:{m.line}
              </span>{' '}
              <span>{m.text.trim()}</span>
            </div>
          ))}
        </div>
      );
    case 'search':
      return <SearchResults results={d.results} />;
    case 'page':
      return (
        <div className="page-details">
          <strong>{d.title}</strong>
          <span className="muted">{d.url}</span>
          <p>{d.excerpt}</p>
        </div>
      );
    case 'todos':
      return <TodoItems todos={d.todos} />;
    case 'artifact':
      return <ArtifactChip display={d} />;
    case 'question':
      return (
        <div className="question-details">
          <p>{d.question}</p>
          {d.answer !== undefined && <p className="answer">→ {d.answer}</p>}
        </div>
      );
    case 'plan':
      return <pre className="mono-box">{d.plan}</pre>;
    case 'image':
      return <ImageShot display={d} />;
  }
}

function SearchResults({ results }: { results: { title: string; url: string; snippet: string }[] }) {
  const t = useTranslate();
  const { platform } = useServices();
  if (results.length === 0) return <p className="muted tool-empty">{t('Aucun résultat.')}</p>;
  return (
    <ul className="search-results">
      {results.map((r, i) => (
        <li key={i}>
          <button type="button" className="search-result" title={r.url} onClick={() => safeOpen(platform.openExternal, r.url)}>
            <span className="search-title">{r.title}</span>
            <span className="search-url">{r.url}</span>
            <span className="search-snippet">{r.snippet}</span>
          </button>
        </li>
      ))}
    </ul>
  );
}

export function TodoItems({ todos }: { todos: { id: string; content: string; status: string }[] }) {
  return (
    <ul className="todo-items">
      {todos.map((todo) => (
        <li key={todo.id} className={`todo ${todo.status}`}>
          {todo.status === 'completed' ? (
            <Check size={14} aria-hidden="true" />
          ) : todo.status === 'in_progress' ? (
            <CircleDot size={14} aria-hidden="true" />
          ) : (
            <Circle size={14} aria-hidden="true" />
          )}
          <span>{todo.content}</span>
        </li>
      ))}
    </ul>
  );
}

function ArtifactChip({ display }: { display: Extract<ToolDisplay, { kind: 'artifact' }> }) {
  const t = useTranslate();
  const { layout } = useServices();
  return (
    <button
      type="button"
      className="artifact-chip"
      data-testid="artifact-open"
      onClick={() => layout.getState().openRight({ kind: 'artifact', id: display.artifactId, version: display.version })}
    >
      <Sparkles size={16} aria-hidden="true" />
      <span className="artifact-chip-text">
        <strong>{display.title}</strong>
        <span className="muted">{t('{TYPE} · version {n} · cliquer pour ouvrir', { TYPE: display.type.toUpperCase(), n: display.version })}</span>
      </span>
    </button>
  );
}

function ImageShot({ display }: { display: Extract<ToolDisplay, { kind: 'image' }> }) {
  const t = useTranslate();
  const [big, setBig] = useState(false);
  if (!isDataImage(display.dataUrl)) return null;
  const caption = t('Capture · {width}×{height}', { width: display.width, height: display.height });
  return (
    <figure className="image-shot">
      <button type="button" className="image-shot-button" title={t('Ouvrir en grand')} aria-label={t('Ouvrir en grand')} onClick={() => setBig(true)}>
        <img src={display.dataUrl} alt="" />
      </button>
      <figcaption className="muted">{caption}</figcaption>
      <Dialog open={big} onOpenChange={setBig} title={caption} className="image-dialog">
        <img src={display.dataUrl} alt="" className="image-dialog-img" />
      </Dialog>
    </figure>
  );
}
