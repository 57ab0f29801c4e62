// Records of the conversation store: Projects, Threads, their MessageNode trees and Parts.
import type { RouteTarget, TaskId } from '../models/types';
import type { PermissionMode, ResponseStyle } from '../stores/settingsTypes';
import type { ToolDisplay } from './toolTypes';

export type { PermissionMode, ResponseStyle };

export interface Project {
  id: string;
  name: string;
  root: string;
  instructions: string;
  createdAt: number;
  closed?: boolean;
}

export interface ThreadSettings {
  pinned: RouteTarget | null;
  task: 'auto' | TaskId;
  thinking: boolean;
  webSearch: boolean;
  style: ResponseStyle;
  mode: PermissionMode;
}

export interface Attachment {
  id: string;
  name: string;
  mime: string;
  size: number;
  kind: 'text' | 'image';
  text?: string;
  dataUrl?: string;
}

export interface RouteInfo {
  providerId: string;
  modelId: string;
  providerName: string;
  modelLabel: string;
}

export type ToolStatus = 'streaming' | 'pending' | 'awaiting' | 'running' | 'done' | 'error' | 'denied';

interface PartBase {
  id: string;
  step: number;
}

export interface TextPart extends PartBase {
  type: 'text';
  text: string;
}

export interface ThinkingPart extends PartBase {
  type: 'thinking';
  text: string;
  startedAt: number;
  endedAt?: number;
}

export interface ToolPart extends PartBase {
  type: 'tool';
  callId: string;
  name: string;
  argsRaw: string;
  args: Record<string, unknown>;
  status: ToolStatus;
  startedAt?: number;
  endedAt?: number;
  result?: string;
  display?: ToolDisplay;
  /** The tail of the text streamed while the tool runs; dropped when it ends. */
  live?: string;
  /** Set on a call that asks whatever the allow rules: its card offers no lasting answer. */
  alwaysAsks?: boolean;
}

export interface NoticePart extends PartBase {
  type: 'notice';
  level: 'error' | 'warn';
  text: string;
  action: 'retry' | 'settings' | 'continue';
}

export interface RoutePart extends PartBase {
  type: 'route';
  from: RouteInfo;
  to: RouteInfo | null;
  reason: string;
  detail: string;
}

export interface WaitPart extends PartBase {
  type: 'wait';
  ms: number;
  detail: string;
  at: number;
}

export type Part = TextPart | ThinkingPart | ToolPart | NoticePart | RoutePart | WaitPart;

/** Fields any Part may be patched with. */
export type PartPatch = Partial<Omit<TextPart, 'type' | 'id'>> &
  Partial<Omit<ThinkingPart, 'type' | 'id'>> &
  Partial<Omit<ToolPart, 'type' | 'id'>> &
  Partial<Omit<NoticePart, 'type' | 'id'>> &
  Partial<Omit<WaitPart, 'type' | 'id'>>;

export interface UserNode {
  id: string;
  parentId: string | null;
  role: 'user';
  text: string;
  attachments: Attachment[];
  createdAt: number;
  command?: string;
  hidden?: boolean;
  display?: string;
}

export type AssistantStatus = 'streaming' | 'done' | 'stopped' | 'error';

export interface AssistantNode {
  id: string;
  parentId: string;
  role: 'assistant';
  parts: Part[];
  status: AssistantStatus;
  createdAt: number;
  finishedAt?: number;
  route?: RouteInfo;
  usage?: { input: number; output: number };
  feedback?: 'up' | 'down';
}

export type MessageNode = UserNode | AssistantNode;

export type AssistantPatch = Partial<Pick<AssistantNode, 'status' | 'finishedAt' | 'route' | 'usage' | 'feedback'>>;

export interface Todo {
  id: string;
  content: string;
  status: 'pending' | 'in_progress' | 'completed';
  activeForm?: string;
}

export type ArtifactType = 'html' | 'svg' | 'markdown' | 'code' | 'mermaid';

export interface ArtifactVersion {
  content: string;
  createdAt: number;
  messageId: string;
}

export interface Artifact {
  id: string;
  title: string;
  type: ArtifactType;
  language?: string;
  versions: ArtifactVersion[];
}

export interface Compaction {
  summary: string;
  throughNodeId: string;
  at: number;
  tokensBefore: number;
}

/** Key of the top level in `children` and `active`. */
export const ROOT = 'root';

export interface Thread {
  id: string;
  title: string;
  projectId: string | null;
  createdAt: number;
  updatedAt: number;
  nodes: Record<string, MessageNode>;
  children: Record<string, string[]>;
  active: Record<string, string>;
  todos: Todo[];
  artifacts: Record<string, Artifact>;
  settings: ThreadSettings;
  allow: string[];
  starred?: boolean;
  compaction?: Compaction;
  lastPromptTokens?: number;
}

export const NEW_THREAD_TITLE = 'Nouvelle conversation';

export type RunPhase = 'connecting' | 'thinking' | 'writing' | 'tool' | 'waiting' | 'compacting';

export interface PermissionResponse {
  allow: boolean;
  always?: boolean;
  feedback?: string;
}
