// One attempt against an OpenAI-compatible provider: build the body for the chosen model, post
// it with the chosen key, read the server-sent events and turn them into StreamEvents while
// feeding the rate tracker and the router event log. Failures leave as ProviderErrors.
import { abortError, errorText, isAbortError, makeId } from '../platform/utils';
import { CHAT_COMPLETIONS_PATH, DEFAULT_MAX_TOKENS_FIELD, STREAM_DONE, bearer, endpointUrl, secretHeaderNames } from './dialect';
import { ProviderError, classifyHttpError, classifyStreamError } from './errors';
import { InactivityWatch, type InactivityLimits } from './inactivity';
import type { FetchLike } from './listModels';
import { estimateMessageTokens, estimateRequestTokens, rewriteMessages } from './messages';
import { retryDelayFromHeaders, type RateTracker } from './rateTracker';
import { ReasoningSplitter } from './reasoningSplitter';
import { readSseBatches } from './streamReaders';
import type { AttemptProgress, ChatMessage, RouterEventInput, StreamEvent, StreamRequest } from './streamTypes';
import { TextToolCallParser } from './toolCallParser';
import type { ModelSpec, ProviderSpec, RouteTarget } from './types';

/** What an attempt needs from the rest of the system. */
export interface ClientContext {
  fetch: FetchLike;
  tracker: RateTracker;
  /** Pushes an entry to the router event log. */
  log: (event: RouterEventInput) => void;
  /** The key secret cache. */
  keyValue: (keyId: string) => string | null | undefined;
  /** Monotonic clock in milliseconds. */
  clock?: () => number;
  /** How long the provider may stay silent; none waits for ever. */
  inactivity?: (provider: ProviderSpec) => InactivityLimits | null;
}

export function usesNativeTools(request: Pick<StreamRequest, 'tools'>, model: Pick<ModelSpec, 'caps'>): boolean {
  return (request.tools?.length ?? 0) > 0 && model.caps.tools;
}

/** The chat-completions request body for this model. */
export function buildBody(
  request: StreamRequest,
  provider: Pick<ProviderSpec, 'quirks'>,
  model: ModelSpec,
  messages: readonly ChatMessage[],
): Record<string, unknown> {
  const nativeTools = usesNativeTools(request, model);
  const body: Record<string, unknown> = {
    model: model.id,
    messages: rewriteMessages(messages, {
      nativeTools,
      toolsRequested: (request.tools?.length ?? 0) > 0,
      vision: model.caps.vision,
    }),
    stream: true,
  };
  if (request.temperature !== undefined) body.temperature = request.temperature;
  if (request.maxTokens) {
    const field = provider.quirks.maxTokensField ?? DEFAULT_MAX_TOKENS_FIELD;
    body[field] = model.maxOutput ? Math.min(request.maxTokens, model.maxOutput) : request.maxTokens;
  }
  if (nativeTools) {
    body.tools = request.tools;
    body.tool_choice = 'auto';
  }
  if (provider.quirks.streamUsage) body.stream_options = { include_usage: true };
  if (provider.quirks.includeReasoning && model.caps.reasoning) body.include_reasoning = true;
  return body;
}

interface DeltaToolCall {
  index?: unknown;
  id?: unknown;
  function?: { name?: unknown; arguments?: unknown };
}

