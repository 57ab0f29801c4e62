// The agent run loop: one user message becomes one assistant node, step after step, until the
// model answers without tools, the user stops it, an error ends it or the step limit is reached.
import type { Platform } from '../platform';
import { abortError, errorText, estimateTokens, isAbortError, isRecord, makeId, truncate } from '../platform/utils';
import { NoRouteError } from '../models/errors';
import { estimateMessageTokens } from '../models/messages';
import type { Router } from '../models/router';
import type { ChatMessage, StreamEvent, StreamRequest } from '../models/streamTypes';
import type { RouteTarget, TaskId } from '../models/types';
import type { AgentSettings } from '../stores/settingsTypes';
import type { ChatStore } from './chatStore';
import { addReminder, branchUpTo, buildModelMessages, callEnded, compactThread, currentRequest, UNFINISHED_RESULT } from './context';
import { createGate, INTERRUPTED_RESULT, toolFunctions, type Gate, type ToolSource } from './gate';
import { buildSystemPrompt, createPromptCaches, detectOs, readProjectMemory, type PromptCaches, type PromptInputs } from './prompt';
import type { RunRegistry } from './runRegistry';
import type { ToolArgs } from './toolTypes';
import { activePath, nodeText } from './tree';
import {
  NEW_THREAD_TITLE,
  type AssistantNode,
  type Attachment,
  type Part,
  type PermissionMode,
  type RouteInfo,
  type Thread,
  type ToolPart,
  type UserNode,
} from './types';

export const LENGTH_NOTE =
  '[Note système] Ta réponse précédente a atteint la limite de longueur. Continue exactement là où elle s’est arrêtée, sans répéter ni commenter la coupure.';
export const NUDGE_NOTE =
  '[Note système] Tu as réfléchi sans écrire de réponse. Écris maintenant ta réponse à l’utilisateur (sans mentionner cette note).';
export const CONTINUE_TEXT = 'Continue where you left off.';
export const THREAD_GONE = 'Conversation introuvable.';
export const TITLE_SYSTEM =
  'Write a 2-6 word title for this conversation, in the same language as the message. Output the title only: no quotes, no trailing punctuation.';
export const stepLimitText = (n: number) => `Limite de ${n} étapes atteinte. L’agent s’est mis en pause.`;

const MAX_LENGTH_CONTINUATIONS = 3;
const MAX_NUDGES = 2;
const MAX_TOKENS = 8192;
const LONG_TASK_TOKENS = 100_000;
const DEFAULT_WINDOW = 128_000;
const ARGS_UPDATE_MS = 80;
const HIDDEN_FRAME_MS = 60;
const FRAME_FALLBACK_MS = 250;
const MENTION_LIMIT = 8;
const MENTION_TEXT_LIMIT = 200_000;

export type ParsedArgs = { ok: true; args: ToolArgs } | { ok: false; error: string };

/** Parses streamed tool arguments, mending a trailing comma or missing closing braces. */
export function repairToolArgs(raw: string): ParsedArgs {
  const text = raw.trim() || '{}';
  let firstError: string;
  try {
    const value: unknown = JSON.parse(text);
    return isRecord(value) ? { ok: true, args: value } : { ok: false, error: 'arguments must be a JSON object' };
  } catch (error) {
    firstError = errorText(error);
  }
  let mended = text.replace(/,\s*([}\]])/g, '$1');
  const opens = (text.match(/\{/g) ?? []).length;
  const closes = (text.match(/\}/g) ?? []).length;
  if (opens > closes) mended += '}'.repeat(opens - closes);
  try {
    const value: unknown = JSON.parse(mended);
    if (isRecord(value)) return { ok: true, args: value };
  } catch {
    // the first error says more
  }
  return { ok: false, error: firstError };
}

/** Blanks collapsed, trimmed, cut to `max` characters with "…". */
export function cutText(text: string, max: number): string {
  return truncate(text.replace(/\s+/g, ' ').trim(), max);
}

