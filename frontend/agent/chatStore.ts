// The conversation store: Projects and Threads (trees of MessageNodes), changed only through the
// operations below, each one immutable update. Every Thread has a summary (what the sidebar
// lists); its messages are loaded when it is opened. Storage is in chatPersistence.ts.
import { create, type StoreApi, type UseBoundStore } from 'zustand';
import { errorText, makeId } from '../platform/utils';
import { defaultAgentSettings, type AgentSettings } from '../stores/settingsTypes';
import { STORAGE_KEYS } from '../stores/storageKeys';
import {
  chatPersistence,
  defaultThreadSettings,
  threadSummary,
  withSummaryFields,
  repairThread,
  type ChatPersistence,
  type ChatSnapshot,
  type IndexRead,
  type ThreadSummary,
} from './chatPersistence';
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

export { CHAT_VERSION, defaultThreadSettings, repairThread, type ThreadSummary } from './chatPersistence';

/** What a running tool's streamed text keeps: the end of it, as much as its card shows. */
export const LIVE_TAIL_CHARS = 64_000;

function liveTail(text: string): string {
  return text.length > LIVE_TAIL_CHARS ? text.slice(-LIVE_TAIL_CHARS) : text;
}

/** The persisted state; `threads` holds the Threads loaded so far, `summaries` every Thread. */
export type PersistedChat = ChatSnapshot;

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

  /** Reads the index and the active Thread (once); resolves when `hydrated` is true. */
  hydrate(): Promise<void>;
  /** Loads a stored Thread's messages into `threads` (once); null when it cannot be read. */
  loadThread(id: string): Promise<Thread | null>;
  /** Writes every pending change now. */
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
  backend?: ChatPersistence | null;
  now?: () => number;
}

export function emptyChat(): PersistedChat {
  return { threads: {}, summaries: {}, projects: {}, activeThreadId: null, activeProjectId: null, openTabs: [] };
}

/** Summaries follow the loaded Threads: recomputed for every Thread record that changed. */
function withSummaries(prev: ChatState, next: Partial<ChatState>): Partial<ChatState> {
  const threads = next.threads;
  if (!threads || threads === prev.threads) return next;
  const base = next.summaries ?? prev.summaries;
  let summaries = base;
  const put = (id: string, summary: ThreadSummary | undefined) => {
    if (summaries === base) summaries = { ...base };
    if (summary) summaries[id] = summary;
    else delete summaries[id];
  };
  for (const [id, thread] of Object.entries(threads)) {
    if (prev.threads[id] === thread && base[id]) continue;
    const summary = threadSummary(thread, base[id]);
    if (summary !== base[id]) put(id, summary);
  }
  for (const id of Object.keys(prev.threads)) if (!(id in threads) && id in summaries) put(id, undefined);
  return summaries === base ? next : { ...next, summaries };
}

