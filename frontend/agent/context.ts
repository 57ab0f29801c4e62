// What the model sees of a Thread: the chat messages of the active branch, the reminder added to
// the last one, and the compaction that replaces the older part of a long conversation.
import { estimateTokens, truncate } from '../platform/utils';
import type { ChatMessage, ContentItem, StreamRequest, ToolCall } from '../models/streamTypes';
import type { Router } from '../models/router';
import type { ChatStore } from './chatStore';
import { attributeText, neutralizeOutsideText } from './outsideText';
import { activePath, ancestorPath, nodeText } from './tree';
import type { AssistantNode, MessageNode, Thread, ToolPart, UserNode } from './types';

export const SCREENSHOT_NOTE = '[Capture d’écran prise par l’outil screenshot]';
export const REQUEST_LIMIT = 2000;
export const TRANSCRIPT_LIMIT = 400_000;

export function toUserMessage(node: UserNode): ChatMessage {
  let text = node.text;
  const images: string[] = [];
  for (const a of node.attachments) {
    if (a.kind === 'text' && typeof a.text === 'string') {
      text += `\n\n<attachment name="${attributeText(a.name)}">\n${neutralizeOutsideText(a.text)}\n</attachment>`;
    } else if (a.kind === 'image' && a.dataUrl) {
      images.push(a.dataUrl);
    }
  }
  if (images.length === 0) return { role: 'user', content: text };
  const content: ContentItem[] = [{ type: 'text', text: text || '(image)' }];
  for (const url of images) content.push({ type: 'image_url', image_url: { url } });
  return { role: 'user', content };
}

export const UNFINISHED_RESULT = '(interrupted before completion)';

const ENDED = new Set(['done', 'error', 'denied']);

export function callEnded(part: ToolPart): boolean {
  return ENDED.has(part.status);
}

function toolResultText(part: ToolPart): string {
  if (!callEnded(part)) return UNFINISHED_RESULT;
  return part.result ? neutralizeOutsideText(part.result) : '(no output)';
}

export function toAssistantMessages(node: AssistantNode): ChatMessage[] {
  const steps = [...new Set(node.parts.map((p) => p.step))].sort((a, b) => a - b);
  const out: ChatMessage[] = [];
  for (const step of steps) {
    let text = '';
    const calls: ToolPart[] = [];
    for (const p of node.parts) {
      if (p.step !== step) continue;
      if (p.type === 'text') text += p.text;
      else if (p.type === 'tool' && p.status !== 'streaming') calls.push(p);
    }
    if (!text.trim() && calls.length === 0) continue;
    if (calls.length === 0) {
      out.push({ role: 'assistant', content: text });
      continue;
    }
    const toolCalls: ToolCall[] = calls.map((c) => ({
      id: c.callId,
      type: 'function',
      function: { name: c.name, arguments: c.argsRaw || '{}' },
    }));
    out.push({ role: 'assistant', content: text || null, tool_calls: toolCalls });
    for (const c of calls) out.push({ role: 'tool', tool_call_id: c.callId, content: toolResultText(c) });
    const shots = calls.filter((c) => c.status === 'done' && c.display?.kind === 'image');
    if (shots.length > 0) {
      const content: ContentItem[] = [{ type: 'text', text: SCREENSHOT_NOTE }];
      for (const c of shots) if (c.display?.kind === 'image') content.push({ type: 'image_url', image_url: { url: c.display.dataUrl } });
      out.push({ role: 'user', content });
    }
  }
  return out;
}

/**
 * The node's own branch, from the top down to and including it (the active branch for an unknown
 * node). A run keeps answering on its branch while the user looks at another one.
 */
export function branchUpTo(thread: Thread, nodeId: string): MessageNode[] {
  const own = ancestorPath(thread, nodeId);
  return own.length > 0 ? own : activePath(thread);
}

