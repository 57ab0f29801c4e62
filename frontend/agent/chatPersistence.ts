// Where the conversation store lives in the IndexedDB key-value store. The chat key holds the
// index (Projects, the active ids); the Thread summaries the sidebar lists are spread over a
// fixed number of summary records, so a rename rewrites a sixteenth of them; every Thread has its
// own record, and every picture a Thread holds as a data URL is a record of its own, stored once
// per content. A change writes what changed in one transaction.
// Writes are coalesced: 600 ms after the last change, but never later than 2 s after the first
// one, so a stream that never pauses is still written while it streams.
import { errorText } from '../platform/utils';
import { sha256Hex } from '../platform/sha256';
import { keyvalStore, type KeyvalStore, type Scheduler } from '../stores/keyval';
import { keepAside, readEnvelope, writesAreSuspended, type Sanitized, type StringBackend } from '../stores/persist';
import type { AgentSettings } from '../stores/settingsTypes';
import { STORAGE_KEYS, chatImageKey, chatSummaryKey, chatThreadKey } from '../stores/storageKeys';
import { activePath } from './tree';
import { NEW_THREAD_TITLE, type MessageNode, type Project, type Thread, type ThreadSettings } from './types';

/** The single-key layout: every Thread inside the chat key. */
export const SINGLE_KEY_VERSION = 0;
/** The index and one record per Thread. */
export const CHAT_VERSION = 1;

export const WRITE_DELAY_MS = 600;
export const MAX_WRITE_WAIT_MS = 2000;

/** What the sidebar and the palette show of a Thread, loaded or not. */
export interface ThreadSummary {
  id: string;
  title: string;
  projectId: string | null;
  createdAt: number;
  updatedAt: number;
  starred: boolean;
  /** Number of MessageNodes. */
  messages: number;
  /** The first visible user message, cut to 300 characters. */
  preview: string;
}

/** The persisted view of the store. `threads` holds the loaded Threads only. */
export interface ChatSnapshot {
  threads: Record<string, Thread>;
  summaries: Record<string, ThreadSummary>;
  projects: Record<string, Project>;
  activeThreadId: string | null;
  activeProjectId: string | null;
  openTabs: string[];
}

export type ChatIndex = Omit<ChatSnapshot, 'threads'>;

export type IndexRead =
  | { kind: 'empty' }
  | { kind: 'index'; index: ChatIndex }
  /**
   * The single-key layout, with all its Threads. `convert` rewrites it in the new layout and
   * replaces it only once that is complete; when it fails the old value is left as it was.
   */
  | { kind: 'single-key'; index: ChatIndex; threads: Record<string, Thread>; convert: () => Promise<void> };

export interface ChatPersistence {
  /** Reads the index, rewriting the single-key layout first when that is what is stored. */
  readIndex(agent: AgentSettings): Promise<IndexRead>;
  /** One stored Thread with its pictures, repaired; null when it is not stored. */
  readThread(id: string, agent: AgentSettings): Promise<Thread | null>;
  /** Every stored Thread and Project, pending writes included (export). */
  readAll(agent: AgentSettings): Promise<{ threads: Thread[]; projects: Project[] }>;
  /** Gives the state to write from; nothing is written before this. */
  attach(get: () => ChatSnapshot): void;
  /** Records what changed between two states and schedules the write. */
  noteChange(prev: ChatSnapshot, next: ChatSnapshot): void;
  /** Writes every pending change now; resolves once everything asked so far is stored. */
  flush(): Promise<void>;
  /** Drops every pending change (erase-all). */
  cancelPending(): void;
}

export interface PersistenceOptions {
  delayMs?: number;
  maxWaitMs?: number;
  schedule?: Scheduler;
}

const timerScheduler: Scheduler = (fn, ms) => {
  const timer = setTimeout(fn, ms);
  return () => clearTimeout(timer);
};

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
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

// ---- Shape checks and repair ----

const UNFINISHED_TOOL = new Set(['streaming', 'pending', 'awaiting', 'running']);

/**
 * A run cut off by the last exit: its node reads `stopped`, its unfinished calls `error`. No
 * call runs any more, so none keeps the text it streamed (older versions kept all of it).
 */