/** One try of the router against an OpenAI-compatible provider. */
export async function* attempt(
  ctx: ClientContext,
  request: StreamRequest,
  target: RouteTarget,
  provider: ProviderSpec,
  model: ModelSpec,
  keyId: string | null,
  messages: readonly ChatMessage[],
  progress: AttemptProgress,
): AsyncGenerator<StreamEvent> {
  const signal = request.signal;
  const clock = ctx.clock ?? (() => performance.now());
  const headers: Record<string, string> = {
    'Content-Type': 'application/json',
    Accept: 'text/event-stream',
    ...(provider.headers ?? {}),
  };
  const secret = keyId ? (ctx.keyValue(keyId) ?? '') : null;
  if (secret !== null) headers.Authorization = bearer(secret);
  const body = buildBody(request, provider, model, messages);
  const nativeTools = usesNativeTools(request, model);

  const start = clock();
  ctx.tracker.recordRequest(keyId, model.id);
  const toolsSent = nativeTools ? request.tools : undefined;
  const hold = ctx.tracker.holdTokens(keyId, model.id, estimateRequestTokens(messages, toolsSent, request.maxTokens, model.context));
  // Until the provider answers with a stream it has not taken the request: a failure before that
  // releases the estimate; once it streams, the prompt and what came back count even on failure.
  let accepted = false;
  let promptTokens = 0;
  let visible = 0;
  let reasoning = 0;
  const tokensIn = () => promptTokens || estimateMessageTokens(messages, toolsSent);
  const tokensOutSoFar = () => Math.ceil((visible + reasoning) / 3.7);
  const watch = new InactivityWatch(ctx.inactivity?.(provider) ?? null, signal);
  try {
    yield* stream();
  } catch (error) {
    throw watch.stallError() ?? error;
  } finally {
    watch.stop();
    if (accepted) hold.keep(tokensIn() + tokensOutSoFar());
    else hold.release();
  }

  async function* stream(): AsyncGenerator<StreamEvent> {
    let response: Response;
    watch.waiting();
    try {
      response = await ctx.fetch(endpointUrl(provider.baseUrl, CHAT_COMPLETIONS_PATH), {
        method: 'POST',
        headers,
        secretHeaders: secretHeaderNames(provider),
        body: JSON.stringify(body),
        signal: watch.signal,
      });
    } catch (error) {
      if (isAbortError(error)) throw error;
      if (signal?.aborted) throw abortError();
      throw new ProviderError(`Réseau : ${errorText(error)}`, 'network');
    }
    if (signal?.aborted) {
      response.body?.cancel().catch(() => {});
      throw abortError();
    }
    ctx.tracker.updateFromHeaders(keyId, model.id, response.headers);
    if (!response.ok) {
      const text = await response.text().catch(() => '');
      if (signal?.aborted) throw abortError();
      throw classifyHttpError(response.status, text, retryDelayFromHeaders(response.headers), [secret]);
    }
    if (!response.body) throw new ProviderError('Réponse vide', 'server', response.status);
    accepted = true;

    const splitter = new ReasoningSplitter();
    const parser = nativeTools ? new TextToolCallParser((request.tools ?? []).map((t) => t.function.name)) : null;
    let complete = false;
    let finishReason: string | null = null;
    let completionTokens = 0;
    let ttft: number | null = null;
    let nativeCalls = false;
    const callIndexById = new Map<string, number>();
    let nextIndex = 0;
    let lastIndex = -1;

    const noteToken = () => {
      if (ttft === null) ttft = clock() - start;
    };
    function* visibleText(piece: string): Generator<StreamEvent> {
      const out = parser ? parser.push(piece) : piece;
      if (out) {
        progress.text += out;
        visible += out.length;
        yield { type: 'text', delta: out };
      }
    }

    reading: for await (const batch of readSseBatches(watch.watch(response.body), watch.signal)) {
      for (const data of batch) {
        if (data === STREAM_DONE) {
          complete = true;
          break reading;
        }
        let chunk: Record<string, unknown>;
        try {
          chunk = JSON.parse(data) as Record<string, unknown>;
        } catch {
          continue;
        }
        if (!chunk || typeof chunk !== 'object') continue;
        if (chunk.error !== undefined && chunk.error !== null) throw classifyStreamError(chunk.error, [secret]);
        const usage = chunk.usage as { prompt_tokens?: unknown; completion_tokens?: unknown } | null | undefined;
        if (usage && typeof usage === 'object') {
          promptTokens = typeof usage.prompt_tokens === 'number' ? usage.prompt_tokens : 0;
          completionTokens = typeof usage.completion_tokens === 'number' ? usage.completion_tokens : 0;
        }
        const choice = Array.isArray(chunk.choices) ? (chunk.choices[0] as Record<string, unknown> | undefined) : undefined;
        if (!choice || typeof choice !== 'object') continue;
        const delta = (choice.delta ?? {}) as Record<string, unknown>;

        const thought =
          typeof delta.reasoning_content === 'string' && delta.reasoning_content
            ? delta.reasoning_content
            : typeof delta.reasoning === 'string'
              ? delta.reasoning
              : '';
        if (thought) {
          noteToken();
          reasoning += thought.length;
          yield { type: 'reasoning', delta: thought };
        }
        if (typeof delta.content === 'string' && delta.content) {
          noteToken();
          for (const piece of splitter.push(delta.content)) {
            if (piece.kind === 'reasoning') {
              reasoning += piece.text.length;
              yield { type: 'reasoning', delta: piece.text };
            } else {
              yield* visibleText(piece.text);
            }
          }
        }
        if (Array.isArray(delta.tool_calls)) {
          for (const entry of delta.tool_calls as DeltaToolCall[]) {
            if (!entry || typeof entry !== 'object') continue;
            noteToken();
            const id = typeof entry.id === 'string' && entry.id ? entry.id : undefined;
            let index: number;
            if (typeof entry.index === 'number') {
              index = entry.index;
              if (id !== undefined && !callIndexById.has(id)) callIndexById.set(id, index);
              nextIndex = Math.max(nextIndex, index + 1);
            } else if (id !== undefined) {
              const known = callIndexById.get(id);
              if (known !== undefined) index = known;
              else {
                index = nextIndex++;
                callIndexById.set(id, index);
              }
            } else {
              index = lastIndex >= 0 ? lastIndex : 0;
            }
            lastIndex = index;
            nativeCalls = true;
            progress.toolCalls = true;
            const fn = entry.function ?? {};
            const event: StreamEvent = { type: 'tool_call', index };
            if (id !== undefined) event.id = id;
            if (typeof fn.name === 'string') event.name = fn.name;
            if (typeof fn.arguments === 'string') {
              event.argsDelta = fn.arguments;
              visible += fn.arguments.length;
            }
            yield event;
          }
        }
        if (typeof choice.finish_reason === 'string' && choice.finish_reason) {
          finishReason = choice.finish_reason;
          complete = true;
        }
        if (signal?.aborted) throw abortError();
      }
    }
    if (signal?.aborted) throw abortError();
    if (!complete) throw new ProviderError('Réponse interrompue avant la fin', 'network');

    for (const piece of splitter.flush()) {
      if (piece.kind === 'reasoning') yield { type: 'reasoning', delta: piece.text };
      else yield* visibleText(piece.text);
    }
    if (parser) {
      const end = parser.finish();
      if (end.text) {
        progress.text += end.text;
        visible += end.text.length;
        yield { type: 'text', delta: end.text };
      }
      if (end.calls.length > 0 && !nativeCalls) {
        for (let i = 0; i < end.calls.length; i++) {
          const call = end.calls[i]!;
          progress.toolCalls = true;
          visible += call.args.length;
          yield { type: 'tool_call', index: i, id: makeId('call_'), name: call.name, argsDelta: call.args };
        }
        finishReason = 'tool_calls';
      }
    }
    if (visible === 0 && reasoning === 0 && !progress.toolCalls) {
      throw new ProviderError('Réponse vide du fournisseur', 'server');
    }

    const used = { in: tokensIn(), out: completionTokens || tokensOutSoFar() };
    hold.settle(used.in + used.out);
    ctx.tracker.recordSuccess(keyId, model.id);
    const entry: RouterEventInput = {
      kind: 'success',
      task: request.task,
      target,
      keyId,
      status: 200,
      latencyMs: Math.round(clock() - start),
      tokensIn: used.in,
      tokensOut: used.out,
    };
    if (ttft !== null) entry.ttftMs = Math.round(ttft);
    ctx.log(entry);
    yield { type: 'usage', promptTokens: used.in, completionTokens: used.out };
    yield { type: 'done', finishReason, target };
  }
}