export function createChatStore(deps: ChatDeps = {}): ChatStore {
  const agentDefaults = deps.agentDefaults ?? defaultAgentSettings;
  const backend = deps.backend === undefined ? chatPersistence() : deps.backend;
  const now = deps.now ?? Date.now;
  let hydration: Promise<void> | null = null;
  const loading = new Map<string, Promise<Thread | null>>();

  const store = create<ChatState>()((rawSet, get) => {
    const set = (update: Partial<ChatState> | ((s: ChatState) => Partial<ChatState>)) =>
      rawSet((s) => {
        const next = typeof update === 'function' ? update(s) : update;
        return next === s ? s : withSummaries(s, next);
      });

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

    /**
     * A change the sidebar makes: applied to the loaded Thread, else to its summary, which
     * the Thread's record takes over when it is loaded.
     */
    const onMeta = (id: string, fn: (t: Thread) => Thread, patch: (summary: ThreadSummary) => Partial<ThreadSummary>) =>
      set((s) => {
        const thread = s.threads[id];
        if (thread) {
          const next = fn(thread);
          return next === thread ? s : { threads: { ...s.threads, [id]: next } };
        }
        const summary = s.summaries[id];
        if (!summary) return s;
        const changes = patch(summary);
        if (Object.entries(changes).every(([key, value]) => summary[key as keyof ThreadSummary] === value)) return s;
        return { summaries: { ...s.summaries, [id]: { ...summary, ...changes } } };
      });

    const activate = (s: PersistedChat, id: string | null): Partial<PersistedChat> => {
      if (id === null) return { activeThreadId: null };
      const summary = s.summaries[id];
      return {
        activeThreadId: id,
        activeProjectId: summary ? summary.projectId : s.activeProjectId,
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

      deleteThread: (id) => {
        set((s) => {
          if (!s.summaries[id]) return s;
          const threads = { ...s.threads };
          delete threads[id];
          const summaries = { ...s.summaries };
          delete summaries[id];
          const openTabs = s.openTabs.filter((x) => x !== id);
          if (s.activeThreadId !== id) return { threads, summaries, openTabs };
          // The most recently updated Thread left in the same project takes its place.
          const projectId = s.summaries[id]!.projectId;
          let next: ThreadSummary | null = null;
          for (const t of Object.values(summaries)) {
            if (t.projectId === projectId && (!next || t.updatedAt >= next.updatedAt)) next = t;
          }
          return { threads, summaries, openTabs, ...activate({ ...s, threads, summaries, openTabs }, next?.id ?? null) };
        });
        openActive();
      },

      renameThread: (id, title) => {
        const trimmed = title.trim();
        if (!trimmed) return;
        onMeta(id, (t) => (t.title === trimmed ? t : { ...t, title: trimmed }), () => ({ title: trimmed }));
      },

      toggleStar: (id) => onMeta(id, (t) => ({ ...t, starred: !t.starred }), (sum) => ({ starred: !sum.starred })),

      setActiveThread: (id) => {
        set((s) => (id !== null && !s.summaries[id] ? s : activate(s, id)));
        openActive();
      },

      closeTab: (id) =>
        set((s) => {
          const at = s.openTabs.indexOf(id);
          if (at < 0) return s;
          const openTabs = s.openTabs.filter((x) => x !== id);
          if (s.activeThreadId !== id) return { openTabs };
          const next = openTabs.length === 0 ? null : openTabs[Math.max(0, at - 1)]!;
          return { openTabs, ...activate({ ...s, openTabs }, next) };
        }),

      moveThread: (id, projectId) => {
        if (!get().summaries[id]) return;
        onMeta(id, (t) => (t.projectId === projectId ? t : { ...t, projectId }), () => ({ projectId }));
        if (get().activeThreadId === id) set({ activeProjectId: projectId });
      },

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
          if (p.type === 'tool') return { ...p, live: liveTail((p.live ?? '') + text) };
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
          let summaries = s.summaries;
          for (const summary of Object.values(s.summaries)) {
            if (summary.projectId !== id) continue;
            const t = s.threads[summary.id];
            if (t) {
              if (threads === s.threads) threads = { ...s.threads };
              threads[t.id] = { ...t, projectId: null };
            } else {
              if (summaries === s.summaries) summaries = { ...s.summaries };
              summaries[summary.id] = { ...summary, projectId: null };
            }
          }
          return { projects, threads, summaries, activeProjectId: s.activeProjectId === id ? null : s.activeProjectId };
        }),

      closeProject: (id) => {
        set((s) => {
          const project = s.projects[id];
          if (!project) return s;
          const projects = { ...s.projects, [id]: { ...project, closed: true } };
          const active = s.activeThreadId ? s.summaries[s.activeThreadId] : undefined;
          if (!active || active.projectId !== id) {
            return { projects, activeProjectId: s.activeProjectId === id ? null : s.activeProjectId };
          }
          let best: ThreadSummary | null = null;
          for (const t of Object.values(s.summaries)) {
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
        });
        openActive();
      },

      setActiveProject: (id) => set({ activeProjectId: id }),

      applySynced: (batch) => {
        set((s) => {
          const threads = { ...s.threads };
          const summaries = { ...s.summaries };
          const projects = { ...s.projects };
          for (const t of batch.threads ?? []) threads[t.id] = t;
          for (const p of batch.projects ?? []) projects[p.id] = p;
          for (const id of batch.deleteThreads ?? []) {
            delete threads[id];
            delete summaries[id];
          }
          for (const id of batch.deleteProjects ?? []) delete projects[id];
          const exists = (id: string) => id in threads || id in summaries;
          const openTabs = s.openTabs.filter(exists);
          if (s.activeThreadId !== null && exists(s.activeThreadId)) return { threads, summaries, projects, openTabs };
          const next = openTabs.length > 0 ? openTabs[openTabs.length - 1]! : null;
          return { threads, summaries, projects, openTabs, ...activate({ ...s, threads, summaries, openTabs }, next) };
        });
        openActive();
      },

      hydrate: () => {
        hydration ??= load();
        return hydration;
      },

      loadThread: (id) => {
        const s = get();
        const present = s.threads[id];
        if (present) return Promise.resolve(present);
        if (!s.summaries[id] || !backend) return Promise.resolve(null);
        let pending = loading.get(id);
        if (!pending) {
          pending = readThread(id).finally(() => loading.delete(id));
          loading.set(id, pending);
        }
        return pending;
      },

      flush: async () => {
        await backend?.flush();
      },
    };
  });

  /** Loads the active Thread when only its summary is there. */
  function openActive(): void {
    const id = store.getState().activeThreadId;
    if (id !== null && store.getState().hydrated) void store.getState().loadThread(id);
  }

  async function readThread(id: string): Promise<Thread | null> {
    let stored: Thread | null;
    try {
      stored = await backend!.readThread(id, agentDefaults());
    } catch (error) {
      console.error(`Lecture impossible de la conversation ${id} : ${errorText(error)}`);
      return null;
    }
    const s = store.getState();
    if (s.threads[id]) return s.threads[id];
    const summary = s.summaries[id];
    if (!summary) return null;
    if (!stored) {
      // No usable record behind this summary (what was unreadable is kept aside): drop it.
      console.error(`Conversation ${id} introuvable dans le stockage.`);
      store.setState((x) => {
        const summaries = { ...x.summaries };
        delete summaries[id];
        return { summaries, openTabs: x.openTabs.filter((t) => t !== id), activeThreadId: x.activeThreadId === id ? null : x.activeThreadId };
      });
      return null;
    }
    const thread = withSummaryFields(stored, summary);
    store.setState((x) => withSummaries(x, { threads: { ...x.threads, [id]: thread } }));
    return thread;
  }

  // Nothing is written before the stored state is known, nor when it could not be read.
  let writable = false;

  async function load(): Promise<void> {
    if (!backend) {
      store.setState({ hydrated: true });
      return;
    }
    let read: IndexRead;
    try {
      read = await backend.readIndex(agentDefaults());
    } catch (error) {
      // Never leave the app waiting: show it loaded, write nothing over what is stored.
      const message = errorText(error);
      console.error(`Lecture impossible de « ${STORAGE_KEYS.chat} » : ${message}`);
      store.setState({ hydrated: true, loadError: message });
      return;
    }
    if (read.kind !== 'empty') {
      const { index } = read;
      // The single-key layout holds every Thread: they stay loaded in this session.
      const loaded: Record<string, Thread> = {};
      if (read.kind === 'single-key') for (const [id, t] of Object.entries(read.threads)) loaded[id] = repairThread(t);
      // Anything made before the stored state arrived is kept beside it (the stored records
      // themselves are kept when nothing was, so that nothing reads as changed).
      const merge = <T,>(stored: Record<string, T>, made: Record<string, T>) => (Object.keys(made).length === 0 ? stored : { ...stored, ...made });
      store.setState((current) => {
        const tabs = current.openTabs.filter((id) => !index.openTabs.includes(id));
        return withSummaries(current, {
          summaries: merge(index.summaries, current.summaries),
          threads: { ...loaded, ...current.threads },
          projects: merge(index.projects, current.projects),
          activeThreadId: current.activeThreadId ?? index.activeThreadId,
          activeProjectId: current.activeThreadId ? current.activeProjectId : index.activeProjectId,
          openTabs: tabs.length === 0 ? index.openTabs : [...index.openTabs, ...tabs],
        });
      });
    }
    const merged = store.getState();
    // What is stored now: anything else (made before loading, repaired, or changed while the
    // single-key layout is converted) gets written.
    const stored: PersistedChat =
      read.kind === 'empty'
        ? { ...merged, threads: {}, summaries: {}, projects: {}, activeThreadId: null, activeProjectId: null, openTabs: [] }
        : { ...read.index, threads: read.kind === 'single-key' ? read.threads : {} };
    const startWriting = () => {
      writable = true;
      backend.attach(() => store.getState());
      backend.noteChange(stored, store.getState());
    };
    if (read.kind === 'single-key') {
      // Shown at once; written only once the new layout is complete.
      read.convert().then(startWriting, (error: unknown) => store.setState({ loadError: errorText(error) }));
      store.setState({ hydrated: true });
      return;
    }
    startWriting();
    const active = merged.activeThreadId;
    if (active !== null && !merged.threads[active]) await store.getState().loadThread(active);
    store.setState({ hydrated: true });
  }

  let last: ChatState = store.getState();
  store.subscribe((s) => {
    if (writable) backend?.noteChange(last, s);
    last = s;
  });

  return store;
}

/** Threads and Projects as lists, for the export. */
export function chatExportData(s: Pick<PersistedChat, 'threads' | 'projects'>): { threads: Thread[]; projects: Project[] } {
  return { threads: Object.values(s.threads), projects: Object.values(s.projects) };
}

export { ROOT };
