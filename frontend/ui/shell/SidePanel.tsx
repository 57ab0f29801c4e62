import { AtSign, FileText, RotateCw, X } from 'lucide-react';
import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { useChat, useLayout, useServices } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import { baseName, errorText, languageForPath } from '../../platform/utils';
import { CodeBlock } from '../chat/displays/CodeBlock';
import { MarkdownView } from '../chat/markdown/MarkdownView';
import { CopyButton } from '../kit/CopyButton';
import { IconButton } from '../kit/IconButton';
import { ArtifactView } from '../chat/artifacts/ArtifactView';
import { RIGHT_MAX, RIGHT_MIN, type RightTarget } from './layoutStore';

const KEY_STEP = 16;

/** Where a resize key puts the width; null for other keys. */
export function widthForKey(key: string, width: number, shift = false): number | null {
  const step = shift ? KEY_STEP * 4 : KEY_STEP;
  // The handle sits on the panel's left edge: moving it left widens the panel.
  if (key === 'ArrowLeft') return width + step;
  if (key === 'ArrowRight') return width - step;
  if (key === 'Home') return RIGHT_MAX;
  if (key === 'End') return RIGHT_MIN;
  return null;
}

function ResizeHandle() {
  const t = useTranslate();
  const { layout } = useServices();
  const width = useLayout((s) => s.rightWidth);
  const [dragging, setDragging] = useState(false);
  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture(e.pointerId);
    setDragging(true);
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    if (dragging) layout.getState().setRightWidth(window.innerWidth - e.clientX);
  };
  const end = () => setDragging(false);
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const next = widthForKey(e.key, width, e.shiftKey);
    if (next === null) return;
    e.preventDefault();
    layout.getState().setRightWidth(next);
  };
  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label={t('Largeur du panneau latéral')}
      aria-valuemin={RIGHT_MIN}
      aria-valuemax={RIGHT_MAX}
      aria-valuenow={width}
      tabIndex={0}
      data-testid="side-panel-handle"
      className={`resize-handle${dragging ? ' dragging' : ''}`}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={end}
      onPointerCancel={end}
      onLostPointerCapture={end}
      onKeyDown={onKeyDown}
    />
  );
}

function FileView({ path }: { path: string }) {
  const t = useTranslate();
  const { platform, layout } = useServices();
  const root = useChat((s) => {
    const thread = s.activeThreadId ? s.summaries[s.activeThreadId] : undefined;
    const projectId = thread?.projectId ?? s.activeProjectId;
    return projectId ? (s.projects[projectId]?.root ?? null) : null;
  });
  const threadId = useChat((s) => s.activeThreadId);
  const markdown = languageForPath(path) === 'markdown';
  const [preview, setPreview] = useState(true);
  const [state, setState] = useState<{ text?: string; error?: string; loading: boolean }>({ loading: true });
  const [tick, setTick] = useState(0);
  const seq = useRef(0);
  useEffect(() => {
    if (!root) return;
    const mine = ++seq.current;
    setState({ loading: true });
    platform.fs.readFile(root, path).then(
      (text) => mine === seq.current && setState({ text, loading: false }),
      (error) => mine === seq.current && setState({ error: errorText(error), loading: false }),
    );
  }, [platform, root, path, tick]);
  return (
    <>
      <div className="panel-head">
        <FileText size={16} aria-hidden="true" />
        <div className="panel-head-text">
          <span className="panel-head-title">{baseName(path)}</span>
          <span className="panel-head-sub">{path}</span>
        </div>
        {markdown && (
          <div className="segmented" role="group" aria-label={t('Affichage')}>
            <button type="button" aria-pressed={preview} onClick={() => setPreview(true)}>
              {t('Aperçu')}
            </button>
            <button type="button" aria-pressed={!preview} onClick={() => setPreview(false)}>
              {t('Source')}
            </button>
          </div>
        )}
        <IconButton
          label={t('Mentionner dans le message')}
          data-testid="file-mention"
          onClick={() => threadId && layout.getState().fillComposer(threadId, `@${path} `, { append: true })}
        >
          <AtSign size={16} />
        </IconButton>
        <IconButton label={t('Recharger')} onClick={() => setTick((n) => n + 1)}>
          <RotateCw size={16} />
        </IconButton>
        {state.text !== undefined && <CopyButton text={() => state.text ?? ''} confirmMs={1200} testId="file-copy" />}
        <IconButton label={t('Fermer')} onClick={() => layout.getState().openRight(null)}>
          <X size={16} />
        </IconButton>
      </div>
      <div className="panel-body">
        {!root ? (
          <p className="muted">{t('Aucun dossier de travail.')}</p>
        ) : state.loading ? (
          <div className="spinner" aria-label={t('Chargement…')} />
        ) : state.error !== undefined ? (
          <p className="error-text">{state.error}</p>
        ) : (
          markdown && preview ? (
            <MarkdownView text={state.text ?? ''} />
          ) : (
            <CodeBlock code={state.text ?? ''} language={languageForPath(path)} />
          )
        )}
      </div>
    </>
  );
}

/** The panel on the right of the chat view: a file of the project, or an artifact. */
export function SidePanel({ target }: { target: RightTarget }) {
  const t = useTranslate();
  const width = useLayout((s) => s.rightWidth);
  return (
    <aside className="side-panel" style={{ width }} aria-label={t('Panneau latéral')} data-testid="side-panel">
      <ResizeHandle />
      <div className="side-panel-inner">
        {target.kind === 'file' ? (
          <FileView path={target.path} />
        ) : (
          <ArtifactSlot id={target.id} version={target.version} />
        )}
      </div>
    </aside>
  );
}

function ArtifactSlot({ id, version }: { id: string; version?: number }) {
  const threadId = useChat((s) => s.activeThreadId);
  return threadId ? <ArtifactView threadId={threadId} artifactId={id} version={version} /> : null;
}
