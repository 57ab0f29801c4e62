import { useVirtualizer } from '@tanstack/react-virtual';
import { ChevronDown, FlaskConical, FolderPlus, PanelLeftClose, Route, Search, Settings, SquarePen } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useStore } from 'zustand';
import { useShallow } from 'zustand/react/shallow';
import { useChat, useLayout, useServices, useSettingsValue } from '../../app/ServicesProvider';
import { usePlural, useTranslate } from '../../i18n/useTranslate';
import { isProviderEnabled, selectEffectiveProviders } from '../../models/providers';
import { requestOutcomes } from '../../models/routerOutcomes';
import { modifierLabel } from '../../platform/utils';
import { Dialog, DialogClose } from '../kit/Dialog';
import { IconButton } from '../kit/IconButton';
import { Menu, type MenuEntry } from '../kit/Menu';
import { MascotFigure, useActiveRunState } from '../shell/MascotFigure';
import { shownTitle } from '../threadTitle';
import { FileTree } from './FileTree';
import { UpdateCard } from '../update/UpdateCard';
import { ProjectRow } from './ProjectRow';
import { sidebarRows, type SidebarRow } from './sidebarRows';
import { ThreadRow } from './ThreadRow';
import { demoOffered, newConversation, openDemoProject, openFolder, switchWorkspace } from './workspace';

const ROW_HEIGHT = 34;
const SECTION_HEIGHT = 36;

function rowHeight(row: SidebarRow): number {
  if (row.kind === 'section') return SECTION_HEIGHT;
  if (row.kind === 'empty' && row.section === 'projects') return 64;
  if (row.kind === 'files') return 30;
  return ROW_HEIGHT;
}

function isFocusable(row: SidebarRow): boolean {
  return row.kind === 'project' || row.kind === 'thread';
}

/** Providers the router can use: an enabled key, or custom without authentication. */
function useActiveProviders(): number {
  return useSettingsValue(
    useShallow((s) => {
      const providers = selectEffectiveProviders(s);
      return providers.filter((p) => isProviderEnabled(s, p.id) && ((p.custom && p.quirks.noAuth) || s.keys.some((k) => k.providerId === p.id && !k.disabled))).length;
    }),
  );
}

function isToday(ts: number, now: number): boolean {
  return new Date(ts).toISOString().slice(0, 10) === new Date(now).toISOString().slice(0, 10);
}

