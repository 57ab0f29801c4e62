// The conversation store: Projects and Threads (trees of MessageNodes), changed only through the
// operations below, each one immutable update. Persisted as one envelope in the IndexedDB
// key-value store; the text is produced only when the debounced write happens, so a stream of
// small changes to a large store costs one serialisation per write, not one per change.
import { create, type StoreApi, type UseBoundStore } from 'zustand';
import { errorText, isRecord, makeId } from '../platform/utils';
import { chatBackend, type DebouncedBackend } from '../stores/keyval';
import { keepAside, readEnvelope, type Sanitized } from '../stores/persist';
import { defaultAgentSettings, type AgentSettings } from '../stores/settingsTypes';
import { STORAGE_KEYS } from '../stores/storageKeys';
import { activeLeafId, parentKey } from './tree';
import {
  NEW_THREAD_TITLE,
  ROOT,
  type Artifact,
  type ArtifactType,
  type AssistantNode,
  type AssistantPatch,
  type Attachment,
  type Compaction,
  type MessageNode,
  type Part,
  type PartPatch,
  type Project,
  type Thread,
  type ThreadSettings,
  type Todo,
  type UserNode,
} from './types';

export const CHAT_VERSION = 0;

export interface PersistedChat {
  threads: Record<string, Thread>;
  projects: Record<string, Project>;
  activeThreadId: string | null;
  activeProjectId: string | null;
  openTabs: string[];
}

export interface UserMessage {
  text: string;
  attachments: Attachment[];
  command?: string;
  hidden?: boolean;
  display?: string;
}

export interface SyncBatch {
  threads?: Thread[];
  projects?: Project[];
  deleteThreads?: string[];
  deleteProjects?: string[];
}

export interface ArtifactMeta {
  id: string;
  title: string;
  type: ArtifactType;
  language?: string;
}

export interface ChatActions {
  createThread(options?: { projectId?: string | null; settings?: Partial<ThreadSettings> }): string;
  deleteThread(id: string): void;
  renameThread(id: string, title: string): void;
  toggleStar(id: string): void;
  setActiveThread(id: string | null): void;
  closeTab(id: string): void;
  moveThread(id: string, projectId: string | null): void;
  setThreadSettings(id: string, patch: Partial<ThreadSettings>): void;

  appendUser(threadId: string, message: UserMessage, parentId?: string | null): string;
  editUser(threadId: string, nodeId: string, text: string, attachments?: Attachment[]): string;
  startAssistant(threadId: string, parentId: string): string;
  patchAssistant(threadId: string, nodeId: string, patch: AssistantPatch): void;
  addPart(threadId: string, nodeId: string, part: Part): void;
  patchPart(threadId: string, nodeId: string, partId: string, patch: PartPatch): void;
  appendPartText(threadId: string, nodeId: string, partId: string, text: string): void;
  removePart(threadId: string, nodeId: string, partId: string): void;
  selectSibling(threadId: string, nodeId: string, delta: number): void;

  setTodos(threadId: string, todos: Todo[]): void;
  upsertArtifact(threadId: string, meta: ArtifactMeta, content: string, messageId: string): number;
  setCompaction(threadId: string, compaction: Compaction): void;
  addAllowRule(threadId: string, key: string): void;
  setLastPromptTokens(threadId: string, n: number): void;

  createProject(name: string, root: string): string;
  updateProject(id: string, patch: Partial<Pick<Project, 'name' | 'instructions' | 'closed'>>): void;
  deleteProject(id: string): void;
  closeProject(id: string): void;
  setActiveProject(id: string | null): void;
  applySynced(batch: SyncBatch): void;

  /** Reads the stored state (once); resolves when `hydrated` is true. */
  hydrate(): Promise<void>;
  /** Writes a pending change now. */
  flush(): Promise<void>;
}

export interface ChatState extends PersistedChat, ChatActions {
  hydrated: boolean;
  /** Why the stored conversations could not be read; nothing is written over them then. */
  loadError: string | null;
}

export type ChatStore = UseBoundStore<StoreApi<ChatState>>;

