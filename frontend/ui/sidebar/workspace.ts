// Workspace operations shared by the sidebar and the palette: they act on the conversation
// store and the layout store only.
import type { ChatStore } from '../../agent/chatStore';
import type { Platform } from '../../platform';
import type { Project } from '../../agent/types';
import { errorText } from '../../platform/utils';
import { DEMO_ROOT } from '../../platform/webfs/demoProject';
import type { LayoutStore } from '../shell/layoutStore';

export interface WorkspaceDeps {
  chat: ChatStore;
  layout: LayoutStore;
  platform: Pick<Platform, 'fs'>;
}

export const PROJECT_COLORS = ['#a99bf5', '#e9c25b', '#6ea8ff', '#ef7655', '#7fd1a8', '#9b9ba3', '#f08fc0'] as const;

export function projectColor(id: string): string {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (Math.imul(h, 31) + id.charCodeAt(i)) >>> 0;
  return PROJECT_COLORS[h % PROJECT_COLORS.length]!;
}

/** The folder's last component, trailing separators removed; "Projet" when there is none. */
export function folderName(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, '');
  const parts = trimmed.split(/[\\/]/);
  return parts[parts.length - 1] || 'Projet';
}

function activeHasMessages(chat: ChatStore): boolean {
  const s = chat.getState();
  const id = s.activeThreadId;
  return id !== null && (s.summaries[id]?.messages ?? 0) > 0;
}

export function newConversationIn(deps: WorkspaceDeps, projectId: string | null): void {
  deps.layout.getState().setView('chat');
  const s = deps.chat.getState();
  if (s.activeThreadId && s.summaries[s.activeThreadId] && !activeHasMessages(deps.chat)) {
    s.moveThread(s.activeThreadId, projectId);
    s.setActiveProject(projectId);
  } else {
    s.createThread({ projectId });
  }
}

export function newConversation(deps: WorkspaceDeps): void {
  deps.layout.getState().setView('chat');
  deps.chat.getState().createThread();
}

export function switchWorkspace(deps: WorkspaceDeps, projectId: string | null): void {
  deps.layout.getState().setView('chat');
  const s = deps.chat.getState();
  if (projectId && s.projects[projectId]?.closed) s.updateProject(projectId, { closed: false });
  const active = s.activeThreadId ? s.summaries[s.activeThreadId] : undefined;
  if (active && active.projectId === projectId) {
    s.setActiveProject(projectId);
    return;
  }
  newConversationIn(deps, projectId);
}

/** Opens a folder as a project (asking for one when no path is given); the toast text, or null when cancelled. */
export async function openFolder(deps: WorkspaceDeps, given?: string): Promise<string | null> {
  let path: string | null;
  try {
    path = given ?? (await deps.platform.fs.pickFolder());
  } catch (error) {
    // The chooser refuses a folder that does not exist: say why nothing opened.
    deps.layout.getState().toast(errorText(error), 'error');
    return null;
  }
  if (!path) return null;
  const s = deps.chat.getState();
  const existing = Object.values(s.projects).find((p) => p.root === path);
  let id: string;
  let text: string;
  if (existing) {
    id = existing.id;
    text = existing.closed ? `Projet rouvert : ${existing.name}` : `Dossier ouvert : ${existing.name}`;
  } else {
    const name = folderName(path);
    const active = s.activeProjectId;
    id = s.createProject(name, path);
    s.setActiveProject(active);
    text = `Dossier ouvert : ${name}`;
  }
  switchWorkspace(deps, id);
  deps.layout.getState().toast(text, 'ok');
  return text;
}

/** The demo project is offered in the browser preview only, while no open project already shows it. */
export function demoOffered(kind: Platform['kind'], projects: Readonly<Record<string, Project>>): boolean {
  return kind === 'web' && !Object.values(projects).some((p) => !p.closed && p.root.startsWith('demo://'));
}

export function openDemoProject(deps: WorkspaceDeps): Promise<string | null> {
  return openFolder(deps, DEMO_ROOT);
}
