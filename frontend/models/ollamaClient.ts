// The router's attempt for the local model server: its native chat endpoint takes the context
// size per request, images as base64 and a thinking switch, and streams one JSON object per line.
// The stream becomes the same StreamEvents as the chat-completions client's.
import { abortError, isAbortError, makeId, sleep as platformSleep } from '../platform/utils';
import type { ClientContext } from './chatClient';
import { ProviderError, classifyHttpError, classifyStreamError, extractMessage } from './errors';
import { InactivityWatch } from './inactivity';
import type { FetchLike } from './listModels';
import { IMAGE_PLACEHOLDER, estimateMessageTokens, estimateRequestTokens, flattenToolTurns } from './messages';
import { getVersion, postChat, serverRoot } from './ollamaApi';
import { ReasoningSplitter } from './reasoningSplitter';
import type { AttemptFn } from './router';
import { readLines } from './streamReaders';
import type { AttemptProgress, ChatMessage, RouterEventInput, StreamEvent, StreamRequest } from './streamTypes';
import { TextToolCallParser } from './toolCallParser';
import type { ModelSpec, ProviderSpec, RouteTarget } from './types';

export const KEEP_ALIVE = '30m';
export const START_INTERVAL_MS = 60_000;
export const SERVER_DOWN = 'Ollama ne répond pas (127.0.0.1:11434). Démarrez-le dans Paramètres → Modèles locaux, puis réessayez.';
const MAX_TRIES = 4;
const START_PROBES = 20;
const START_PROBE_MS = 500;

export const missingModel = (model: string) => `Modèle « ${model} » introuvable dans Ollama : téléchargez-le dans Paramètres → Modèles locaux.`;

export interface OllamaClientOptions {
  /** The host's start command; absent where there is no host (browser). */
  start?: () => Promise<string>;
  sleep?: (ms: number, signal?: AbortSignal) => Promise<void>;
  /** Wall clock for the start interval. */
  now?: () => number;
}

type NativeMessage = Record<string, unknown>;

/** Messages in the server's native form. */
export function nativeMessages(
  messages: readonly ChatMessage[],
  options: { nativeTools: boolean; toolsRequested: boolean; vision: boolean },
): NativeMessage[] {
  const list = options.nativeTools ? messages : flattenToolTurns(messages, options.toolsRequested);
  const names = new Map<string, string>();
  return list.map((m): NativeMessage => {
    if (m.role === 'system') return { role: 'system', content: m.content };
    if (m.role === 'user') {
      if (!Array.isArray(m.content)) return { role: 'user', content: m.content };
      const lines: string[] = [];
      const images: string[] = [];
      for (const item of m.content) {
        if (item.type === 'text') {
          lines.push(item.text);
          continue;
        }
        const url = item.image_url.url;
        const marker = url.startsWith('data:') ? url.indexOf('base64,') : -1;
        if (options.vision && marker > 0) images.push(url.slice(marker + 'base64,'.length));
        else lines.push(IMAGE_PLACEHOLDER);
      }
      const out: NativeMessage = { role: 'user', content: lines.join('\n') };
      if (images.length > 0) out.images = images;
      return out;
    }
    if (m.role === 'assistant') {
      const out: NativeMessage = { role: 'assistant', content: m.content ?? '' };
      if (m.tool_calls && m.tool_calls.length > 0) {
        out.tool_calls = m.tool_calls.map((c) => {
          names.set(c.id, c.function.name);
          let args: unknown;
          try {
            args = JSON.parse(c.function.arguments);
          } catch {
            args = {};
          }
          return { function: { name: c.function.name, arguments: args && typeof args === 'object' && !Array.isArray(args) ? args : {} } };
        });
      }
      return out;
    }
    return { role: 'tool', content: m.content, tool_name: names.get(m.tool_call_id) ?? '' };
  });
}

export interface OllamaClient {
  attempt: AttemptFn;
  context: (model: Pick<ModelSpec, 'id' | 'context'>, promptTokens: number, maxTokens?: number) => number;
  start: (fetch: FetchLike, root: string, signal?: AbortSignal) => Promise<boolean>;
}

