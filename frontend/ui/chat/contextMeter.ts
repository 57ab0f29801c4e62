// The context meter's figures: what the next request would take of the model's window.
import { buildModelMessages } from '../../agent/context';
import { activePath } from '../../agent/tree';
import type { Thread } from '../../agent/types';
import { estimateMessageTokens } from '../../models/messages';

export const DEFAULT_SYSTEM_TOKENS = 1800;
export const DEFAULT_TOOL_TOKENS = 2600;

export interface MeterFigures {
  system: number;
  tools: number;
  /** The conversation's share of `used`. */
  conversation: number;
  used: number;
  window: number;
  free: number;
  ratio: number;
  compacted: boolean;
}

export function meterFigures(
  thread: Thread | undefined,
  recorded: { system: number; tools: number } | undefined,
  window: number,
): MeterFigures {
  const path = thread ? activePath(thread) : [];
  const last = path[path.length - 1];
  const messages = thread && last ? buildModelMessages(thread, last.id).messages : [];
  // Before anything is sent there is no request to measure: the meter starts at 0.
  const sent = messages.length > 0;
  const system = recorded?.system ?? (sent ? DEFAULT_SYSTEM_TOKENS : 0);
  const tools = recorded?.tools ?? (sent ? DEFAULT_TOOL_TOKENS : 0);
  const estimate = estimateMessageTokens(messages);
  const used = Math.max(system + tools + estimate, thread?.lastPromptTokens ?? 0);
  const safeWindow = window > 0 ? window : 1;
  return {
    system,
    tools,
    conversation: Math.max(0, used - system - tools),
    used,
    window,
    free: Math.max(0, window - used),
    ratio: Math.min(1, used / safeWindow),
    compacted: Boolean(thread?.compaction),
  };
}
