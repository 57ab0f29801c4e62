// Test wiring of the agent: a router over the scripted OpenAI-compatible server on 127.0.0.1,
// a conversation store without storage, an in-memory workspace, and in-test tools.
import { chunk, startOpenAIServer, textReply, usageChunk, type OpenAIServer, type RecordedRequest, type ScriptedReply } from '../../e2e/peers/openai-server';
import type { Platform, SystemSnapshot, UserFolders } from '../platform';
import { createRouter, type Router } from '../models/router';
import { RateTracker } from '../models/rateTracker';
import type { ChatMessage } from '../models/streamTypes';
import type { ModelSpec, ProviderSpec, RouteTarget } from '../models/types';
import { defaultAgentSettings, type AgentSettings } from '../stores/settingsTypes';
import { createChatStore, type ChatStore } from './chatStore';
import { TITLE_SYSTEM, createAgent, type Agent, type AgentDeps } from './loop';
import { createRunRegistry, type RunRegistry } from './runRegistry';
import type { ToolKind, ToolResult, ToolSpec } from './toolTypes';
import type { AssistantNode, ToolPart } from './types';

export const TARGET: RouteTarget = { providerId: 'scripted', modelId: 'test-model' };

export const SECOND: RouteTarget = { providerId: 'scripted', modelId: 'second-model' };

export function scriptedProvider(baseUrl: string, context = 32768): ProviderSpec {
  const caps = { tools: true, vision: true, reasoning: true };
  const models: ModelSpec[] = [
    { id: 'test-model', label: 'Modèle de test', context, caps },
    { id: 'second-model', label: 'Second modèle', context, caps: { ...caps, tools: false } },
  ];
  return { id: 'scripted', name: 'Scripted', baseUrl, defaultLimits: {}, quirks: { streamUsage: true }, models };
}

/** Time as the router and its rate tracker see it: waits move it forward at once. */
export interface FakeClock {
  now: number;
  sleeps: number[];
}

export function testRouter(baseUrl: string, options: { context?: number; clock?: FakeClock; noProviders?: boolean; chain?: RouteTarget[] } = {}): Router {
  const provider = scriptedProvider(baseUrl, options.context);
  const chain = options.chain ?? [TARGET];
  const clock = options.clock ?? { now: Date.now(), sleeps: [] };
  return createRouter({
    providers: () => (options.noProviders ? [] : [provider]),
    isEnabled: () => true,
    policy: () => ({ code: chain, reasoning: chain, fast: chain, vision: chain, long: chain }),
    keys: () => [{ id: 'k1', providerId: 'scripted', label: 'Clé 1', hint: 'sk-t••••', createdAt: 0 }],
    keyValue: () => 'sk-test',
    fallbackWhenPinned: () => true,
    tracker: new RateTracker({ storage: null, now: () => clock.now }),
    log: () => undefined,
    fetch: (url, init) => fetch(url, init),
    sleep: async (ms, signal) => {
      clock.sleeps.push(ms);
      clock.now += ms;
      if (signal?.aborted) throw new DOMException('Aborted', 'AbortError');
    },
  });
}

export interface CallSpec {
  id?: string;
  name: string;
  args: string | object;
}

/** A step that calls tools; the arguments stream in two pieces. */
export function toolCallReply(calls: CallSpec[], usage?: [number, number]): ScriptedReply {
  const events: object[] = [chunk({ role: 'assistant', content: null })];
  calls.forEach((c, index) => {
    const args = typeof c.args === 'string' ? c.args : JSON.stringify(c.args);
    const half = Math.floor(args.length / 2);
    events.push(chunk({ tool_calls: [{ index, ...(c.id ? { id: c.id } : {}), type: 'function', function: { name: c.name, arguments: args.slice(0, half) } }] }));
    events.push(chunk({ tool_calls: [{ index, function: { arguments: args.slice(half) } }] }));
  });
  events.push(chunk({}, 'tool_calls'));
  if (usage) events.push(usageChunk(usage[0], usage[1]));
  return { events };
}