export interface ChatDeps {
  agentDefaults?: () => AgentSettings;
  /** null: nothing is persisted (tests, benchmarks of the operations alone). */
  backend?: DebouncedBackend | null;
  name?: string;
  now?: () => number;
}

export function emptyChat(): PersistedChat {
  return { threads: {}, projects: {}, activeThreadId: null, activeProjectId: null, openTabs: [] };
}

export function defaultThreadSettings(agent: AgentSettings): ThreadSettings {
  return {
    pinned: null,
    task: 'auto',
    thinking: agent.thinkingDefault,
    webSearch: agent.webSearchDefault,
    style: agent.style,
    mode: agent.permissionMode,
  };
}

const UNFINISHED_TOOL = new Set(['streaming', 'pending', 'awaiting', 'running']);

/** A run cut off by the last exit: its node reads `stopped`, its unfinished calls `error`. */
export function repairThread(thread: Thread): Thread {
  let nodes: Record<string, MessageNode> | null = null;
  for (const node of Object.values(thread.nodes)) {
    if (node.role !== 'assistant') continue;
    const brokenParts = node.parts.some((p) => p.type === 'tool' && UNFINISHED_TOOL.has(p.status));
    if (node.status !== 'streaming' && !brokenParts) continue;
    nodes ??= { ...thread.nodes };
    nodes[node.id] = {
      ...node,
      status: node.status === 'streaming' ? 'stopped' : node.status,
      parts: brokenParts
        ? node.parts.map((p) => (p.type === 'tool' && UNFINISHED_TOOL.has(p.status) ? { ...p, status: 'error' as const } : p))
        : node.parts,
    };
  }
  return nodes ? { ...thread, nodes } : thread;
}

function isUsableNode(n: unknown): n is MessageNode {
  if (!isRecord(n) || typeof n.id !== 'string') return false;
  if (n.role === 'user') return typeof n.text === 'string' && Array.isArray(n.attachments);
  return n.role === 'assistant' && Array.isArray(n.parts) && n.parts.every((p) => isRecord(p) && typeof p.type === 'string');
}

/** Keeps the Threads and Projects whose shape is usable; fills fields added later. */
export function sanitizeChat(raw: Record<string, unknown>, agent: AgentSettings): Sanitized<PersistedChat> {
  const problems: string[] = [];
  const state = emptyChat();
  if (isRecord(raw.threads)) {
    for (const [id, t] of Object.entries(raw.threads)) {
      if (!isRecord(t) || typeof t.id !== 'string' || !isRecord(t.nodes) || !isRecord(t.children)) {
        problems.push(`conversation ${id} illisible`);
        continue;
      }
      const thread = t as unknown as Thread;
      const nodes: Record<string, MessageNode> = {};
      for (const [nodeId, n] of Object.entries(t.nodes)) {
        if (isUsableNode(n)) nodes[nodeId] = n;
        else problems.push(`message ${nodeId} illisible`);
      }
      state.threads[id] = {
        ...thread,
        nodes,
        title: typeof thread.title === 'string' ? thread.title : NEW_THREAD_TITLE,
        projectId: typeof thread.projectId === 'string' ? thread.projectId : null,
        active: isRecord(t.active) ? thread.active : {},
        todos: Array.isArray(t.todos) ? thread.todos : [],
        artifacts: isRecord(t.artifacts) ? thread.artifacts : {},
        allow: Array.isArray(t.allow) ? thread.allow.filter((k) => typeof k === 'string') : [],
        settings: { ...defaultThreadSettings(agent), ...(isRecord(t.settings) ? thread.settings : {}) },
      };
    }
  } else if (raw.threads !== undefined) problems.push('conversations illisibles');
  if (isRecord(raw.projects)) {
    for (const [id, p] of Object.entries(raw.projects)) {
      if (!isRecord(p) || typeof p.id !== 'string' || typeof p.root !== 'string') {
        problems.push(`projet ${id} illisible`);
        continue;
      }
      const project = p as unknown as Project;
      state.projects[id] = { ...project, instructions: typeof project.instructions === 'string' ? project.instructions : '' };
    }
  }
  state.activeThreadId = typeof raw.activeThreadId === 'string' && state.threads[raw.activeThreadId] ? raw.activeThreadId : null;
  state.activeProjectId = typeof raw.activeProjectId === 'string' ? raw.activeProjectId : null;
  state.openTabs = Array.isArray(raw.openTabs) ? raw.openTabs.filter((id): id is string => typeof id === 'string' && id in state.threads) : [];
  return { state, problems };
}