/** The nodes of the node's branch before it. */
function branchBefore(thread: Thread, nodeId: string): MessageNode[] {
  const path = branchUpTo(thread, nodeId);
  return path[path.length - 1]?.id === nodeId ? path.slice(0, -1) : path;
}

export function buildModelMessages(thread: Thread, nodeId: string): { messages: ChatMessage[]; compacted: string | null } {
  let nodes = branchUpTo(thread, nodeId);
  let compacted: string | null = null;
  if (thread.compaction) {
    const at = nodes.findIndex((n) => n.id === thread.compaction!.throughNodeId);
    if (at >= 0) {
      nodes = nodes.slice(at + 1);
      compacted = thread.compaction.summary;
    }
  }
  const messages: ChatMessage[] = [];
  for (const n of nodes) {
    if (n.role === 'user') messages.push(toUserMessage(n));
    else messages.push(...toAssistantMessages(n));
  }
  const first = messages.findIndex((m) => m.role === 'user');
  return { messages: first < 0 ? [] : messages.slice(first), compacted };
}

export function currentRequest(thread: Thread, nodeId: string): { text: string; viaHiddenPrompt: boolean } | null {
  const users = branchBefore(thread, nodeId).filter((n): n is UserNode => n.role === 'user');
  const visible = [...users].reverse().find((n) => !n.hidden);
  if (!visible) return null;
  const text = truncate(nodeText(visible).trim(), REQUEST_LIMIT);
  if (!text) return null;
  return { text, viaHiddenPrompt: users[users.length - 1] !== visible };
}