export function reasoningOnlyReply(text: string): ScriptedReply {
  return { events: [chunk({ role: 'assistant', content: '' }), chunk({ reasoning_content: text }), chunk({}, 'stop')] };
}

export function lengthReply(text: string): ScriptedReply {
  return { events: [chunk({ role: 'assistant', content: '' }), chunk({ content: text }), chunk({}, 'length')] };
}

export function isTitleRequest(r: RecordedRequest): boolean {
  const messages = (r.body?.messages ?? []) as ChatMessage[];
  return messages[0]?.role === 'system' && messages[0].content === TITLE_SYSTEM;
}

/** Requests of the agent's steps, title requests left out. */
export function stepRequests(server: OpenAIServer): RecordedRequest[] {
  return server.requests.filter((r) => r.path === '/chat/completions' && !isTitleRequest(r));
}

export function messagesOf(r: RecordedRequest): ChatMessage[] {
  return (r.body?.messages ?? []) as ChatMessage[];
}

export function toolNamesOf(r: RecordedRequest): string[] {
  return ((r.body?.tools ?? []) as { function: { name: string } }[]).map((t) => t.function.name);
}

export interface Script {
  /** Replies to the agent's steps, in order; a function builds one from the request. */
  steps: (ScriptedReply | ((r: RecordedRequest) => ScriptedReply))[];
  /** Reply to title requests. */
  title: ScriptedReply;
  /** Reply when the steps are used up. */
  fallback: (r: RecordedRequest) => ScriptedReply;
}

/** Answers title requests apart from the agent's steps. */
export function scriptServer(server: OpenAIServer): Script {
  const script: Script = { steps: [], title: textReply('Titre de test'), fallback: () => textReply('Fin.') };
  server.setHandler((r) => {
    if (isTitleRequest(r)) return script.title;
    const next = script.steps.shift();
    if (!next) return script.fallback(r);
    return typeof next === 'function' ? next(r) : next;
  });
  return script;
}

const SNAPSHOT: SystemSnapshot = {
  os: 'Debian GNU/Linux 12',
  arch: 'x86_64',
  cpuName: 'Test CPU',
  cpuThreads: 4,
  cpuCores: 2,
  totalRamMb: 16384,
  availableRamMb: 8000,
  gpus: [],
  diskFreeMb: 102400,
  appleSilicon: false,
};

const FOLDERS: UserFolders = {
  user: 'ana',
  computer: 'poste',
  home: '/home/ana',
  documents: '/home/ana/Documents',
  desktop: '/home/ana/Desktop',
  downloads: '/home/ana/Downloads',
};

export interface MemoryPlatform extends Pick<Platform, 'fs' | 'system' | 'shell' | 'screen'> {
  files: Map<string, string>;
  listCalls: number;
}

/** Files keyed by "root/path". */
export function memoryPlatform(files: Record<string, string> = {}): MemoryPlatform {
  const map = new Map(Object.entries(files));
  const key = (root: string, path: string) => `${root.replace(/\/+$/, '')}/${path.replace(/^\.\//, '')}`;
  const p: MemoryPlatform = {
    files: map,
    listCalls: 0,
    fs: {
      pickFolder: async () => null,
      readFile: async (root, path) => {
        const text = map.get(key(root, path));
        if (text === undefined) throw new Error(`Fichier introuvable : ${path}`);
        return text;
      },
      writeFile: async (root, path, content) => void map.set(key(root, path), content),
      listDir: async (root) => {
        p.listCalls++;
        const prefix = `${root.replace(/\/+$/, '')}/`;
        return [...map.keys()]
          .filter((k) => k.startsWith(prefix))
          .map((k) => ({ name: k.slice(prefix.length), path: k.slice(prefix.length), isDir: false }));
      },
      glob: async () => [],
      grep: async () => [],
      exists: async (root, path) => map.has(key(root, path)),
      createDir: async (path) => path,
    },
    shell: { available: true, run: async () => Promise.reject(new Error('pas de shell ici')) },
    screen: { available: false, capture: async () => Promise.reject(new Error('pas d’écran')), pickerAvailable: false, pick: async () => Promise.reject(new Error('non')) },
    system: { info: async () => SNAPSHOT, paths: async () => FOLDERS, open: async () => undefined },
  };
  return p;
}

