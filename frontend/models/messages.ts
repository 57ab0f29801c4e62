// Request-time rewriting of the conversation for one model: images for models without vision,
// short tool-call ids, and tool turns flattened to text for models that cannot take tools.
import { estimateTokens } from '../platform/utils';
import type { ChatMessage, ToolFunction } from './streamTypes';

export const IMAGE_PLACEHOLDER = '[image non visible pour ce modèle]';

/** Appended to the system prompt when tools were asked for but this model cannot call them. */
export const TOOLS_UNAVAILABLE_NOTE =
  '# Tools unavailable\n' +
  'The model answering now cannot call tools: you cannot read files, run commands or search the web in this reply. ' +
  'Answer directly from the conversation. Never write out fake tool calls or invent file contents or command output; ' +
  'if you need them, ask the user to paste them or to pick a model that supports tools.';

const ALPHABET = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789';

/**
 * A 9-character id of letters and digits derived from any call id: some providers refuse long
 * or unusual ids. Deterministic, so a call and its result still match after shortening.
 */
export function shortenCallId(id: string): string {
  let h1 = 2166136261;
  let h2 = 16777619;
  for (let i = 0; i < id.length; i++) {
    const unit = id.charCodeAt(i);
    h1 = Math.imul(h1 ^ unit, 16777619) >>> 0;
    h2 = Math.imul(h2 ^ unit, 2246822519) >>> 0;
  }
  let a = h2;
  let b = h1;
  let out = '';
  for (let pos = 0; pos < 9; pos++) {
    if (pos % 2 === 0) {
      out += ALPHABET[a % 62];
      a = Math.floor(a / 62) || h1;
    } else {
      out += ALPHABET[b % 62];
      b = Math.floor(b / 62) || h2;
    }
  }
  return out;
}

function hasToolTurns(messages: readonly ChatMessage[]): boolean {
  return messages.some((m) => m.role === 'tool' || (m.role === 'assistant' && (m.tool_calls?.length ?? 0) > 0));
}

/** Tool calls and results as plain text, for a model that answers without tools. */
export function flattenToolTurns(messages: readonly ChatMessage[], toolsRequested: boolean): ChatMessage[] {
  let out: ChatMessage[];
  if (!hasToolTurns(messages)) {
    out = [...messages];
  } else {
    out = [];
    const names = new Map<string, string>();
    const append = (message: ChatMessage) => {
      const prev = out[out.length - 1];
      if (
        prev &&
        prev.role === message.role &&
        (message.role === 'user' || message.role === 'assistant') &&
        typeof prev.content === 'string' &&
        typeof message.content === 'string'
      ) {
        out[out.length - 1] = { ...prev, content: `${prev.content}\n\n${message.content}` } as ChatMessage;
      } else {
        out.push(message);
      }
    };
    for (const m of messages) {
      if (m.role === 'assistant' && m.tool_calls && m.tool_calls.length > 0) {
        for (const call of m.tool_calls) names.set(call.id, call.function.name);
        const lines = m.tool_calls
          .map((c) => `[Appel d’outil] ${c.function.name} ${c.function.arguments.slice(0, 2000)}`)
          .join('\n');
        append({ role: 'assistant', content: m.content ? `${m.content}\n\n${lines}` : lines });
      } else if (m.role === 'tool') {
        append({ role: 'user', content: `[Résultat de l’outil ${names.get(m.tool_call_id) ?? ''}]\n${m.content}` });
      } else {
        append(m);
      }
    }
  }
  const first = out[0];
  if (toolsRequested && first && first.role === 'system') {
    out[0] = { role: 'system', content: `${first.content}\n\n${TOOLS_UNAVAILABLE_NOTE}` };
  }
  return out;
}

/** The messages as one model receives them. */
export function rewriteMessages(
  messages: readonly ChatMessage[],
  options: { nativeTools: boolean; toolsRequested: boolean; vision: boolean },
): ChatMessage[] {
  const list = options.nativeTools ? messages : flattenToolTurns(messages, options.toolsRequested);
  return list.map((m): ChatMessage => {
    if (m.role === 'user' && Array.isArray(m.content) && !options.vision) {
      return { role: 'user', content: m.content.map((i) => (i.type === 'text' ? i.text : IMAGE_PLACEHOLDER)).join('\n') };
    }
    if (m.role === 'assistant' && m.tool_calls && m.tool_calls.length > 0) {
      return {
        ...m,
        content: m.content ? m.content : null,
        tool_calls: m.tool_calls.map((c) => ({ ...c, id: shortenCallId(c.id) })),
      };
    }
    if (m.role === 'tool') return { ...m, tool_call_id: shortenCallId(m.tool_call_id) };
    return m;
  });
}

/** The token estimate of a message list (and of the tools offered with it). */
export function estimateMessageTokens(messages: readonly ChatMessage[], tools?: readonly ToolFunction[]): number {
  let total = 0;
  for (const m of messages) {
    total += 4;
    if (typeof m.content === 'string') total += estimateTokens(m.content);
    else if (Array.isArray(m.content)) {
      for (const item of m.content) total += item.type === 'text' ? estimateTokens(item.text) : 800;
    }
    if (m.role === 'assistant' && m.tool_calls) {
      for (const call of m.tool_calls) total += estimateTokens(call.function.arguments) + 8;
    }
  }
  if (tools && tools.length > 0) total += estimateTokens(JSON.stringify(tools));
  return total;
}

/** Tokens a request may take from a budget: its messages and tools plus the output it may ask for. */
export function estimateRequestTokens(
  messages: readonly ChatMessage[],
  tools: readonly ToolFunction[] | undefined,
  maxTokens: number | undefined,
  context: number,
): number {
  return estimateMessageTokens(messages, tools) + outputAllowance(maxTokens, context);
}

/** The room counted for a request's answer: its output limit (1024 when none), at most 2048 and a quarter of the window. */
export function outputAllowance(maxTokens: number | undefined, context: number): number {
  return Math.min(maxTokens || 1024, 2048, Math.floor(context / 4));
}