function persistedOf(s: PersistedChat): PersistedChat {
  return {
    threads: s.threads,
    projects: s.projects,
    activeThreadId: s.activeThreadId,
    activeProjectId: s.activeProjectId,
    openTabs: s.openTabs,
  };
}

// Threads are immutable records shared between states, so the text of a Thread that did not
// change is reused: a write after one change serialises that Thread only.
const threadText = new WeakMap<Thread, string>();

function textOfThread(thread: Thread): string {
  let text = threadText.get(thread);
  if (text === undefined) {
    text = JSON.stringify(thread);
    threadText.set(thread, text);
  }
  return text;
}

/** The JSON text stored under the chat key (the same text as JSON.stringify of the envelope). */
export function chatEnvelopeText(s: PersistedChat): string {
  const threads = Object.entries(s.threads).map(([id, t]) => `${JSON.stringify(id)}:${textOfThread(t)}`);
  const rest = JSON.stringify({
    projects: s.projects,
    activeThreadId: s.activeThreadId,
    activeProjectId: s.activeProjectId,
    openTabs: s.openTabs,
  });
  return `{"state":{"threads":{${threads.join(',')}},${rest.slice(1)},"version":${CHAT_VERSION}}`;
}

export function createChatStore(deps: ChatDeps = {}): ChatStore {
  const agentDefaults = deps.agentDefaults ?? defaultAgentSettings;
  const backend = deps.backend === undefined ? chatBackend() : deps.backend;
  const name = deps.name ?? STORAGE_KEYS.chat;
  const now = deps.now ?? Date.now;
  let hydration: Promise<void> | null = null;

  const store = create<ChatState>()((set, get) => {
    /** Applies fn to one Thread; unknown ids change nothing. */
    const onThread = (id: string, fn: (t: Thread) => Thread) =>
      set((s) => {
        const thread = s.threads[id];
        if (!thread) return s;
        const next = fn(thread);
        return next === thread ? s : { threads: { ...s.threads, [id]: next } };
      });

    const onAssistant = (threadId: string, nodeId: string, fn: (n: AssistantNode) => AssistantNode) =>
      onThread(threadId, (t) => {
        const node = t.nodes[nodeId];
        if (!node || node.role !== 'assistant') return t;
        const next = fn(node);
        return next === node ? t : { ...t, nodes: { ...t.nodes, [nodeId]: next } };
      });

    const onPart = (threadId: string, nodeId: string, partId: string, fn: (p: Part) => Part) =>
      onAssistant(threadId, nodeId, (n) => {
        const at = n.parts.findIndex((p) => p.id === partId);
        if (at < 0) return n;
        const next = fn(n.parts[at]!);
        if (next === n.parts[at]) return n;
        const parts = n.parts.slice();
        parts[at] = next;
        return { ...n, parts };
      });

    /** Adds a node as the last and active child of its parent. */
    const addNode = (t: Thread, node: MessageNode): Thread => {
      const key = parentKey(node.parentId);
      return {
        ...t,
        nodes: { ...t.nodes, [node.id]: node },
        children: { ...t.children, [key]: [...(t.children[key] ?? []), node.id] },
        active: { ...t.active, [key]: node.id },
        updatedAt: now(),
      };
    };

    const activate = (s: PersistedChat, id: string | null): Partial<PersistedChat> => {
      if (id === null) return { activeThreadId: null };
      const thread = s.threads[id];
      return {
        activeThreadId: id,
        activeProjectId: thread ? thread.projectId : s.activeProjectId,
        openTabs: s.openTabs.includes(id) ? s.openTabs : [...s.openTabs, id],
      };
    };

    const newThread = (projectId: string | null, settings: Partial<ThreadSettings> = {}): Thread => {
      const at = now();
      return {
        id: makeId('t_'),
        title: NEW_THREAD_TITLE,
        projectId,
        createdAt: at,
        updatedAt: at,
        nodes: {},
        children: {},
        active: {},
        todos: [],
        artifacts: {},
        settings: { ...defaultThreadSettings(agentDefaults()), ...settings },
        allow: [],
      };
    };

    return {
      ...emptyChat(),
      hydrated: false,
      loadError: null,

      createThread: (options = {}) => {
        const s = get();
        const projectId = options.projectId !== undefined ? options.projectId : s.activeProjectId;
        const thread = newThread(projectId, options.settings);
        set((st) => ({
          threads: { ...st.threads, [thread.id]: thread },
          activeThreadId: thread.id,
          activeProjectId: projectId,
          openTabs: [...st.openTabs.filter((x) => x !== thread.id), thread.id],
        }));
        return thread.id;
      },

      deleteThread: (id) =>
        set((s) => {
          if (!s.threads[id]) return s;
          const threads = { ...s.threads };
          delete threads[id];
          const openTabs = s.openTabs.filter((x) => x !== id);
          if (s.activeThreadId !== id) return { threads, openTabs };
          const next = openTabs.length > 0 ? openTabs[openTabs.length - 1]! : null;
          return { threads, openTabs, ...activate({ ...s, threads, openTabs }, next) };
        }),

      renameThread: (id, title) => {
        const trimmed = title.trim();
        if (!trimmed) return;
        onThread(id, (t) => (t.title === trimmed ? t : { ...t, title: trimmed }));
      },

      toggleStar: (id) => onThread(id, (t) => ({ ...t, starred: !t.starred })),

      setActiveThread: (id) => set((s) => (id !== null && !s.threads[id] ? s : activate(s, id))),

      closeTab: (id) =>
        set((s) => {
          const at = s.openTabs.indexOf(id);
          if (at < 0) return s;
          const openTabs = s.openTabs.filter((x) => x !== id);
          if (s.activeThreadId !== id) return { openTabs };
          const next = openTabs.length === 0 ? null : openTabs[Math.max(0, at - 1)]!;
          return { openTabs, ...activate({ ...s, openTabs }, next) };
        }),

      moveThread: (id, projectId) =>
        set((s) => {
          const thread = s.threads[id];
          if (!thread) return s;
          const threads = { ...s.threads, [id]: { ...thread, projectId } };
          return s.activeThreadId === id ? { threads, activeProjectId: projectId } : { threads };
        }),

      setThreadSettings: (id, patch) => onThread(id, (t) => ({ ...t, settings: { ...t.settings, ...patch } })),

      appendUser: (threadId, message, parentId) => {
        const thread = get().threads[threadId];
        const id = makeId('u_');
        if (!thread) return id;
        const node: UserNode = {
          id,
          parentId: parentId !== undefined ? parentId : activeLeafId(thread),
          role: 'user',
          text: message.text,
          attachments: message.attachments,
          createdAt: now(),
        };
        if (message.command !== undefined) node.command = message.command;
        if (message.hidden !== undefined) node.hidden = message.hidden;
        if (message.display !== undefined) node.display = message.display;
        onThread(threadId, (t) => addNode(t, node));
        return id;
      },

      editUser: (threadId, nodeId, text, attachments) => {
        const old = get().threads[threadId]?.nodes[nodeId];
        if (!old || old.role !== 'user') return nodeId;
        const node: UserNode = {
          id: makeId('u_'),
          parentId: old.parentId,
          role: 'user',
          text,
          attachments: attachments ?? old.attachments,
          createdAt: now(),
        };
        onThread(threadId, (t) => addNode(t, node));
        return node.id;
      },

      startAssistant: (threadId, parentId) => {
        const id = makeId('a_');
        const node: AssistantNode = { id, parentId, role: 'assistant', parts: [], status: 'streaming', createdAt: now() };
        onThread(threadId, (t) => addNode(t, node));
        return id;
      },

      patchAssistant: (threadId, nodeId, patch) => onAssistant(threadId, nodeId, (n) => ({ ...n, ...patch })),

      addPart: (threadId, nodeId, part) => onAssistant(threadId, nodeId, (n) => ({ ...n, parts: [...n.parts, part] })),

      patchPart: (threadId, nodeId, partId, patch) => onPart(threadId, nodeId, partId, (p) => ({ ...p, ...patch }) as Part),

      appendPartText: (threadId, nodeId, partId, text) =>
        onPart(threadId, nodeId, partId, (p) => {
          if (p.type === 'text' || p.type === 'thinking') return { ...p, text: p.text + text };
          if (p.type === 'tool') return { ...p, live: (p.live ?? '') + text };
          return p;
        }),

      removePart: (threadId, nodeId, partId) =>
        onAssistant(threadId, nodeId, (n) => {
          const parts = n.parts.filter((p) => p.id !== partId);
          return parts.length === n.parts.length ? n : { ...n, parts };
        }),

      selectSibling: (threadId, nodeId, delta) =>
        onThread(threadId, (t) => {
          const node = t.nodes[nodeId];
          if (!node) return t;
          const key = parentKey(node.parentId);
          const kids = t.children[key] ?? [];
          const at = kids.indexOf(nodeId);
          const target = kids[at + delta];
          if (at < 0 || target === undefined) return t;
          return { ...t, active: { ...t.active, [key]: target } };
        }),

      setTodos: (threadId, todos) => onThread(threadId, (t) => ({ ...t, todos })),

      upsertArtifact: (threadId, meta, content, messageId) => {
        const thread = get().threads[threadId];
        if (!thread) return 1;
        const old = thread.artifacts[meta.id];
        const version = { content, createdAt: now(), messageId };
        const artifact: Artifact = old
          ? { ...old, ...meta, versions: [...old.versions, version] }
          : { ...meta, versions: [version] };
        onThread(threadId, (t) => ({ ...t, artifacts: { ...t.artifacts, [meta.id]: artifact } }));
        return artifact.versions.length;
      },

      setCompaction: (threadId, compaction) => onThread(threadId, (t) => ({ ...t, compaction })),

      addAllowRule: (threadId, key) => onThread(threadId, (t) => (t.allow.includes(key) ? t : { ...t, allow: [...t.allow, key] })),

      setLastPromptTokens: (threadId, n) => onThread(threadId, (t) => (t.lastPromptTokens === n ? t : { ...t, lastPromptTokens: n })),

      createProject: (name, root) => {
        const project: Project = { id: makeId('p_'), name, root, instructions: '', createdAt: now() };
        set((s) => ({ projects: { ...s.projects, [project.id]: project }, activeProjectId: project.id }));
        return project.id;
      },

      updateProject: (id, patch) =>
        set((s) => {
          const project = s.projects[id];
          return project ? { projects: { ...s.projects, [id]: { ...project, ...patch } } } : s;
        }),

      deleteProject: (id) =>
        set((s) => {
          if (!s.projects[id]) return s;
          const projects = { ...s.projects };
          delete projects[id];
          let threads = s.threads;
          for (const t of Object.values(s.threads)) {
            if (t.projectId !== id) continue;
            if (threads === s.threads) threads = { ...s.threads };
            threads[t.id] = { ...t, projectId: null };
          }
          return { projects, threads, activeProjectId: s.activeProjectId === id ? null : s.activeProjectId };
        }),

      closeProject: (id) =>
        set((s) => {
          const project = s.projects[id];
          if (!project) return s;
          const projects = { ...s.projects, [id]: { ...project, closed: true } };
          const active = s.activeThreadId ? s.threads[s.activeThreadId] : undefined;
          if (!active || active.projectId !== id) {
            return { projects, activeProjectId: s.activeProjectId === id ? null : s.activeProjectId };
          }
          let best: Thread | null = null;
          for (const t of Object.values(s.threads)) {
            const open = t.projectId === null || (projects[t.projectId] !== undefined && !projects[t.projectId]!.closed);
            if (open && (!best || t.updatedAt > best.updatedAt)) best = t;
          }
          if (best) return { projects, ...activate({ ...s, projects }, best.id) };
          const fresh = newThread(null);
          return {
            projects,
            threads: { ...s.threads, [fresh.id]: fresh },
            activeThreadId: fresh.id,
            activeProjectId: null,
          };
        }),

      setActiveProject: (id) => set({ activeProjectId: id }),

      applySynced: (batch) =>
        set((s) => {
          const threads = { ...s.threads };
          const projects = { ...s.projects };
          for (const t of batch.threads ?? []) threads[t.id] = t;
          for (const p of batch.projects ?? []) projects[p.id] = p;
          for (const id of batch.deleteThreads ?? []) delete threads[id];
          for (const id of batch.deleteProjects ?? []) delete projects[id];
          const openTabs = s.openTabs.filter((id) => id in threads);
          if (s.activeThreadId !== null && s.activeThreadId in threads) return { threads, projects, openTabs };
          const next = openTabs.length > 0 ? openTabs[openTabs.length - 1]! : null;
          return { threads, projects, openTabs, ...activate({ ...s, threads, openTabs }, next) };
        }),

      hydrate: () => {
        hydration ??= load();
        return hydration;
      },

      flush: async () => {
        await backend?.flush();
      },
    };
  });

  // Nothing is written before the stored state is known, nor when it could not be read.
  let writable = false;
  const requestWrite = () => {
    if (!backend || !writable) return;
    const snapshot = persistedOf(store.getState());
    backend.setLazy(name, () => chatEnvelopeText(snapshot));
  };

  async function load(): Promise<void> {
    try {
      await loadStored();
    } catch (error) {
      // Never leave the app waiting: show it loaded, write nothing over what is stored.
      const message = errorText(error);
      console.error(`Lecture impossible de « ${name} » : ${message}`);
      writable = false;
      store.setState({ hydrated: true, loadError: message });
    }
  }

  async function loadStored(): Promise<void> {
    if (!backend) {
      store.setState({ hydrated: true });
      return;
    }
    let raw: string | null;
    try {
      raw = await backend.getItem(name);
    } catch (error) {
      const message = errorText(error);
      console.error(`Lecture impossible de « ${name} » : ${message}`);
      store.setState({ hydrated: true, loadError: message });
      return;
    }
    let stored: PersistedChat | null = null;
    if (raw !== null) {
      const read = readEnvelope<PersistedChat>(raw, {
        version: CHAT_VERSION,
        sanitize: (state) => sanitizeChat(state, agentDefaults()),
      });
      const problem = read.ok ? read.problems.join(' ; ') : read.problem;
      if (problem) {
        try {
          const where = await keepAside(backend, name, raw);
          console.error(`Valeur enregistrée « ${name} » ignorée en partie (${problem}) ; conservée sous « ${where} ».`);
        } catch (error) {
          // Keeping the old text failed: do not overwrite it either.
          store.setState({ hydrated: true, loadError: errorText(error) });
          return;
        }
      }
      if (read.ok) stored = read.envelope.state;
    }
    let changed = false;
    if (stored) {
      const threads: Record<string, Thread> = {};
      for (const [id, t] of Object.entries(stored.threads)) {
        const repaired = repairThread(t);
        if (repaired !== t) changed = true;
        threads[id] = repaired;
      }
      const current = store.getState();
      // Anything made before the stored state arrived is kept beside it.
      store.setState({
        threads: { ...threads, ...current.threads },
        projects: { ...stored.projects, ...current.projects },
        activeThreadId: current.activeThreadId ?? stored.activeThreadId,
        activeProjectId: current.activeThreadId ? current.activeProjectId : stored.activeProjectId,
        openTabs: [...stored.openTabs, ...current.openTabs.filter((id) => !stored.openTabs.includes(id))],
      });
    }
    writable = true;
    store.setState({ hydrated: true });
    if (changed || Object.keys(store.getState().threads).length !== Object.keys(stored?.threads ?? {}).length) requestWrite();
  }

  let last = persistedOf(store.getState());
  store.subscribe((s) => {
    if (
      s.threads === last.threads &&
      s.projects === last.projects &&
      s.activeThreadId === last.activeThreadId &&
      s.activeProjectId === last.activeProjectId &&
      s.openTabs === last.openTabs
    ) {
      return;
    }
    last = persistedOf(s);
    requestWrite();
  });

  return store;
}

/** Threads and Projects as lists, for the export. */
export function chatExportData(s: PersistedChat): { threads: Thread[]; projects: Project[] } {
  return { threads: Object.values(s.threads), projects: Object.values(s.projects) };
}

export { ROOT };