export interface ToolLog {
  events: string[];
}

/** An in-test tool; `run` defaults to a result naming the tool and its arguments. */
export function testTool(
  name: string,
  kind: ToolKind,
  run?: (args: Record<string, unknown>, signal: AbortSignal) => Promise<ToolResult>,
  extra: Partial<ToolSpec> = {},
): ToolSpec {
  return {
    name,
    kind,
    description: `Test tool ${name}.`,
    parameters: { type: 'object', properties: { path: { type: 'string' }, command: { type: 'string' } } },
    summarize: (args) => ({ verb: name, target: typeof args.path === 'string' ? args.path : undefined }),
    execute: (args, ctx) => (run ? run(args, ctx.signal) : Promise.resolve({ content: `${name} ok ${JSON.stringify(args)}` })),
    ...extra,
  };
}

export interface World {
  server: OpenAIServer;
  script: Script;
  chat: ChatStore;
  runs: RunRegistry;
  agent: Agent;
  platform: MemoryPlatform;
  settings: { agent: AgentSettings; userName: string };
  tools: ToolSpec[];
  clock: FakeClock;
}

export async function startServer(): Promise<OpenAIServer> {
  return startOpenAIServer();
}

export function makeWorld(
  server: OpenAIServer,
  options: {
    tools?: ToolSpec[];
    agent?: Partial<AgentSettings>;
    context?: number;
    files?: Record<string, string>;
    noProviders?: boolean;
    chain?: RouteTarget[];
    deps?: Partial<AgentDeps>;
  } = {},
): World {
  server.requests.length = 0;
  const script = scriptServer(server);
  const chat = createChatStore({ backend: null });
  const runs = createRunRegistry();
  const platform = memoryPlatform(options.files);
  const settings = { agent: { ...defaultAgentSettings(), ...options.agent }, userName: '' };
  const tools = options.tools ?? [];
  const clock: FakeClock = { now: Date.now(), sleeps: [] };
  const agent = createAgent({
    chat,
    runs,
    router: testRouter(server.baseUrl, { context: options.context, clock, noProviders: options.noProviders, chain: options.chain }),
    settings: () => settings,
    platform,
    tools: { builtins: () => tools, mcp: () => [] },
    os: 'Linux',
    frame: (fn) => setTimeout(fn, 0),
    ...options.deps,
  });
  return { server, script, chat, runs, agent, platform, settings, tools, clock };
}

/** Resolves once `probe` holds, checking after every store change; fails after `ms`. */
export function until<T>(store: { getState(): T; subscribe(fn: (s: T) => void): () => void }, probe: (s: T) => boolean, ms = 5000): Promise<T> {
  return new Promise((resolve, reject) => {
    if (probe(store.getState())) {
      resolve(store.getState());
      return;
    }
    const timer = setTimeout(() => {
      unsubscribe();
      reject(new Error('condition not reached in time'));
    }, ms);
    const unsubscribe = store.subscribe((s) => {
      if (!probe(s)) return;
      clearTimeout(timer);
      unsubscribe();
      resolve(s);
    });
  });
}

export function assistantNodes(chat: ChatStore, threadId: string): AssistantNode[] {
  const t = chat.getState().threads[threadId]!;
  return Object.values(t.nodes).filter((n): n is AssistantNode => n.role === 'assistant');
}

export function toolParts(node: AssistantNode): ToolPart[] {
  return node.parts.filter((p): p is ToolPart => p.type === 'tool');
}

export function awaitingPart(chat: ChatStore, threadId: string): ToolPart | undefined {
  for (const node of assistantNodes(chat, threadId)) {
    const part = toolParts(node).find((p) => p.status === 'awaiting');
    if (part) return part;
  }
  return undefined;
}