export function cleanTitle(answer: string): string {
  const stripped = answer.replace(/^["'«\s]+/, '').replace(/["'»\s.]+$/, '');
  return (stripped.split('\n')[0] ?? '').slice(0, 60).trim();
}

const MENTION = /(?:^|\s)@([\p{L}\p{N}_./\\-]*\.[\p{L}\p{N}_]+)/gu;

export function findMentions(text: string): string[] {
  const out: string[] = [];
  for (const m of text.matchAll(MENTION)) {
    const path = m[1]!;
    if (!out.includes(path)) out.push(path);
    if (out.length >= MENTION_LIMIT) break;
  }
  return out;
}

export interface AgentDeps {
  chat: ChatStore;
  runs: RunRegistry;
  router: Pick<Router, 'stream' | 'complete' | 'candidates' | 'resolve'>;
  settings: () => { agent: AgentSettings; userName: string };
  platform: Pick<Platform, 'fs' | 'system' | 'shell' | 'screen'>;
  tools: ToolSource;
  /** Enabled skills (name, description). */
  skills?: () => readonly { name: string; description: string }[];
  caches?: PromptCaches;
  os?: string;
  /** Slash commands; true when the text was handled as one. */
  commands?: (threadId: string, text: string, attachments: Attachment[]) => boolean | Promise<boolean>;
  /** A "# note" message. */
  memoryNote?: (threadId: string, note: string) => void | Promise<void>;
  /** Schedules a DeltaBuffer flush. */
  frame?: (fn: () => void) => void;
  now?: () => number;
}

export interface StepOutcome {
  calls: ToolPart[];
  finish: string | null;
  wroteText: boolean;
}

export interface Agent {
  gate: Gate;
  caches: PromptCaches;
  send(threadId: string, text: string, attachments?: Attachment[]): Promise<void>;
  runPrompt(threadId: string, text: string, attachments: Attachment[], command?: string, display?: string): Promise<void>;
  regenerate(threadId: string, assistantId: string): Promise<void>;
  editAndResend(threadId: string, userId: string, text: string): Promise<void>;
  continueRun(threadId: string): Promise<void>;
  stop(threadId: string): void;
  expandMentions(threadId: string, text: string, attachments: Attachment[]): Promise<Attachment[]>;
  chooseTask(thread: Thread, messages: readonly ChatMessage[]): TaskId;
  contextWindow(thread: Thread): { context: number; target: RouteTarget | null };
  /** The model a message with an image would go to now: null when no model is usable. */
  imageModel(thread: Thread): { label: string; vision: boolean } | null;
  generateTitle(threadId: string): Promise<void>;
  /** The title request started after the latest run of the Thread. */
  titleDone(threadId: string): Promise<void>;
  runAssistant(threadId: string, parentId: string): Promise<void>;
}

/** Runs fn once on the next display frame (or soon after when none is painted). */
export function nextFrame(fn: () => void): void {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    fn();
  };
  if (typeof document !== 'undefined' && document.visibilityState === 'visible' && typeof requestAnimationFrame === 'function') {
    requestAnimationFrame(once);
    // A window that paints no frames (covered, on another workspace) still gets its text.
    setTimeout(once, FRAME_FALLBACK_MS);
  } else {
    setTimeout(once, HIDDEN_FRAME_MS);
  }
}

export function createAgent(deps: AgentDeps): Agent {
  const now = deps.now ?? Date.now;
  const chat = () => deps.chat.getState();
  const runs = () => deps.runs.getState();
  const skills = deps.skills ?? (() => []);
  const caches = deps.caches ?? createPromptCaches(deps.platform);
  const frame = deps.frame ?? nextFrame;
  const gate = createGate({ chat: deps.chat, runs: deps.runs, tools: deps.tools, platform: deps.platform, enabledSkills: skills, now });
  const titles = new Map<string, Promise<void>>();

  const isRunning = (threadId: string) => threadId in runs().running;
  /** Holds the Thread at once, before any wait, so that two sends in one tick start one run. */
  const reserve = (threadId: string): AbortController | null => {
    const controller = new AbortController();
    return runs().reserve(threadId, controller) ? controller : null;
  };
  /** Ends a hold, unless the registry already belongs to another run. */
  const release = (threadId: string, controller: AbortController) => {
    if (runs().running[threadId]?.controller === controller) runs().finish(threadId);
  };
  // The hold of a send whose slash command is running: the command may start the run itself.
  const commandHolds = new Map<string, AbortController>();
  const rootOf = (thread: Thread) => (thread.projectId ? (chat().projects[thread.projectId]?.root ?? null) : null);

  function routeInfo(target: RouteTarget): RouteInfo {
    const resolved = deps.router.resolve(target);
    return {
      providerId: target.providerId,
      modelId: target.modelId,
      providerName: resolved?.provider.name ?? target.providerId,
      modelLabel: resolved?.model.label ?? target.modelId,
    };
  }

  function chooseTask(thread: Thread, messages: readonly ChatMessage[]): TaskId {
    if (thread.settings.task !== 'auto') return thread.settings.task;
    const lastUser = [...messages].reverse().find((m) => m.role === 'user');
    if (lastUser && Array.isArray(lastUser.content) && lastUser.content.some((c) => c.type === 'image_url')) return 'vision';
    if (estimateMessageTokens(messages) > LONG_TASK_TOKENS) return 'long';
    return rootOf(thread) ? 'code' : 'reasoning';
  }

  function contextWindow(thread: Thread): { context: number; target: RouteTarget | null } {
    const pinned = thread.settings.pinned;
    const known = pinned ? deps.router.resolve(pinned) : null;
    if (pinned && known) return { context: known.model.context, target: pinned };
    const task: TaskId = thread.settings.task !== 'auto' ? thread.settings.task : rootOf(thread) ? 'code' : 'reasoning';
    const first = deps.router.candidates({ task, messages: [], tools: [] })[0];
    const model = first ? deps.router.resolve(first) : null;
    return model ? { context: model.model.context, target: first! } : { context: DEFAULT_WINDOW, target: null };
  }

  function imageModel(thread: Thread): { label: string; vision: boolean } | null {
    const task: TaskId = thread.settings.task !== 'auto' ? thread.settings.task : 'vision';
    const image: ChatMessage = { role: 'user', content: [{ type: 'image_url', image_url: { url: 'data:,' } }] };
    const first = deps.router.candidates({ task, messages: [image], tools: [], pinned: thread.settings.pinned })[0];
    const model = first ? deps.router.resolve(first) : null;
    return model ? { label: model.model.label, vision: model.model.caps.vision } : null;
  }

  /** Deltas reach the store at most once per display frame. */
  function deltaBuffer(threadId: string, nodeId: string) {
    const pending = new Map<string, string>();
    let scheduled = false;
    const flush = () => {
      scheduled = false;
      if (pending.size === 0) return;
      const items = [...pending];
      pending.clear();
      for (const [partId, text] of items) chat().appendPartText(threadId, nodeId, partId, text);
    };
    return {
      push(partId: string, delta: string) {
        pending.set(partId, (pending.get(partId) ?? '') + delta);
        if (!scheduled) {
          scheduled = true;
          frame(flush);
        }
      },
      flush,
    };
  }

  async function consumeStream(threadId: string, nodeId: string, step: number, request: StreamRequest): Promise<StepOutcome> {
    runs().setPhase(threadId, 'connecting');
    const buffer = deltaBuffer(threadId, nodeId);
    let textPart: string | null = null;
    let thinkingPart: string | null = null;
    const calls = new Map<number, { partId: string; callId: string; made: boolean; name: string; args: string }>();
    let lastArgsUpdate = 0;
    let finish: string | null = null;
    let wroteText = false;

    const add = (part: Part) => {
      buffer.flush();
      chat().addPart(threadId, nodeId, part);
    };
    const closeReasoning = () => {
      if (!thinkingPart) return;
      buffer.flush();
      chat().patchPart(threadId, nodeId, thinkingPart, { endedAt: now() });
      thinkingPart = null;
    };
    const showCall = (call: { partId: string; callId: string; name: string; args: string }, extra: Partial<ToolPart> = {}) => {
      const parsed = repairToolArgs(call.args);
      chat().patchPart(threadId, nodeId, call.partId, {
        name: call.name,
        callId: call.callId,
        argsRaw: call.args,
        args: parsed.ok ? parsed.args : {},
        ...extra,
      });
    };

    const handle = (event: StreamEvent) => {
      switch (event.type) {
        case 'attempt':
          chat().patchAssistant(threadId, nodeId, { route: routeInfo(event.target) });
          break;
        case 'fallback':
          add({
            id: makeId('p_'),
            type: 'route',
            step,
            from: routeInfo(event.from),
            to: event.to ? routeInfo(event.to) : null,
            reason: event.reason,
            detail: event.detail,
          });
          break;
        case 'waiting':
          runs().setPhase(threadId, 'waiting');
          add({ id: makeId('p_'), type: 'wait', step, ms: event.ms, detail: event.detail, at: now() });
          break;
        case 'reasoning':
          runs().setPhase(threadId, 'thinking');
          if (!thinkingPart) {
            const id = makeId('p_');
            add({ id, type: 'thinking', step, text: '', startedAt: now() });
            thinkingPart = id;
            textPart = null;
          }
          buffer.push(thinkingPart, event.delta);
          break;
        case 'text':
          if (/\S/.test(event.delta)) wroteText = true;
          closeReasoning();
          runs().setPhase(threadId, 'writing');
          if (!textPart) {
            const id = makeId('p_');
            add({ id, type: 'text', step, text: '' });
            textPart = id;
          }
          buffer.push(textPart, event.delta);
          break;
        case 'tool_call': {
          closeReasoning();
          textPart = null;
          runs().setPhase(threadId, 'tool');
          let call = calls.get(event.index);
          if (!call) {
            call = { partId: makeId('p_'), callId: event.id ?? makeId('call_'), made: !event.id, name: event.name ?? '', args: '' };
            calls.set(event.index, call);
            add({ id: call.partId, type: 'tool', step, callId: call.callId, name: call.name, argsRaw: '', args: {}, status: 'streaming', startedAt: now() });
          } else {
            if (event.id && call.made) {
              call.callId = event.id;
              call.made = false;
            }
            if (event.name && !call.name) call.name = event.name;
          }
          if (event.argsDelta) call.args += event.argsDelta;
          if (now() - lastArgsUpdate >= ARGS_UPDATE_MS) {
            lastArgsUpdate = now();
            showCall(call);
          }
          break;
        }
        case 'reset_tool_calls':
          buffer.flush();
          for (const call of calls.values()) chat().removePart(threadId, nodeId, call.partId);
          calls.clear();
          break;
        case 'usage': {
          const node = chat().threads[threadId]?.nodes[nodeId];
          const usage = node?.role === 'assistant' ? node.usage : undefined;
          const prompt = event.promptTokens ?? 0;
          const completion = event.completionTokens ?? 0;
          chat().patchAssistant(threadId, nodeId, {
            usage: { input: (usage?.input ?? 0) + prompt, output: (usage?.output ?? 0) + completion },
          });
          chat().setLastPromptTokens(threadId, prompt + completion);
          break;
        }
        case 'done':
          finish = event.finishReason;
          break;
      }
    };

    try {
      for await (const event of deps.router.stream(request)) handle(event);
    } finally {
      buffer.flush();
    }
    closeReasoning();
    for (const call of calls.values()) showCall(call, { status: 'pending' });
    const node = chat().threads[threadId]?.nodes[nodeId];
    const parts = node?.role === 'assistant' ? node.parts : [];
    const out: ToolPart[] = [];
    for (const call of calls.values()) {
      const part = parts.find((p) => p.id === call.partId);
      if (part?.type === 'tool') out.push(part);
    }
    return { calls: out, finish, wroteText };
  }

  async function promptFor(thread: Thread, nodeId: string, mode: PermissionMode, step: number, notes: ChatMessage[]) {
    const threadId = thread.id;
    const root = rootOf(thread);
    const project = thread.projectId ? chat().projects[thread.projectId] : undefined;
    const tools = gate.offeredTools(root !== null, thread.settings.webSearch, mode);
    const [memory, tree, machine] = await Promise.all([
      readProjectMemory(deps.platform, root),
      caches.workspaceSnapshot(root),
      caches.machineSummary(),
    ]);
    // Read afresh after the wait.
    const current = chat().threads[threadId];
    if (!current) throw new Error(THREAD_GONE);
    const { messages, compacted } = buildModelMessages(current, nodeId);
    const { agent, userName } = deps.settings();
    const inputs: PromptInputs = {
      root,
      projectName: project?.name ?? null,
      projectInstructions: project?.instructions ?? '',
      agentRules: memory.text,
      agentRulesFile: memory.file,
      globalInstructions: agent.globalInstructions,
      globalMemory: agent.memory,
      userName,
      tree,
      mode,
      style: current.settings.style,
      thinking: current.settings.thinking,
      tools,
      todos: current.todos,
      compactedSummary: compacted,
      os: deps.os ?? detectOs(),
      shellAvailable: deps.platform.shell.available,
      machine,
      skills: skills(),
      lite: false,
    };
    const system = buildSystemPrompt(inputs);
    const lite = buildSystemPrompt({ ...inputs, lite: true });
    const functions = toolFunctions(tools);
    caches.tokenFigures.set(threadId, { system: estimateTokens(system), tools: estimateTokens(JSON.stringify(functions)) });
    const request = currentRequest(current, nodeId);
    const requestText = request && (step > 0 || request.viaHiddenPrompt) ? request.text : null;
    const withNotes = [...messages, ...notes];
    const stream: StreamRequest = {
      task: chooseTask(current, messages),
      messages: [{ role: 'system', content: system }, ...addReminder(withNotes, requestText, new Date(now()))],
      tools: functions,
      pinned: current.settings.pinned,
      temperature: agent.temperature,
      maxTokens: MAX_TOKENS,
      promptedThinking: current.settings.thinking,
      systemLite: lite,
    };
    return { stream, root, offered: tools.map((t) => t.name) };
  }

  async function agentLoop(threadId: string, nodeId: string, signal: AbortSignal): Promise<void> {
    const agent = deps.settings().agent;
    const maxSteps = agent.maxSteps;
    let modeOverride: PermissionMode | null = null;
    let continuations = 0;
    let continueFlag = false;
    let nudges = 0;
    let nudgeFlag = false;

    for (let step = 0; step < maxSteps; step++) {
      if (signal.aborted) throw abortError();
      let thread = chat().threads[threadId];
      if (!thread) throw new Error(THREAD_GONE);
      const mode = modeOverride ?? thread.settings.mode;

      if (step === 0 && agent.autoCompact) {
        const window = contextWindow(thread).context;
        const size = thread.lastPromptTokens ?? estimateMessageTokens(buildModelMessages(thread, nodeId).messages);
        if (size > window * agent.compactThreshold && branchUpTo(thread, nodeId).length > 4) {
          runs().setPhase(threadId, 'compacting');
          await compactThread({ chat: deps.chat, router: deps.router, now }, threadId, { keepLast: 2, signal, beforeNodeId: nodeId });
          thread = chat().threads[threadId];
          if (!thread) throw new Error(THREAD_GONE);
        }
      }

      const notes: ChatMessage[] = continueFlag
        ? [{ role: 'user', content: LENGTH_NOTE }]
        : nudgeFlag
          ? [{ role: 'user', content: NUDGE_NOTE }]
          : [];
      const { stream, root, offered } = await promptFor(thread, nodeId, mode, step, notes);
      const outcome = await consumeStream(threadId, nodeId, step, { ...stream, signal });

      nudgeFlag = false;
      if (outcome.calls.length === 0) {
        if (outcome.finish === 'length' && continuations < MAX_LENGTH_CONTINUATIONS) {
          continuations++;
          continueFlag = true;
          continue;
        }
        if (!outcome.wroteText && nudges < MAX_NUDGES) {
          nudges++;
          nudgeFlag = true;
          continue;
        }
        return;
      }
      continueFlag = false;

      const prepared = outcome.calls.map((part) => {
        const spec = gate.findTool(part.name);
        const parsed = repairToolArgs(part.argsRaw);
        return { part, spec, args: parsed.ok ? parsed.args : null, error: parsed.ok ? null : parsed.error };
      });
      const run = (c: (typeof prepared)[number]) =>
        gate.runToolCall(threadId, nodeId, c.part, c.spec, c.args, c.error, root, signal, offered);

      const together = prepared.filter((c) => c.spec && (c.spec.kind === 'read' || c.spec.kind === 'network'));
      const settled = await Promise.allSettled(together.map(run));
      const failed = settled.find((s) => s.status === 'rejected');
      if (failed) throw (failed as PromiseRejectedResult).reason;
      for (const c of prepared) {
        if (together.includes(c)) continue;
        if (signal.aborted) throw abortError();
        const result = await run(c);
        if (result.mode) modeOverride = result.mode;
      }
      if (signal.aborted) throw abortError();
    }

    const node = chat().threads[threadId]?.nodes[nodeId];
    if (node?.role === 'assistant') {
      chat().addPart(threadId, nodeId, { id: makeId('p_'), type: 'notice', step: maxSteps, level: 'warn', action: 'continue', text: stepLimitText(maxSteps) });
    }
  }

  async function generateTitle(threadId: string): Promise<void> {
    const thread = chat().threads[threadId];
    if (!thread || thread.title !== NEW_THREAD_TITLE) return;
    const first = activePath(thread).find((n): n is UserNode => n.role === 'user' && !n.hidden);
    if (!first) return;
    const text = nodeText(first);
    const fallback = cutText(text, 48) || 'Conversation';
    let title: string;
    try {
      const answer = await deps.router.complete({
        task: 'fast',
        maxTokens: 24,
        temperature: 0.3,
        messages: [
          { role: 'system', content: TITLE_SYSTEM },
          { role: 'user', content: cutText(text, 2000) },
        ],
      });
      title = cleanTitle(answer.text) || fallback;
    } catch {
      title = fallback;
    }
    // The user may have named it meanwhile.
    if (chat().threads[threadId]?.title === NEW_THREAD_TITLE) chat().renameThread(threadId, title);
  }

  /** Calls a stopped or failed run left unfinished end as failed: nothing waits or streams after the run. */
  function endUnfinishedCalls(threadId: string, nodeId: string, result: string) {
    const node = chat().threads[threadId]?.nodes[nodeId];
    if (node?.role !== 'assistant') return;
    for (const p of node.parts) {
      if (p.type === 'tool' && !callEnded(p)) chat().patchPart(threadId, nodeId, p.id, { status: 'error', result, endedAt: now() });
    }
  }

  async function runAssistant(threadId: string, parentId: string): Promise<void> {
    const controller = reserve(threadId);
    if (controller) await runHeld(threadId, parentId, controller);
  }

  async function runHeld(threadId: string, parentId: string, controller: AbortController): Promise<void> {
    const nodeId = chat().startAssistant(threadId, parentId);
    runs().start(threadId, nodeId, controller);
    try {
      await agentLoop(threadId, nodeId, controller.signal);
      chat().patchAssistant(threadId, nodeId, { status: 'done', finishedAt: now() });
    } catch (error) {
      const stopped = isAbortError(error) || controller.signal.aborted;
      endUnfinishedCalls(threadId, nodeId, stopped ? INTERRUPTED_RESULT : UNFINISHED_RESULT);
      if (stopped) {
        chat().patchAssistant(threadId, nodeId, { status: 'stopped', finishedAt: now() });
      } else {
        const node = chat().threads[threadId]?.nodes[nodeId] as AssistantNode | undefined;
        const step = node?.parts.reduce((max, p) => Math.max(max, p.step), 0) ?? 0;
        const noAttempt = error instanceof NoRouteError && error.attempts.length === 0;
        chat().addPart(threadId, nodeId, {
          id: makeId('p_'),
          type: 'notice',
          step,
          level: 'error',
          text: errorText(error),
          action: noAttempt ? 'settings' : 'retry',
        });
        chat().patchAssistant(threadId, nodeId, { status: 'error', finishedAt: now() });
      }
    } finally {
      release(threadId, controller);
      titles.set(threadId, generateTitle(threadId).catch(() => undefined));
    }
  }

  async function expandMentions(threadId: string, text: string, attachments: Attachment[]): Promise<Attachment[]> {
    const thread = chat().threads[threadId];
    const root = thread ? rootOf(thread) : null;
    if (!root) return [];
    const names = new Set(attachments.map((a) => a.name));
    const out: Attachment[] = [];
    for (const path of findMentions(text)) {
      if (names.has(path)) continue;
      try {
        const content = await deps.platform.fs.readFile(root, path);
        out.push({
          id: makeId('att_'),
          name: path,
          mime: 'text/plain',
          size: content.length,
          kind: 'text',
          text: content.slice(0, MENTION_TEXT_LIMIT),
        });
      } catch {
        // an unreadable mention is left as text
      }
    }
    return out;
  }

  async function promptHeld(threadId: string, controller: AbortController, text: string, attachments: Attachment[], command?: string, display?: string) {
    const extra = await expandMentions(threadId, display ?? text, attachments);
    if (!chat().threads[threadId]) return;
    const userId = chat().appendUser(threadId, { text, attachments: [...attachments, ...extra], command, display });
    await runHeld(threadId, userId, controller);
  }

  async function runPrompt(threadId: string, text: string, attachments: Attachment[], command?: string, display?: string) {
    const handed = commandHolds.get(threadId);
    commandHolds.delete(threadId);
    const controller = handed && runs().running[threadId]?.controller === handed ? handed : reserve(threadId);
    if (!controller) return;
    try {
      await promptHeld(threadId, controller, text, attachments, command, display);
    } finally {
      release(threadId, controller);
    }
  }

  return {
    gate,
    caches,
    async send(threadId, text, attachments = []) {
      const trimmed = text.trim();
      if ((!trimmed && attachments.length === 0) || !chat().threads[threadId]) return;
      const held = reserve(threadId);
      if (!held) return;
      try {
        const note = /^#\s+(\S[\s\S]*)$/.exec(trimmed);
        if (note && attachments.length === 0) {
          await deps.memoryNote?.(threadId, note[1]!);
          return;
        }
        if (trimmed.startsWith('/') && deps.commands) {
          commandHolds.set(threadId, held);
          let handled: boolean;
          try {
            handled = await deps.commands(threadId, trimmed, attachments);
          } finally {
            if (commandHolds.get(threadId) === held) commandHolds.delete(threadId);
          }
          // Handled, or the command used the hold for a run of its own.
          if (handled || runs().running[threadId]?.controller !== held) return;
        }
        await promptHeld(threadId, held, trimmed, attachments);
      } finally {
        release(threadId, held);
      }
    },
    runPrompt,
    async regenerate(threadId, assistantId) {
      const node = chat().threads[threadId]?.nodes[assistantId];
      if (!node || node.role !== 'assistant' || isRunning(threadId)) return;
      await runAssistant(threadId, node.parentId);
    },
    async editAndResend(threadId, userId, text) {
      if (isRunning(threadId)) return;
      const id = chat().editUser(threadId, userId, text);
      if (id === userId) return;
      await runAssistant(threadId, id);
    },
    async continueRun(threadId) {
      if (!chat().threads[threadId] || isRunning(threadId)) return;
      const userId = chat().appendUser(threadId, { text: CONTINUE_TEXT, attachments: [], hidden: true });
      await runAssistant(threadId, userId);
    },
    stop: (threadId) => runs().stop(threadId),
    expandMentions,
    chooseTask,
    contextWindow,
    imageModel,
    generateTitle,
    titleDone: (threadId) => titles.get(threadId) ?? Promise.resolve(),
    runAssistant,
  };
}
