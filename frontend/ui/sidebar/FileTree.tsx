// A project's files under its row in the sidebar: open in the side panel, double-click to mention.
import { ChevronDown, ChevronRight, FileCode, FileText, Folder, FolderOpen, RotateCw } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useLayout, useServices } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import type { DirEntry } from '../../platform/types';
import { errorText } from '../../platform/utils';
import { IconButton } from '../kit/IconButton';
import { isCodeFile, listTree, sortEntries, type Listing } from './fileTree';

const INDENT = 12;

export function FileTree({ root }: { root: string }) {
  const t = useTranslate();
  const services = useServices();
  const { platform, layout, chat } = services;
  const [shown, setShown] = useState(false);
  const [open, setOpen] = useState<Set<string>>(() => new Set());
  const [listings, setListings] = useState<Map<string, Listing>>(() => new Map());
  const shownPath = useLayout((s) => (s.right?.kind === 'file' ? s.right.path : null));
  const filesTick = useLayout((s) => s.filesTick);
  const seq = useRef(0);

  const reload = useCallback(
    (folders: ReadonlySet<string>) => {
      const mine = ++seq.current;
      void listTree((path) => platform.fs.listDir(root, path, 1), folders, errorText).then((next) => {
        if (mine === seq.current) setListings(next);
      });
    },
    [platform, root],
  );

  useEffect(() => {
    if (shown) reload(open);
    // Showing the tree lists it with the folders left open, and so does a call of the agent that
    // may have changed files; opening a folder lists that folder.
  }, [shown, reload, filesTick]);

  const toggleFolder = (path: string) => {
    const next = new Set(open);
    if (next.has(path)) next.delete(path);
    else {
      next.add(path);
      if (!listings.has(path)) {
        void platform.fs.listDir(root, path, 1).then(
          (entries) => setListings((m) => new Map(m).set(path, { entries: sortEntries(entries) })),
          () => setListings((m) => new Map(m).set(path, { entries: [] })),
        );
      }
    }
    setOpen(next);
  };

  const mention = (path: string) => {
    const threadId = chat.getState().activeThreadId ?? chat.getState().createThread();
    layout.getState().setView('chat');
    layout.getState().fillComposer(threadId, `@${path} `, { append: true });
  };

  const renderEntries = (path: string, level: number): ReactNode => {
    const listing = listings.get(path);
    if (!listing) return null;
    return listing.entries.map((entry: DirEntry) => {
      const style = { paddingLeft: 8 + level * INDENT };
      if (entry.isDir) {
        const isOpen = open.has(entry.path);
        return (
          <div key={entry.path} role="none">
            <button
              type="button"
              className="file-row"
              style={style}
              aria-expanded={isOpen}
              data-testid="file-tree-folder"
              onClick={() => toggleFolder(entry.path)}
            >
              {isOpen ? <ChevronDown size={12} aria-hidden="true" /> : <ChevronRight size={12} aria-hidden="true" />}
              {isOpen ? <FolderOpen size={14} aria-hidden="true" /> : <Folder size={14} aria-hidden="true" />}
              <span className="file-name">{entry.name}</span>
            </button>
            {isOpen && renderEntries(entry.path, level + 1)}
          </div>
        );
      }
      return (
        <button
          key={entry.path}
          type="button"
          className={`file-row${shownPath === entry.path ? ' active' : ''}`}
          style={{ paddingLeft: 8 + level * INDENT + 16 }}
          title={t('{path} — double-clic pour mentionner', { path: entry.path })}
          data-testid="file-tree-file"
          draggable
          onDragStart={(e) => e.dataTransfer.setData('text/plain', `@${entry.path} `)}
          onClick={() => layout.getState().openRight({ kind: 'file', path: entry.path })}
          onDoubleClick={() => mention(entry.path)}
        >
          {isCodeFile(entry.name) ? <FileCode size={14} aria-hidden="true" /> : <FileText size={14} aria-hidden="true" />}
          <span className="file-name">{entry.name}</span>
        </button>
      );
    });
  };

  // A folder granted in an earlier visit needs the browser's permission again, asked during a click.
  const grantable = root.startsWith('web://') && platform.fs.grantAgain !== undefined;
  const grantAgain = async () => {
    if (await platform.fs.grantAgain!(root).catch(() => false)) reload(open);
  };

  const top = listings.get('.');
  return (
    <div className="file-tree" data-testid="file-tree">
      <div className="file-tree-head">
        <button type="button" className="file-tree-toggle" aria-expanded={shown} onClick={() => setShown((s) => !s)} data-testid="file-tree-toggle">
          {shown ? <ChevronDown size={12} aria-hidden="true" /> : <ChevronRight size={12} aria-hidden="true" />}
          <span>{t('Fichiers')}</span>
        </button>
        {shown && (
          <IconButton label={t('Actualiser')} className="file-tree-refresh" onClick={() => reload(open)} data-testid="file-tree-refresh">
            <RotateCw size={14} />
          </IconButton>
        )}
      </div>
      {shown && (
        <div className="file-tree-body">
          {top?.error ? (
            <>
              <p className="error-text file-tree-error">{top.error}</p>
              {grantable && (
                <button type="button" className="button file-tree-grant" onClick={() => void grantAgain()} data-testid="file-tree-grant">
                  {t('Autoriser l’accès')}
                </button>
              )}
            </>
          ) : (
            renderEntries('.', 0)
          )}
        </div>
      )}
    </div>
  );
}