export function repairThread(thread: Thread): Thread {
  let nodes: Record<string, MessageNode> | null = null;
  for (const node of Object.values(thread.nodes)) {
    if (node.role !== 'assistant') continue;
    const brokenParts = node.parts.some((p) => p.type === 'tool' && (UNFINISHED_TOOL.has(p.status) || p.live !== undefined));
    if (node.status !== 'streaming' && !brokenParts) continue;
    nodes ??= { ...thread.nodes };
    nodes[node.id] = {
      ...node,
      status: node.status === 'streaming' ? 'stopped' : node.status,
      parts: brokenParts
        ? node.parts.map((p) => {
            if (p.type !== 'tool') return p;
            const { live: _live, ...ended } = p;
            return UNFINISHED_TOOL.has(p.status) ? { ...ended, status: 'error' as const } : ended;
          })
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

/** A usable Thread from a stored one (fields added later filled in), or null. */
export function sanitizeThread(t: unknown, agent: AgentSettings, problems: string[]): Thread | null {
  if (!isRecord(t) || typeof t.id !== 'string' || !isRecord(t.nodes) || !isRecord(t.children)) return null;
  const thread = t as unknown as Thread;
  const nodes: Record<string, MessageNode> = {};
  for (const [nodeId, n] of Object.entries(t.nodes)) {
    if (isUsableNode(n)) nodes[nodeId] = n;
    else problems.push(`message ${nodeId} illisible`);
  }
  return {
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

function sanitizeProjects(raw: unknown, problems: string[]): Record<string, Project> {
  const projects: Record<string, Project> = {};
  if (!isRecord(raw)) return projects;
  for (const [id, p] of Object.entries(raw)) {
    if (!isRecord(p) || typeof p.id !== 'string' || typeof p.root !== 'string') {
      problems.push(`projet ${id} illisible`);
      continue;
    }
    const project = p as unknown as Project;
    projects[id] = { ...project, instructions: typeof project.instructions === 'string' ? project.instructions : '' };
  }
  return projects;
}

function sanitizeActive(raw: Record<string, unknown>, exists: (id: string) => boolean) {
  return {
    activeThreadId: typeof raw.activeThreadId === 'string' && exists(raw.activeThreadId) ? raw.activeThreadId : null,
    activeProjectId: typeof raw.activeProjectId === 'string' ? raw.activeProjectId : null,
    openTabs: Array.isArray(raw.openTabs) ? raw.openTabs.filter((id): id is string => typeof id === 'string' && exists(id)) : [],
  };
}

export interface SingleKeyState {
  threads: Record<string, Thread>;
  projects: Record<string, Project>;
  activeThreadId: string | null;
  activeProjectId: string | null;
  openTabs: string[];
}

/** The single-key layout's state: keeps the Threads and Projects whose shape is usable. */
export function sanitizeSingleKey(raw: Record<string, unknown>, agent: AgentSettings): Sanitized<SingleKeyState> {
  const problems: string[] = [];
  const threads: Record<string, Thread> = {};
  if (isRecord(raw.threads)) {
    for (const [id, t] of Object.entries(raw.threads)) {
      const thread = sanitizeThread(t, agent, problems);
      if (thread) threads[id] = thread;
      else problems.push(`conversation ${id} illisible`);
    }
  } else if (raw.threads !== undefined) problems.push('conversations illisibles');
  const projects = sanitizeProjects(raw.projects, problems);
  return { state: { threads, projects, ...sanitizeActive(raw, (id) => id in threads) }, problems };
}

function sanitizeSummary(id: string, s: unknown): ThreadSummary | null {
  if (!isRecord(s) || s.id !== id || typeof s.updatedAt !== 'number') return null;
  return {
    id,
    title: typeof s.title === 'string' ? s.title : NEW_THREAD_TITLE,
    projectId: typeof s.projectId === 'string' ? s.projectId : null,
    createdAt: typeof s.createdAt === 'number' ? s.createdAt : s.updatedAt,
    updatedAt: s.updatedAt,
    starred: s.starred === true,
    messages: typeof s.messages === 'number' ? s.messages : 0,
    preview: typeof s.preview === 'string' ? s.preview : '',
  };
}

/** The chat key: everything but the summaries. */
type StoredIndex = Omit<ChatIndex, 'summaries'>;

function sanitizeIndex(raw: Record<string, unknown>): Sanitized<StoredIndex> {
  const problems: string[] = [];
  const projects = sanitizeProjects(raw.projects, problems);
  const active = {
    activeThreadId: typeof raw.activeThreadId === 'string' ? raw.activeThreadId : null,
    activeProjectId: typeof raw.activeProjectId === 'string' ? raw.activeProjectId : null,
    openTabs: Array.isArray(raw.openTabs) ? raw.openTabs.filter((id): id is string => typeof id === 'string') : [],
  };
  return { state: { projects, ...active }, problems };
}

/** One summary record: the summaries of its share of the Threads and their picture hashes. */
interface StoredShard {
  summaries: Record<string, ThreadSummary>;
  /** Picture hashes each stored Thread refers to. */
  images: Record<string, string[]>;
}

function sanitizeShard(raw: Record<string, unknown>): Sanitized<StoredShard> {
  const problems: string[] = [];
  const summaries: Record<string, ThreadSummary> = {};
  if (isRecord(raw.threads)) {
    for (const [id, s] of Object.entries(raw.threads)) {
      const summary = sanitizeSummary(id, s);
      if (summary) summaries[id] = summary;
      else problems.push(`conversation ${id} illisible`);
    }
  } else problems.push('conversations illisibles');
  const images: Record<string, string[]> = {};
  if (isRecord(raw.images)) {
    for (const [id, list] of Object.entries(raw.images)) {
      if (id in summaries && Array.isArray(list)) images[id] = list.filter((h): h is string => typeof h === 'string');
      else if (id in summaries) problems.push(`images de ${id} illisibles`);
    }
  } else problems.push('images illisibles');
  return { state: { summaries, images }, problems };
}

/** Number of summary records. */
export const SUMMARY_SHARDS = 16;

const shardOfId = new Map<string, number>();

/** The summary record a Thread's summary lives in. */
export function shardOf(threadId: string): number {
  let shard = shardOfId.get(threadId);
  if (shard === undefined) {
    let h = 0;
    for (let i = 0; i < threadId.length; i++) h = (Math.imul(h, 31) + threadId.charCodeAt(i)) | 0;
    shard = (h >>> 0) % SUMMARY_SHARDS;
    shardOfId.set(threadId, shard);
  }
  return shard;
}

const ALL_SHARDS = Array.from({ length: SUMMARY_SHARDS }, (_, i) => i);

// ---- Summaries ----

const PREVIEW_CHARS = 300;

function firstUserText(thread: Thread): string {
  for (const node of activePath(thread)) {
    if (node.role === 'user' && !node.hidden) return (node.display ?? node.text).slice(0, PREVIEW_CHARS);
  }
  return '';
}

/** The Thread's summary; `old` itself when nothing in it changed. */
export function threadSummary(thread: Thread, old?: ThreadSummary): ThreadSummary {
  const messages = Object.keys(thread.nodes).length;
  const preview = old && old.messages === messages && old.id === thread.id ? old.preview : firstUserText(thread);
  const starred = thread.starred === true;
  if (
    old &&
    old.id === thread.id &&
    old.title === thread.title &&
    old.projectId === thread.projectId &&
    old.createdAt === thread.createdAt &&
    old.updatedAt === thread.updatedAt &&
    old.starred === starred &&
    old.messages === messages &&
    old.preview === preview
  ) {
    return old;
  }
  return {
    id: thread.id,
    title: thread.title,
    projectId: thread.projectId,
    createdAt: thread.createdAt,
    updatedAt: thread.updatedAt,
    starred,
    messages,
    preview,
  };
}

/** The index is authoritative for what the sidebar changes without opening a Thread. */
export function withSummaryFields(thread: Thread, summary: ThreadSummary | undefined): Thread {
  if (!summary) return thread;
  if (
    thread.title === summary.title &&
    thread.projectId === summary.projectId &&
    (thread.starred === true) === summary.starred &&
    thread.updatedAt === summary.updatedAt
  ) {
    return thread;
  }
  return { ...thread, title: summary.title, projectId: summary.projectId, starred: summary.starred, updatedAt: summary.updatedAt };
}

// ---- Pictures as records of their own ----

// Strings beginning with NUL are escaped by one more NUL, so no stored text can pass for a
// reference to a picture record.
const ESCAPE = '\u0000';
const IMAGE_REF = '\u0000img:';
const MIN_IMAGE_CHARS = 1024;

function isImageData(s: string): boolean {
  if (s.length < MIN_IMAGE_CHARS || !s.startsWith('data:')) return false;
  const comma = s.indexOf(',');
  return comma > 0 && comma < 200 && s.lastIndexOf(';base64', comma) > 0;
}

// The hashes of the pictures seen last, so an answer streaming under a picture is not hashed
// again at every write.
const recentHashes = new Map<string, string>();

function hashOf(dataUrl: string): string {
  let hash = recentHashes.get(dataUrl);
  if (hash === undefined) {
    hash = sha256Hex(dataUrl);
    recentHashes.set(dataUrl, hash);
    if (recentHashes.size > 32) recentHashes.delete(recentHashes.keys().next().value!);
  }
  return hash;
}

/** The value with `fn` applied to each string in it; only what holds a changed string is copied. */
function mapStrings(value: unknown, fn: (s: string) => string): unknown {
  if (typeof value === 'string') return fn(value);
  if (typeof value !== 'object' || value === null) return value;
  if (Array.isArray(value)) {
    let out: unknown[] | null = null;
    value.forEach((item, i) => {
      const next = mapStrings(item, fn);
      if (next !== item) (out ??= value.slice())[i] = next;
    });
    return out ?? value;
  }
  let out: Record<string, unknown> | null = null;
  for (const [key, item] of Object.entries(value)) {
    const next = mapStrings(item, fn);
    if (next !== item) (out ??= { ...value })[key] = next;
  }
  return out ?? value;
}

/** The value with every picture data URL replaced by its reference; the same value when none. */
function externalize(value: unknown, images: Map<string, string>): unknown {
  return mapStrings(value, (s) => {
    if (!isImageData(s)) return s.startsWith(ESCAPE) ? ESCAPE + s : s;
    const hash = hashOf(s);
    images.set(hash, s);
    return IMAGE_REF + hash;
  });
}

/** The reverse of externalize: references become the pictures found in `images`. */
function internalize(value: unknown, images: Map<string, string>): unknown {
  return mapStrings(value, (s) => {
    if (!s.startsWith(ESCAPE)) return s;
    return s.startsWith(IMAGE_REF) ? (images.get(s.slice(IMAGE_REF.length)) ?? '') : s.slice(1);
  });
}

function collectRefs(value: unknown, into: Set<string>): void {
  if (typeof value === 'string') {
    if (value.startsWith(IMAGE_REF)) into.add(value.slice(IMAGE_REF.length));
  } else if (Array.isArray(value)) value.forEach((item) => collectRefs(item, into));
  else if (isRecord(value)) for (const item of Object.values(value)) collectRefs(item, into);
}

// ---- Stored texts ----

interface StoredForm {
  text: string;
  images: Map<string, string>;
}

// Records are immutable and shared between states: the stored text of a node (or summary)
// that did not change is reused, so a write costs the changed nodes only.
const nodeForms = new WeakMap<MessageNode, StoredForm>();
const summaryTexts = new WeakMap<ThreadSummary, string>();

function nodeForm(node: MessageNode): StoredForm {
  let form = nodeForms.get(node);
  if (!form) {
    const images = new Map<string, string>();
    form = { text: JSON.stringify(externalize(node, images)), images };
    nodeForms.set(node, form);
  }
  return form;
}

/** A Thread's record: the envelope of the Thread, pictures replaced by references. */
export function threadRecord(thread: Thread): StoredForm {
  const images = new Map<string, string>();
  const entries: string[] = [];
  for (const [id, node] of Object.entries(thread.nodes)) {
    const form = nodeForm(node);
    for (const [hash, url] of form.images) images.set(hash, url);
    entries.push(`${JSON.stringify(id)}:${form.text}`);
  }
  const rest: Record<string, unknown> = { ...thread };
  delete rest.nodes;
  const restText = JSON.stringify(externalize(rest, images));
  return { text: `{"state":{"nodes":{${entries.join(',')}},${restText.slice(1)},"version":${CHAT_VERSION}}`, images };
}

function indexText(s: StoredIndex): string {
  const state = { projects: s.projects, activeThreadId: s.activeThreadId, activeProjectId: s.activeProjectId, openTabs: s.openTabs };
  return JSON.stringify({ state, version: CHAT_VERSION });
}

/** The text of one summary record; null when it holds no Thread. */
function shardText(summaries: Record<string, ThreadSummary>, shard: number, images: Map<string, string[]>): string | null {
  const entries: string[] = [];
  const refs: Record<string, string[]> = {};
  for (const summary of Object.values(summaries)) {
    if (shardOf(summary.id) !== shard) continue;
    let text = summaryTexts.get(summary);
    if (text === undefined) {
      text = JSON.stringify(summary);
      summaryTexts.set(summary, text);
    }
    entries.push(`${JSON.stringify(summary.id)}:${text}`);
    const list = images.get(summary.id);
    if (list) refs[summary.id] = list;
  }
  if (entries.length === 0) return null;
  return `{"state":{"threads":{${entries.join(',')}},"images":${JSON.stringify(refs)}},"version":${CHAT_VERSION}}`;
}

/** Puts (or deletes, when empty) the given summary records. */
function putShards(
  summaries: Record<string, ThreadSummary>,
  shards: Iterable<number>,
  images: Map<string, string[]>,
  puts: [string, unknown][],
  dels: string[],
): void {
  for (const shard of shards) {
    const text = shardText(summaries, shard, images);
    if (text === null) dels.push(chatSummaryKey(shard));
    else puts.push([chatSummaryKey(shard), text]);
  }
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

function stringBackend(keyval: KeyvalStore): StringBackend {
  return {
    getItem: async (name) => {
      const value = await keyval.get<unknown>(name);
      return typeof value === 'string' ? value : value === undefined ? null : JSON.stringify(value);
    },
    setItem: (name, value) => keyval.set(name, value),
    removeItem: (name) => keyval.del(name),
  };
}

async function readText(keyval: KeyvalStore, key: string): Promise<string | null> {
  const value = await keyval.get<unknown>(key);
  return typeof value === 'string' ? value : value === undefined ? null : JSON.stringify(value);
}

// Migration writes the Threads in transactions of about this many characters.
const MIGRATION_BATCH_CHARS = 4_000_000;

export function createChatPersistence(keyval: KeyvalStore, options: PersistenceOptions = {}): ChatPersistence {
  const delayMs = options.delayMs ?? WRITE_DELAY_MS;
  const maxWaitMs = options.maxWaitMs ?? MAX_WRITE_WAIT_MS;
  const schedule = options.schedule ?? timerScheduler;
  const index = STORAGE_KEYS.chat;

  let source: (() => ChatSnapshot) | null = null;
  const dirty = new Set<string>();
  const gone = new Set<string>();
  let indexDirty = false;
  const dirtyShards = new Set<number>();
  let cancelDelay: (() => void) | null = null;
  let cancelMax: (() => void) | null = null;
  /** Records read from storage as they are: loading them is not a change. */
  const clean = new WeakSet<Thread>();
  /** Picture hashes known to be stored. */
  const storedImages = new Set<string>();
  /** Picture hashes of every stored Thread, as the index records them. */
  const imageRefs = new Map<string, string[]>();
  const inflight = new Set<Promise<void>>();
  /** The single-key layout being rewritten: writes wait for it. */
  let conversion: Promise<void> | null = null;

  /**
   * Writes what is pending and waits for every write started so far. Without a conversion
   * going on the write starts before this returns (a `pagehide` handler gets no later task).
   */
  function settleWrites(): Promise<void> {
    const now = () => {
      writeNow();
      return Promise.all([...inflight]).then(() => undefined);
    };
    return conversion ? conversion.catch(() => undefined).then(now) : now();
  }

  const stopTimers = () => {
    cancelDelay?.();
    cancelMax?.();
    cancelDelay = cancelMax = null;
  };

  const scheduleWrite = () => {
    if (!source) return;
    cancelDelay?.();
    cancelDelay = schedule(writeNow, delayMs);
    cancelMax ??= schedule(writeNow, maxWaitMs);
  };

  /** Builds the batch from the current state and starts its transaction, all synchronously. */
  function writeNow(): void {
    stopTimers();
    if (!source || (dirty.size === 0 && gone.size === 0 && dirtyShards.size === 0 && !indexDirty)) return;
    if (writesAreSuspended()) {
      dirty.clear();
      gone.clear();
      dirtyShards.clear();
      indexDirty = false;
      return;
    }
    const s = source();
    const takenDirty = [...dirty];
    const takenGone = [...gone];
    const writeIndex = indexDirty;
    const shards = new Set(dirtyShards);
    dirty.clear();
    gone.clear();
    dirtyShards.clear();
    indexDirty = false;

    const puts: [string, unknown][] = [];
    const dels: string[] = [];
    const dropped = new Set<string>();
    const added: string[] = [];
    for (const id of takenDirty) {
      const thread = s.threads[id];
      if (!thread || !(id in s.summaries)) continue;
      const record = threadRecord(thread);
      puts.push([chatThreadKey(id), record.text]);
      const refs = [...record.images.keys()].sort();
      const old = imageRefs.get(id) ?? [];
      if (!sameList(old, refs)) {
        shards.add(shardOf(id));
        if (refs.length > 0) imageRefs.set(id, refs);
        else imageRefs.delete(id);
        for (const hash of old) if (!record.images.has(hash)) dropped.add(hash);
      }
      for (const [hash, url] of record.images) {
        if (storedImages.has(hash) || added.includes(hash)) continue;
        puts.push([chatImageKey(hash), url]);
        added.push(hash);
      }
    }
    for (const id of takenGone) {
      if (id in s.summaries) continue;
      dels.push(chatThreadKey(id));
      for (const hash of imageRefs.get(id) ?? []) dropped.add(hash);
      imageRefs.delete(id);
      shards.add(shardOf(id));
    }
    if (dropped.size > 0) {
      const live = new Set<string>();
      for (const refs of imageRefs.values()) for (const hash of refs) live.add(hash);
      for (const hash of dropped) {
        if (live.has(hash)) continue;
        dels.push(chatImageKey(hash));
        storedImages.delete(hash);
      }
    }
    putShards(s.summaries, shards, imageRefs, puts, dels);
    if (writeIndex) puts.push([index, indexText(s)]);
    if (puts.length === 0 && dels.length === 0) return;

    const done = keyval.batch(puts, dels).then(
      () => {
        for (const hash of added) storedImages.add(hash);
      },
      (error) => {
        console.error(`Écriture impossible des conversations : ${errorText(error)}`);
        // Kept pending: the next change or flush tries again.
        for (const id of takenDirty) dirty.add(id);
        for (const id of takenGone) gone.add(id);
        for (const shard of shards) dirtyShards.add(shard);
        indexDirty ||= writeIndex;
      },
    );
    inflight.add(done);
    void done.finally(() => inflight.delete(done));
  }

  async function readImages(hashes: Set<string>): Promise<Map<string, string>> {
    const list = [...hashes];
    const values = list.length > 0 ? await keyval.getMany<unknown>(list.map(chatImageKey)) : [];
    const images = new Map<string, string>();
    list.forEach((hash, i) => {
      const value = values[i];
      if (typeof value === 'string') {
        images.set(hash, value);
        storedImages.add(hash);
      } else console.error(`Image ${hash} introuvable.`);
    });
    return images;
  }

  /** Parses a Thread record; pictures are put back in. */
  async function parseThread(key: string, raw: string, agent: AgentSettings): Promise<Thread | null> {
    const problems: string[] = [];
    let thread: Thread | null = null;
    const read = readEnvelope<unknown>(raw, { version: CHAT_VERSION });
    if (read.ok) thread = sanitizeThread(read.envelope.state, agent, problems);
    else problems.push(read.problem);
    if (!thread) problems.push('conversation illisible');
    if (problems.length > 0) {
      const where = await keepAside(stringBackend(keyval), key, raw);
      console.error(`Valeur enregistrée « ${key} » ignorée en partie (${problems.join(' ; ')}) ; conservée sous « ${where} ».`);
    }
    if (!thread) return null;
    if (!raw.includes('\\u0000')) return thread;
    const refs = new Set<string>();
    collectRefs(thread, refs);
    return internalize(thread, await readImages(refs)) as Thread;
  }

  /** Rewrites the single-key layout as the index and one record per Thread. */
  async function migrate(state: SingleKeyState, summaries: Record<string, ThreadSummary>): Promise<void> {
    const written: [string, string][] = [];
    const refs = new Map<string, string[]>();
    let puts: [string, unknown][] = [];
    let size = 0;
    const pictures = new Set<string>();
    for (const thread of Object.values(state.threads)) {
      const record = threadRecord(thread);
      puts.push([chatThreadKey(thread.id), record.text]);
      written.push([chatThreadKey(thread.id), record.text]);
      size += record.text.length;
      if (record.images.size > 0) refs.set(thread.id, [...record.images.keys()].sort());
      for (const [hash, url] of record.images) {
        if (pictures.has(hash)) continue;
        pictures.add(hash);
        puts.push([chatImageKey(hash), url]);
        written.push([chatImageKey(hash), url]);
        size += url.length;
      }
      if (size >= MIGRATION_BATCH_CHARS) {
        await keyval.batch(puts, []);
        puts = [];
        size = 0;
      }
    }
    const summaryPuts: [string, unknown][] = [];
    putShards(summaries, ALL_SHARDS, refs, summaryPuts, []);
    puts.push(...summaryPuts);
    for (const [key, text] of summaryPuts) written.push([key, text as string]);
    await keyval.batch(puts, []);
    // Read everything back before the single-key value is replaced.
    for (let i = 0; i < written.length; i += 200) {
      const slice = written.slice(i, i + 200);
      const back = await keyval.getMany<unknown>(slice.map(([key]) => key));
      slice.forEach(([key, text], j) => {
        if (back[j] !== text) throw new Error(`relecture de « ${key} » différente`);
      });
    }
    // One put replaces the old value by the index: either layout is whole at any time.
    await keyval.batch([[index, indexText(state)]], []);
    for (const [id, list] of refs) imageRefs.set(id, list);
    for (const hash of pictures) storedImages.add(hash);
  }

  async function readIndex(agent: AgentSettings): Promise<IndexRead> {
    const raw = await readText(keyval, index);
    if (raw === null) return { kind: 'empty' };
    // The version closes the envelope: no need to parse a large text twice to find it.
    const tail = /"version":(\d+)\}\s*$/.exec(raw.slice(-40));
    if (tail && Number(tail[1]) === SINGLE_KEY_VERSION) {
      const read = readEnvelope<SingleKeyState>(raw, {
        version: SINGLE_KEY_VERSION,
        sanitize: (state) => sanitizeSingleKey(state, agent),
      });
      if (!read.ok) throw new Error(read.problem);
      if (read.problems.length > 0) {
        const where = await keepAside(stringBackend(keyval), index, raw);
        console.error(`Valeur enregistrée « ${index} » ignorée en partie (${read.problems.join(' ; ')}) ; conservée sous « ${where} ».`);
      }
      const { threads, ...rest } = read.envelope.state;
      const summaries: Record<string, ThreadSummary> = {};
      for (const thread of Object.values(threads)) summaries[thread.id] = threadSummary(thread);
      const convert = () => {
        const running = migrate(read.envelope.state, summaries).catch((error: unknown) => {
          console.error(`Conversion de « ${index} » impossible, valeur laissée intacte : ${errorText(error)}`);
          throw error;
        });
        conversion = running;
        void running.then(
          () => void (conversion = null),
          () => void (conversion = null),
        );
        return running;
      };
      return { kind: 'single-key', index: { ...rest, summaries }, threads, convert };
    }
    const read = readEnvelope<StoredIndex>(raw, { version: CHAT_VERSION, sanitize: sanitizeIndex });
    if (!read.ok || read.problems.length > 0) {
      const problem = read.ok ? read.problems.join(' ; ') : read.problem;
      const where = await keepAside(stringBackend(keyval), index, raw);
      console.error(`Valeur enregistrée « ${index} » ignorée en partie (${problem}) ; conservée sous « ${where} ».`);
      if (!read.ok) return { kind: 'empty' };
    }
    const { summaries, images, damaged } = await readShards();
    if (damaged.size > 0) await recoverSummaries(damaged, summaries, images, agent);
    for (const [id, list] of Object.entries(images)) {
      imageRefs.set(id, list);
      for (const hash of list) storedImages.add(hash);
    }
    const stored = read.envelope.state;
    const exists = (id: string) => id in summaries;
    const activeThreadId = stored.activeThreadId !== null && exists(stored.activeThreadId) ? stored.activeThreadId : null;
    return { kind: 'index', index: { ...stored, summaries, activeThreadId, openTabs: stored.openTabs.filter(exists) } };
  }

  /** Every summary record, read in one transaction; `damaged` lists those read only in part. */
  async function readShards(): Promise<StoredShard & { damaged: Set<number> }> {
    const keys = ALL_SHARDS.map(chatSummaryKey);
    const values = await keyval.getMany<unknown>(keys);
    const all = { summaries: {}, images: {}, damaged: new Set<number>() } as StoredShard & { damaged: Set<number> };
    for (let i = 0; i < keys.length; i++) {
      const value = values[i];
      if (value === undefined) continue;
      const raw = typeof value === 'string' ? value : JSON.stringify(value);
      const read = readEnvelope<StoredShard>(raw, { version: CHAT_VERSION, sanitize: sanitizeShard });
      if (!read.ok || read.problems.length > 0) {
        const problem = read.ok ? read.problems.join(' ; ') : read.problem;
        const where = await keepAside(stringBackend(keyval), keys[i]!, raw);
        console.error(`Valeur enregistrée « ${keys[i]} » ignorée en partie (${problem}) ; conservée sous « ${where} ».`);
        all.damaged.add(i);
        if (!read.ok) continue;
      }
      Object.assign(all.summaries, read.envelope.state.summaries);
      Object.assign(all.images, read.envelope.state.images);
    }
    return all;
  }

  /**
   * Rebuilds, from the Thread records themselves, the summaries and picture lists that damaged
   * summary records lost: the Threads stay listed, and a picture they hold is not deleted as
   * unused when another Thread lets it go. The rebuilt records are written back.
   */
  async function recoverSummaries(
    damaged: Set<number>,
    summaries: Record<string, ThreadSummary>,
    images: Record<string, string[]>,
    agent: AgentSettings,
  ): Promise<void> {
    const prefix = chatThreadKey('');
    const ids = (await keyval.keys())
      .filter((key) => key.startsWith(prefix))
      .map((key) => key.slice(prefix.length))
      .filter((id) => damaged.has(shardOf(id)) && (!(id in summaries) || !(id in images)));
    const values = ids.length > 0 ? await keyval.getMany<unknown>(ids.map(chatThreadKey)) : [];
    ids.forEach((id, i) => {
      const value = values[i];
      const raw = typeof value === 'string' ? value : JSON.stringify(value ?? null);
      const read = readEnvelope<unknown>(raw, { version: CHAT_VERSION });
      if (!read.ok) return;
      const thread = sanitizeThread(read.envelope.state, agent, []);
      if (!thread || thread.id !== id) return;
      summaries[id] ??= threadSummary(thread);
      const refs = new Set<string>();
      collectRefs(read.envelope.state, refs);
      if (refs.size > 0) images[id] = [...new Set([...(images[id] ?? []), ...refs])].sort();
    });
    for (const shard of damaged) dirtyShards.add(shard);
  }

  async function readThread(id: string, agent: AgentSettings): Promise<Thread | null> {
    const key = chatThreadKey(id);
    const raw = await readText(keyval, key);
    if (raw === null) return null;
    const stored = await parseThread(key, raw, agent);
    if (!stored) return null;
    const thread = repairThread(stored);
    if (thread === stored) clean.add(thread);
    return thread;
  }

  async function readAll(agent: AgentSettings): Promise<{ threads: Thread[]; projects: Project[] }> {
    await settleWrites();
    const raw = await readText(keyval, index);
    if (raw === null) return { threads: [], projects: [] };
    const single = readEnvelope<SingleKeyState>(raw, { version: SINGLE_KEY_VERSION, sanitize: (st) => sanitizeSingleKey(st, agent) });
    if (single.ok) {
      const { threads, projects } = single.envelope.state;
      return { threads: Object.values(threads).map(repairThread), projects: Object.values(projects) };
    }
    const read = readEnvelope<StoredIndex>(raw, { version: CHAT_VERSION, sanitize: sanitizeIndex });
    if (!read.ok) return { threads: [], projects: [] };
    const threads: Thread[] = [];
    const { summaries, images, damaged } = await readShards();
    if (damaged.size > 0) await recoverSummaries(damaged, summaries, images, agent);
    for (const summary of Object.values(summaries)) {
      const key = chatThreadKey(summary.id);
      const text = await readText(keyval, key);
      const thread = text === null ? null : await parseThread(key, text, agent);
      if (thread) threads.push(withSummaryFields(repairThread(thread), summary));
    }
    return { threads, projects: Object.values(read.envelope.state.projects) };
  }

  return {
    readIndex,
    readThread,
    readAll,
    attach(get) {
      source = get;
      if (dirty.size > 0 || gone.size > 0 || dirtyShards.size > 0 || indexDirty) scheduleWrite();
    },
    noteChange(prev, next) {
      let changed = false;
      if (next.threads !== prev.threads) {
        for (const [id, thread] of Object.entries(next.threads)) {
          if (prev.threads[id] === thread || clean.has(thread)) continue;
          dirty.add(id);
          changed = true;
        }
      }
      if (next.summaries !== prev.summaries) {
        for (const [id, summary] of Object.entries(next.summaries)) {
          if (prev.summaries[id] === summary) continue;
          dirtyShards.add(shardOf(id));
          changed = true;
        }
        for (const id of Object.keys(prev.summaries)) {
          if (id in next.summaries) continue;
          gone.add(id);
          dirty.delete(id);
          dirtyShards.add(shardOf(id));
          changed = true;
        }
      }
      if (
        next.projects !== prev.projects ||
        next.activeThreadId !== prev.activeThreadId ||
        next.activeProjectId !== prev.activeProjectId ||
        next.openTabs !== prev.openTabs
      ) {
        indexDirty = changed = true;
      }
      if (changed) scheduleWrite();
    },
    flush: settleWrites,
    cancelPending() {
      stopTimers();
      dirty.clear();
      gone.clear();
      dirtyShards.clear();
      indexDirty = false;
    },
  };
}


let shared: ChatPersistence | null = null;

/** The app's conversation storage; flushed when the page goes away and before the window closes. */
export function chatPersistence(): ChatPersistence {
  if (!shared) {
    shared = createChatPersistence(keyvalStore());
    installCloseFlush(shared);
  }
  return shared;
}

declare global {
  // Called by the host before the window closes (bounded by a short limit there).
  var __skerrowBeforeClose: (() => Promise<void>) | undefined;
}

/**
 * Starts the pending write when the page is hidden for good, and offers the host a way to
 * wait for it before closing the window. Calling it twice is harmless.
 */
export function installCloseFlush(
  persistence: Pick<ChatPersistence, 'flush'>,
  target: { addEventListener?: (type: string, fn: () => void) => void; __skerrowBeforeClose?: () => Promise<void> } = globalThis,
): void {
  target.addEventListener?.('pagehide', () => void persistence.flush());
  target.__skerrowBeforeClose = () => persistence.flush();
}

/** How long closing the window waits for the pending writes. */
export const CLOSE_FLUSH_LIMIT_MS = 3000;

/** Runs the close hook (the pending writes) and waits for it, at most `limitMs`; never fails. */
export async function flushBeforeClose(limitMs: number = CLOSE_FLUSH_LIMIT_MS): Promise<void> {
  const hook = globalThis.__skerrowBeforeClose;
  if (!hook) return;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, limitMs);
  });
  try {
    await Promise.race([hook().catch((error: unknown) => console.error(`Écriture avant fermeture impossible : ${errorText(error)}`)), limit]);
  } finally {
    clearTimeout(timer);
  }
}
