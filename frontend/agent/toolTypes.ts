// What a tool is, what it returns and what the chat view shows of it.
import type { PermissionMode, Todo } from './types';

export type ToolKind = 'read' | 'edit' | 'exec' | 'network' | 'meta' | 'capture';

export interface ImageShotDisplay {
  dataUrl: string;
  width: number;
  height: number;
}

export type ToolDisplay =
  | { kind: 'text'; text: string }
  | { kind: 'file'; path: string; content: string; language: string; startLine: number; totalLines: number }
  | { kind: 'diff'; path: string; before: string; after: string; added: number; removed: number; created?: boolean }
  | { kind: 'tree'; text: string }
  | { kind: 'list'; items: string[]; truncated: boolean }
  | { kind: 'matches'; matches: { path: string; line: number; text: string }[]; truncated: boolean }
  | { kind: 'terminal'; command: string; output: string; code: number | null; durationMs: number; timedOut: boolean }
  | { kind: 'search'; query: string; results: { title: string; url: string; snippet: string }[] }
  | { kind: 'page'; url: string; title: string; excerpt: string; shot?: ImageShotDisplay }
  | { kind: 'todos'; todos: Todo[] }
  | { kind: 'artifact'; artifactId: string; title: string; type: string; version: number }
  | { kind: 'question'; question: string; options: string[]; answer?: string }
  | { kind: 'plan'; plan: string; approved?: boolean }
  | ({ kind: 'image' } & ImageShotDisplay);

export interface ToolResult {
  content: string;
  isError?: boolean;
  display?: ToolDisplay;
}

export interface ToolContext {
  root: string | null;
  threadId: string;
  messageId: string;
  partId: string;
  signal: AbortSignal;
  mode: PermissionMode;
  onLive: (chunk: string) => void;
  /** What `prepare` computed before the user was asked, when it was. */
  prepared?: unknown;
  /** Asks the user a further question in the call's card; true when allowed. */
  confirm: (display: ToolDisplay) => Promise<boolean>;
}

/** What the gate needs to decide a call beyond the tool's kind. */
export interface AskContext {
  root: string | null;
  mode: PermissionMode;
}

export type ToolArgs = Record<string, unknown>;

export interface ToolSpec {
  name: string;
  kind: ToolKind;
  description: string;
  parameters: Record<string, unknown>;
  needsWorkspace?: boolean;
  onlyInMode?: PermissionMode;
  summarize: (args: ToolArgs, root: string | null) => { verb: string; target?: string };
  execute: (args: ToolArgs, ctx: ToolContext) => Promise<ToolResult>;
  /** True when this call must be approved in every mode but `bypass`, whatever the allow rules. */
  asksFirst?: (args: ToolArgs, ctx: AskContext) => boolean | Promise<boolean>;
  /**
   * Computes, before the user is asked, what the call will do; its display is shown on the card
   * and the value reaches `execute` as `prepared`, so the change approved is the change made.
   */
  prepare?: (args: ToolArgs, ctx: AskContext) => Promise<{ value: unknown; display?: ToolDisplay }>;
}