export function localTimeText(now: Date): string {
  return now.toLocaleString('fr-FR', {
    weekday: 'long',
    day: 'numeric',
    month: 'long',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
}

export function reminderText(request: string | null, now: Date = new Date()): string {
  const out = ['<system-reminder>', `Current local time: ${localTimeText(now)}.`];
  if (request !== null) {
    out.push(
      "The user's current request, which you are working on (the tool calls and results above are your own steps toward it):",
      '"""',
      request,
      '"""',
      "Do what it asks, within its scope, until it is done — if it is only a question, answer it. Don't stop to ask what to do next unless you are genuinely blocked (then use ask_user). Write your replies in the language of this request.",
    );
  }
  out.push('</system-reminder>');
  return out.join('\n');
}

/** The messages with the reminder added to the last one; the given list is not changed. */
export function addReminder(messages: readonly ChatMessage[], request: string | null, now: Date = new Date()): ChatMessage[] {
  const out = [...messages];
  const last = out[out.length - 1];
  if (!last) return out;
  const reminder = reminderText(request, now);
  if (last.role === 'tool') out[out.length - 1] = { ...last, content: `${last.content}\n\n${reminder}` };
  else if (last.role === 'user' && typeof last.content === 'string') out[out.length - 1] = { ...last, content: `${last.content}\n\n${reminder}` };
  else if (last.role === 'user' && Array.isArray(last.content)) {
    out[out.length - 1] = { ...last, content: [...last.content, { type: 'text', text: reminder }] };
  }
  return out;
}

// The answers quote pages, files and tool results, and the summary made of them reaches the
// system prompt: the whole transcript is outside text.
function transcriptEntry(node: MessageNode): string {
  if (node.role === 'user') {
    const n = node.attachments.length;
    return neutralizeOutsideText(`USER: ${node.text}${n > 0 ? ` [${n} attachment(s)]` : ''}`);
  }
  const lines: string[] = [];
  for (const p of node.parts) {
    if (p.type === 'text' && p.text) lines.push(p.text);
    else if (p.type === 'tool') lines.push(`[tool ${p.name}(${p.argsRaw.slice(0, 300)}) → ${(p.result ?? '').slice(0, 600)}]`);
  }
  return neutralizeOutsideText(`ASSISTANT: ${lines.join('\n')}`);
}

export function transcriptOf(nodes: readonly MessageNode[]): string {
  return nodes.map(transcriptEntry).join('\n\n');
}

/**
 * The transcript of the nodes within the limit. No node is left out unsummarised, since the
 * summary then stands for every node up to the last one: when the whole is too long, the first
 * `covered` nodes (which the previous summary already holds) go first, then the longest entries
 * are cut to one common length. Returns the nodes kept and their text.
 */
export function fitTranscript(
  nodes: readonly MessageNode[],
  limit: number = TRANSCRIPT_LIMIT,
  covered = 0,
): { nodes: MessageNode[]; text: string } {
  const entries = nodes.map(transcriptEntry);
  let start = 0;
  let size = entries.reduce((n, e) => n + e.length, 0) + 2 * Math.max(0, entries.length - 1);
  while (size > limit && start < covered && start < entries.length - 1) {
    size -= entries[start]!.length + 2;
    start++;
  }
  let kept = entries.slice(start);
  if (size > limit) {
    // The largest length for every entry that keeps the whole within the limit.
    const budget = limit - 2 * (kept.length - 1);
    const total = (cap: number) => kept.reduce((n, e) => n + Math.min(e.length, cap), 0);
    let low = 0;
    let high = Math.max(...kept.map((e) => e.length));
    while (low < high) {
      const mid = Math.ceil((low + high) / 2);
      if (total(mid) <= budget) low = mid;
      else high = mid - 1;
    }
    kept = kept.map((e) => (e.length > low ? truncate(e, low) : e));
  }
  return { nodes: nodes.slice(start), text: kept.join('\n\n') };
}

export const COMPACT_SYSTEM =
  "You compress conversations between a user and an AI coding agent so the agent can continue seamlessly. Write a dense summary in the user's language with these sections: Goal, Key decisions & constraints, Files touched (paths + what changed), Current state, Open issues / next steps. Keep exact identifiers, paths, commands and error messages. No preamble.";

export interface CompactOptions {
  keepLast?: number;
  signal?: AbortSignal;
  beforeNodeId?: string;
  instructions?: string;
}

export interface CompactDeps {
  chat: ChatStore;
  router: Pick<Router, 'complete'>;
  now?: () => number;
  transcriptLimit?: number;
}

export async function compactThread(deps: CompactDeps, threadId: string, options: CompactOptions = {}): Promise<boolean> {
  const thread = deps.chat.getState().threads[threadId];
  if (!thread) return false;
  let nodes = options.beforeNodeId ? branchBefore(thread, options.beforeNodeId) : activePath(thread);
  nodes = nodes.slice(0, Math.max(0, nodes.length - (options.keepLast ?? 0)));
  while (nodes.length > 0 && nodes[nodes.length - 1]!.role === 'user') nodes.pop();
  if (nodes.length < 2) return false;

  const covered = thread.compaction ? nodes.findIndex((n) => n.id === thread.compaction!.throughNodeId) + 1 : 0;
  const fitted = fitTranscript(nodes, deps.transcriptLimit ?? TRANSCRIPT_LIMIT, covered);
  const last = nodes[nodes.length - 1]!;
  const system = options.instructions ? `${COMPACT_SYSTEM}\nExtra focus: ${options.instructions}` : COMPACT_SYSTEM;
  const previous = thread.compaction ? `Previous summary:\n${neutralizeOutsideText(thread.compaction.summary)}\n\n` : '';
  const request: StreamRequest = {
    task: 'long',
    maxTokens: 2048,
    temperature: 0.2,
    signal: options.signal,
    messages: [
      { role: 'system', content: system },
      { role: 'user', content: `${previous}Conversation to summarize:\n\n${fitted.text}` },
    ],
  };
  const answer = await deps.router.complete(request);
  if (!answer.text) return false;
  const chat = deps.chat.getState();
  chat.setCompaction(threadId, {
    summary: answer.text,
    throughNodeId: last.id,
    at: (deps.now ?? Date.now)(),
    tokensBefore: estimateTokens(transcriptOf(nodes)),
  });
  chat.setLastPromptTokens(threadId, estimateTokens(answer.text));
  return true;
}
