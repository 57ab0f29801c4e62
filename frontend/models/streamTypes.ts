// Requests to the router and what it streams back.
import type { ProviderErrorReason } from './errors';
import type { RouteTarget, TaskId } from './types';

export interface TextItem {
  type: 'text';
  text: string;
}

export interface ImageItem {
  type: 'image_url';
  image_url: { url: string };
}

export type ContentItem = TextItem | ImageItem;

export interface ToolCall {
  id: string;
  type: 'function';
  function: { name: string; arguments: string };
}

/** Model messages in the chat-completions form used everywhere inside the front end. */
export type ChatMessage =
  | { role: 'system'; content: string }
  | { role: 'user'; content: string | ContentItem[] }
  | { role: 'assistant'; content: string | null; tool_calls?: ToolCall[] }
  | { role: 'tool'; tool_call_id: string; content: string };

export interface ToolFunction {
  type: 'function';
  function: { name: string; description: string; parameters: unknown };
}

export interface StreamRequest {
  task: TaskId;
  messages: ChatMessage[];
  tools?: ToolFunction[];
  pinned?: RouteTarget | null;
  signal?: AbortSignal;
  temperature?: number;
  maxTokens?: number;
  /** The user asked for visible thinking; model access treats every answer the same. */
  promptedThinking?: boolean;
  /** Shorter system prompt for a model that will not use native tools. */
  systemLite?: string;
}

export type FallbackReason = 'unsupported' | 'interrupted' | ProviderErrorReason;

export type StreamEvent =
  | { type: 'attempt'; target: RouteTarget; keyId: string | null; attempt: number }
  | { type: 'fallback'; from: RouteTarget; to: RouteTarget | null; reason: FallbackReason; detail: string }
  | { type: 'waiting'; ms: number; detail: string }
  | { type: 'reasoning'; delta: string }
  | { type: 'text'; delta: string }
  | { type: 'tool_call'; index: number; id?: string; name?: string; argsDelta?: string }
  | { type: 'reset_tool_calls' }
  | { type: 'usage'; promptTokens: number; completionTokens: number }
  | { type: 'done'; finishReason: string | null; target: RouteTarget };

/** What one try has streamed so far; the router resets it before each try. */
export interface AttemptProgress {
  text: string;
  toolCalls: boolean;
}

export type RouterEventKind = 'success' | 'error' | 'cooldown' | 'wait';

/** One entry of the router event log. */
export interface RouterEvent {
  id: string;
  ts: number;
  kind: RouterEventKind;
  task: TaskId;
  target: RouteTarget;
  keyId: string | null;
  status?: number;
  reason?: string;
  message?: string;
  latencyMs?: number;
  ttftMs?: number;
  tokensIn?: number;
  tokensOut?: number;
  /** The request (one router stream) the entry belongs to; absent in entries logged before it was kept. */
  requestId?: string;
  /** The request's final failure, logged once when every candidate failed. */
  final?: boolean;
}

/** Fields of a new log entry; the log adds the id and the time. */
export type RouterEventInput = Omit<RouterEvent, 'id' | 'ts'>;