export function Sidebar() {
  const t = useTranslate();
  const plural = usePlural();
  const mascotState = useActiveRunState();
  const services = useServices();
  const { chat, layout, platform } = services;
  const projects = useChat((s) => s.projects);
  const summaries = useChat((s) => s.summaries);
  const activeThreadId = useChat((s) => s.activeThreadId);
  const activeProjectId = useChat((s) => s.activeProjectId);
  const userName = useSettingsValue((s) => s.userName);
  const view = useLayout((s) => s.view);
  const activeProviders = useActiveProviders();
  const events = useStore(services.routerLog, (s) => s.events);
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set(activeProjectId ? [activeProjectId] : []));
  const [focusKey, setFocusKey] = useState<string | null>(null);
  const [editingKey, setEditingKey] = useState<string | null>(null);
  const [pendingDelete, setPendingDelete] = useState<string | null>(null);
  const scrollRef = useRef<HTMLDivElement>(null);

  // A project opens by itself when it becomes the active one.
  useEffect(() => {
    if (activeProjectId) setExpanded((e) => (e.has(activeProjectId) ? e : new Set(e).add(activeProjectId)));
  }, [activeProjectId]);

  const demo = demoOffered(platform.kind, projects);
  const rows = useMemo(() => sidebarRows(projects, summaries, expanded, { demo }), [projects, summaries, expanded, demo]);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: (i) => rowHeight(rows[i]!),
    overscan: 8,
    // Until the list is measured (and where nothing measures, as in tests).
    initialRect: { width: 276, height: 600 },
    getItemKey: (i) => rows[i]!.key,
  });

  const activeKey = activeThreadId ? `t:${activeThreadId}` : null;
  const firstFocusable = rows.find(isFocusable)?.key ?? null;
  const tabKey = focusKey && rows.some((r) => r.key === focusKey) ? focusKey : activeKey && rows.some((r) => r.key === activeKey) ? activeKey : firstFocusable;

  const moveFocus = (key: string) => {
    const index = rows.findIndex((r) => r.key === key);
    if (index < 0) return;
    setFocusKey(key);
    virtualizer.scrollToIndex(index);
    requestAnimationFrame(() => scrollRef.current?.querySelector<HTMLElement>(`[data-key="${CSS.escape(key)}"] [role="treeitem"]`)?.focus());
  };

  const onTreeKey = (e: KeyboardEvent) => {
    if (editingKey) return;
    const focusable = rows.filter(isFocusable);
    const at = focusable.findIndex((r) => r.key === tabKey);
    let next: SidebarRow | undefined;
    if (e.key === 'ArrowDown') next = focusable[Math.min(focusable.length - 1, at + 1)];
    else if (e.key === 'ArrowUp') next = focusable[Math.max(0, at - 1)];
    else if (e.key === 'Home') next = focusable[0];
    else if (e.key === 'End') next = focusable[focusable.length - 1];
    else return;
    e.preventDefault();
    if (next) moveFocus(next.key);
  };

  const toggleProject = (id: string) =>
    setExpanded((e) => {
      const copy = new Set(e);
      if (copy.has(id)) copy.delete(id);
      else copy.add(id);
      return copy;
    });

  const openProjects = Object.values(projects).filter((p) => !p.closed).sort((a, b) => a.name.localeCompare(b.name, 'fr'));
  const activeProject = activeProjectId ? projects[activeProjectId] : undefined;
  const switcherEntries: MenuEntry[] = [
    { label: t('Sans projet'), current: !activeProjectId, onSelect: () => switchWorkspace(services, null) },
    ...openProjects.map((p) => ({
      label: p.name,
      hint: p.root.replace(/^(demo|web):\/\//, ''),
      current: p.id === activeProjectId,
      onSelect: () => switchWorkspace(services, p.id),
    })),
    'separator',
    { label: t('Ouvrir un dossier…'), onSelect: () => void openFolder(services) },
    ...(demo ? [{ label: t('Projet de démo'), onSelect: () => void openDemoProject(services) }] : []),
  ];
  const subtitle = activeProject
    ? t('Projet actif')
    : `${userName ? `${userName} · ` : ''}${plural(openProjects.length, '{n} projet', '{n} projets')}`;

  const now = Date.now();
  // Requests, not attempts: a fallback counts only when its request then got an answer.
  const today = requestOutcomes(events).filter((o) => o.ok && isToday(o.ts, now));
  const successes = today.length;
  const absorbed = today.reduce((n, o) => n + o.absorbed, 0);
  const deleting = pendingDelete ? summaries[pendingDelete] : undefined;

  const renderRow = (row: SidebarRow) => {
    switch (row.kind) {
      case 'section':
        return (
          <div className="section-title" role="presentation">
            <span>{row.section === 'projects' ? t('Projets') : t('Conversations')}</span>
            {row.section === 'projects' && (
              <IconButton label={t('Ouvrir un dossier')} onClick={() => void openFolder(services)} data-testid="open-folder">
                <FolderPlus size={16} />
              </IconButton>
            )}
          </div>
        );
      case 'empty':
        if (row.section === 'projects') {
          return (
            <button type="button" className="empty-projects" onClick={() => void openFolder(services)}>
              {t('Ouvrez un dossier pour que l’agent puisse lire, modifier et exécuter du code.')}
            </button>
          );
        }
        return <div className={`empty-row${row.section === 'project' ? ' nested' : ''}`}>{row.section === 'project' ? t('Aucune conversation') : t('Aucune conversation.')}</div>;
      case 'demo':
        return (
          <button type="button" className="nav-item demo-row" onClick={() => void openDemoProject(services)} data-testid="try-demo">
            <FlaskConical size={16} aria-hidden="true" />
            <span>{t('Essayer le projet de démo')}</span>
          </button>
        );
      case 'project':
        return (
          <ProjectRow
            project={row.project}
            count={row.count}
            expanded={row.expanded}
            focused={tabKey === row.key}
            editing={editingKey === row.key}
            onToggle={() => toggleProject(row.project.id)}
            onEdit={(on) => {
              setEditingKey(on ? row.key : null);
              if (!on) moveFocus(row.key);
            }}
            onFocusRow={() => setFocusKey(row.key)}
          />
        );
      case 'files':
        return <FileTree root={row.project.root} />;
      case 'thread':
        return (
          <ThreadRow
            thread={row.thread}
            nested={row.nested}
            active={row.thread.id === activeThreadId}
            focused={tabKey === row.key}
            editing={editingKey === row.key}
            onEdit={(on) => {
              setEditingKey(on ? row.key : null);
              if (!on) moveFocus(row.key);
            }}
            onDelete={() => setPendingDelete(row.thread.id)}
            onFocusRow={() => setFocusKey(row.key)}
          />
        );
    }
  };

  return (
    <nav className="sidebar" aria-label={t('Barre latérale')} data-testid="sidebar">
      <div className="sidebar-top drag-region" onMouseDown={(e) => {
        if (e.button === 0 && e.target === e.currentTarget) void platform.window.startDragging();
      }}>
        <Menu
          title={t('Espace de travail')}
          entries={switcherEntries}
          trigger={
            <button type="button" className="switcher" data-testid="workspace-switcher" aria-label={t('Espace de travail')}>
              <MascotFigure size={34} state={mascotState} />
              <span className="switcher-text">
                <span className="switcher-name">{activeProject?.name ?? 'Skerrow'}</span>
                <span className="switcher-sub">{subtitle}</span>
              </span>
              <ChevronDown size={14} className="switcher-chevron" />
            </button>
          }
        />
        <IconButton label={t('Masquer la barre latérale')} shortcut={`${modifierLabel} B`} onClick={() => layout.getState().toggleSidebar()} data-testid="hide-sidebar">
          <PanelLeftClose size={16} />
        </IconButton>
      </div>
      <button type="button" className="search-field" onClick={() => layout.getState().setPalette(true)} data-testid="sidebar-search">
        <Search size={16} aria-hidden="true" />
        <span>{t('Rechercher')}</span>
        <kbd>{modifierLabel === '⌘' ? '⌘K' : 'Ctrl K'}</kbd>
      </button>
      <div className="sidebar-nav">
        <button type="button" className="nav-item" onClick={() => newConversation(services)} data-testid="new-conversation">
          <SquarePen size={16} aria-hidden="true" />
          <span>{t('Nouvelle conversation')}</span>
          <kbd>{`${modifierLabel} N`}</kbd>
        </button>
        <button
          type="button"
          className={`nav-item${view === 'router' ? ' active' : ''}`}
          aria-current={view === 'router' ? 'page' : undefined}
          onClick={() => layout.getState().setView('router')}
        >
          <Route size={16} aria-hidden="true" />
          <span>{t('Routeur d’API')}</span>
          {activeProviders > 0 && <span className="badge">{activeProviders}</span>}
        </button>
      </div>
      <div className="sidebar-scroll" ref={scrollRef}>
        <div role="tree" aria-label={t('Projets et conversations')} className="tree" style={{ height: virtualizer.getTotalSize() }} onKeyDown={onTreeKey}>
          {virtualizer.getVirtualItems().map((item) => {
            const row = rows[item.index]!;
            return (
              <div
                key={item.key}
                data-key={row.key}
                data-index={item.index}
                // The file tree grows as folders open: its slot is measured, the others are fixed.
                ref={row.kind === 'files' ? virtualizer.measureElement : undefined}
                className="tree-slot"
                style={{ transform: `translateY(${item.start}px)`, height: row.kind === 'files' ? undefined : item.size }}
              >
                {renderRow(row)}
              </div>
            );
          })}
        </div>
      </div>
      <div className="sidebar-bottom">
        <UpdateCard />
        <button type="button" className="nav-item" onClick={() => layout.getState().openSettings()} data-testid="open-settings">
          <Settings size={16} aria-hidden="true" />
          <span>{t('Paramètres')}</span>
        </button>
        <button type="button" className="router-card" onClick={() => layout.getState().setView('router')}>
          <span className="router-card-title">{t('Routeur')}</span>
          <span>{plural(activeProviders, '{n} fournisseur actif', '{n} fournisseurs actifs')}</span>
          <span>{plural(successes, '{n} requête aujourd’hui', '{n} requêtes aujourd’hui')}</span>
          <span>{absorbed === 0 ? t('Aucune bascule') : plural(absorbed, '{n} bascule absorbée', '{n} bascules absorbées')}</span>
        </button>
      </div>
      <Dialog
        open={deleting !== undefined}
        onOpenChange={(open) => !open && setPendingDelete(null)}
        title={t('Supprimer la conversation ?')}
        description={t('« {title} » sera supprimée définitivement.', { title: deleting ? shownTitle(deleting.title, t) : '' })}
        testId="confirm-delete"
        className="confirm"
      >
        <div className="dialog-actions">
          <DialogClose asChild>
            <button type="button" className="button">{t('Annuler')}</button>
          </DialogClose>
          <button
            type="button"
            className="button danger"
            data-testid="confirm-delete-button"
            onClick={() => {
              if (pendingDelete) chat.getState().deleteThread(pendingDelete);
              setPendingDelete(null);
            }}
          >
            {t('Supprimer')}
          </button>
        </div>
      </Dialog>
    </nav>
  );
}