/** A client with its own memory of context sizes and of the last automatic start. */
export function createOllamaClient(options: OllamaClientOptions = {}): OllamaClient {
  const contexts = new Map<string, number>();
  let lastStart: number | null = null;
  const sleep = options.sleep ?? platformSleep;
  const now = options.now ?? (() => Date.now());

  function context(model: Pick<ModelSpec, 'id' | 'context'>, promptTokens: number, maxTokens?: number): number {
    const need = Math.ceil(promptTokens * 1.2) + Math.min(maxTokens || 2048, 4096) + 256;
    const ceiling = Math.max(2048, model.context);
    let size = Math.min(8192, ceiling);
    while (size < need && size < ceiling) size = Math.min(size * 2, ceiling);
    const result = Math.max(size, Math.min(contexts.get(model.id) ?? 0, ceiling));
    contexts.set(model.id, result);
    return result;
  }

  async function start(fetch: FetchLike, root: string, signal?: AbortSignal): Promise<boolean> {
    if (!options.start) return false;
    if (lastStart !== null && now() - lastStart < START_INTERVAL_MS) return false;
    lastStart = now();
    try {
      await options.start();
    } catch {
      return false;
    }
    for (let i = 0; i < START_PROBES; i++) {
      try {
        const response = await getVersion(fetch, root, signal);
        if (response.ok) return true;
      } catch (error) {
        if (isAbortError(error) || signal?.aborted) throw abortError();
      }
      await sleep(START_PROBE_MS, signal);
    }
    return false;
  }

  async function* attempt(
    ctx: ClientContext,
    request: StreamRequest,
    target: RouteTarget,
    provider: ProviderSpec,
    model: ModelSpec,
    keyId: string | null,
    messages: readonly ChatMessage[],
    progress: AttemptProgress,
  ): AsyncGenerator<StreamEvent> {
    void keyId;
    const signal = request.signal;
    const clock = ctx.clock ?? (() => performance.now());
    const root = serverRoot(provider.baseUrl);
    const toolsRequested = (request.tools?.length ?? 0) > 0;
    let nativeTools = toolsRequested && model.caps.tools;
    let thinking = model.caps.reasoning;
    const promptEstimate = estimateMessageTokens(messages, nativeTools ? request.tools : undefined);

    const start_ = clock();
    ctx.tracker.recordRequest(null, model.id);
    const hold = ctx.tracker.holdTokens(null, model.id, estimateRequestTokens(messages, nativeTools ? request.tools : undefined, request.maxTokens, model.context));
    let accepted = false;
    let promptTokens = 0;
    let visible = 0;
    let reasoning = 0;
    const tokensOutSoFar = () => Math.ceil((visible + reasoning) / 3.7);
    const watch = new InactivityWatch(ctx.inactivity?.(provider) ?? null, signal);
    try {
      yield* run();
    } catch (error) {
      throw watch.stallError() ?? error;
    } finally {
      watch.stop();
      if (accepted) hold.keep((promptTokens || promptEstimate) + tokensOutSoFar());
      else hold.release();
    }

    function body(): Record<string, unknown> {
      const numCtx = context(model, promptEstimate, request.maxTokens);
      const options: Record<string, unknown> = { num_ctx: numCtx };
      if (request.temperature !== undefined) options.temperature = request.temperature;
      if (request.maxTokens) options.num_predict = Math.min(request.maxTokens, Math.max(256, numCtx - Math.ceil(promptEstimate * 1.1)));
      const out: Record<string, unknown> = {
        model: model.id,
        messages: nativeMessages(messages, { nativeTools, toolsRequested, vision: model.caps.vision }),
        stream: true,
        keep_alive: KEEP_ALIVE,
        options,
      };
      if (nativeTools) out.tools = request.tools;
      if (thinking) out.think = true;
      return out;
    }

    async function* run(): AsyncGenerator<StreamEvent> {
      let response: Response | null = null;
      for (let tryNo = 0; tryNo < MAX_TRIES && !response; tryNo++) {
        let answer: Response;
        watch.waiting();
        try {
          answer = await postChat(ctx.fetch, root, body(), watch.signal);
        } catch (error) {
          if (isAbortError(error) && watch.stalledAfterMs === null) throw error;
          if (signal?.aborted) throw abortError();
          if (tryNo === 0 && watch.stalledAfterMs === null && (await start(ctx.fetch, root, signal))) continue;
          throw new ProviderError(SERVER_DOWN, 'network');
        }
        if (signal?.aborted) {
          answer.body?.cancel().catch(() => {});
          throw abortError();
        }
        if (answer.ok) {
          response = answer;
          break;
        }
        const text = await answer.text().catch(() => '');
        if (signal?.aborted) throw abortError();
        const message = extractMessage(text).toLowerCase();
        if (tryNo < MAX_TRIES - 1 && nativeTools && message.includes('does not support tools')) {
          nativeTools = false;
          continue;
        }
        if (tryNo < MAX_TRIES - 1 && thinking && message.includes('does not support thinking')) {
          thinking = false;
          continue;
        }
        if (answer.status === 404 || message.includes('not found')) {
          throw new ProviderError(missingModel(model.id), 'not_found', answer.status);
        }
        throw classifyHttpError(answer.status, text, null);
      }
      if (!response) throw new ProviderError(SERVER_DOWN, 'network');
      if (!response.body) throw new ProviderError('Réponse vide', 'server', response.status);
      accepted = true;

      const splitter = new ReasoningSplitter();
      const parser = nativeTools ? new TextToolCallParser((request.tools ?? []).map((t) => t.function.name)) : null;
      let complete = false;
      let finishReason: string | null = null;
      let evalCount = 0;
      let ttft: number | null = null;
      let nextIndex = 0;
      const noteToken = () => {
        if (ttft === null) ttft = clock() - start_;
      };
      function* visibleText(piece: string): Generator<StreamEvent> {
        const out = parser ? parser.push(piece) : piece;
        if (out) {
          progress.text += out;
          visible += out.length;
          yield { type: 'text', delta: out };
        }
      }

      for await (const line of readLines(watch.watch(response.body), watch.signal)) {
        let chunk: Record<string, unknown>;
        try {
          chunk = JSON.parse(line) as Record<string, unknown>;
        } catch {
          continue;
        }
        if (!chunk || typeof chunk !== 'object') continue;
        if (chunk.error !== undefined && chunk.error !== null) throw classifyStreamError(chunk.error);
        const message = (chunk.message ?? {}) as Record<string, unknown>;
        if (typeof message.thinking === 'string' && message.thinking) {
          noteToken();
          reasoning += message.thinking.length;
          yield { type: 'reasoning', delta: message.thinking };
        }
        if (typeof message.content === 'string' && message.content) {
          noteToken();
          for (const piece of splitter.push(message.content)) {
            if (piece.kind === 'reasoning') {
              reasoning += piece.text.length;
              yield { type: 'reasoning', delta: piece.text };
            } else {
              yield* visibleText(piece.text);
            }
          }
        }
        if (Array.isArray(message.tool_calls)) {
          for (const entry of message.tool_calls as Record<string, unknown>[]) {
            if (!entry || typeof entry !== 'object') continue;
            noteToken();
            const fn = (entry.function ?? {}) as Record<string, unknown>;
            const args = typeof fn.arguments === 'string' ? fn.arguments : JSON.stringify(fn.arguments ?? {});
            const event: StreamEvent = {
              type: 'tool_call',
              index: nextIndex++,
              id: typeof entry.id === 'string' && entry.id ? entry.id : makeId('call_'),
              argsDelta: args,
            };
            if (typeof fn.name === 'string') event.name = fn.name;
            progress.toolCalls = true;
            visible += args.length;
            yield event;
          }
        }
        if (chunk.done === true) {
          const reason = typeof chunk.done_reason === 'string' && chunk.done_reason ? chunk.done_reason : null;
          finishReason = reason === 'length' ? 'length' : nextIndex > 0 ? 'tool_calls' : (reason ?? 'stop');
          promptTokens = typeof chunk.prompt_eval_count === 'number' ? chunk.prompt_eval_count : 0;
          evalCount = typeof chunk.eval_count === 'number' ? chunk.eval_count : 0;
          complete = true;
          break;
        }
        if (signal?.aborted) throw abortError();
      }
      if (signal?.aborted) throw abortError();
      if (!complete) throw new ProviderError('Réponse interrompue avant la fin', 'network');

      for (const piece of splitter.flush()) {
        if (piece.kind === 'reasoning') {
          reasoning += piece.text.length;
          yield { type: 'reasoning', delta: piece.text };
        } else yield* visibleText(piece.text);
      }
      if (parser) {
        const end = parser.finish();
        if (end.text) {
          progress.text += end.text;
          visible += end.text.length;
          yield { type: 'text', delta: end.text };
        }
        if (end.calls.length > 0 && nextIndex === 0) {
          for (let i = 0; i < end.calls.length; i++) {
            const call = end.calls[i]!;
            progress.toolCalls = true;
            visible += call.args.length;
            yield { type: 'tool_call', index: i, id: makeId('call_'), name: call.name, argsDelta: call.args };
          }
          finishReason = 'tool_calls';
        }
      }
      if (visible === 0 && reasoning === 0 && !progress.toolCalls) throw new ProviderError('Réponse vide du modèle local', 'server');

      const used = { in: promptTokens || promptEstimate, out: evalCount || tokensOutSoFar() };
      hold.settle(used.in + used.out);
      ctx.tracker.recordSuccess(null, model.id);
      const entry: RouterEventInput = {
        kind: 'success',
        task: request.task,
        target,
        keyId: null,
        status: 200,
        latencyMs: Math.round(clock() - start_),
        tokensIn: used.in,
        tokensOut: used.out,
      };
      if (ttft !== null) entry.ttftMs = Math.round(ttft);
      ctx.log(entry);
      yield { type: 'usage', promptTokens: used.in, completionTokens: used.out };
      yield { type: 'done', finishReason, target };
    }
  }

  return { attempt, context, start };
}
