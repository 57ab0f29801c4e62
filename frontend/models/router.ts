// The single entry point to models. For a request it orders the candidate models of the user's
// fallback chains, picks the key the rate tracker likes best, streams the first answer that
// succeeds, retries transient failures in place (continuing a partial answer), cools down and
// moves on after other failures, and waits when every candidate is only briefly busy.
import { abortError, errorText, isAbortError, makeId, sleep as platformSleep } from '../platform/utils';
import { LOCAL_PROVIDER, sameTarget } from './catalog';
import { attempt as chatAttempt, usesNativeTools, type ClientContext } from './chatClient';
import { NoRouteError, ProviderError, noRouteMessage, type AttemptRecord, type ProviderErrorReason } from './errors';
import type { InactivityLimits } from './inactivity';
import { usableKeys as keysOf, testKey as runKeyTest, type KeyTestResult } from './keys';
import { listModels as runListModels, type FetchLike, type ListedModel } from './listModels';
import { estimateMessageTokens, estimateRequestTokens, outputAllowance } from './messages';
import { effectiveLimits, resolveTarget } from './providers';
import type { LocalServer } from './localServer';
import { keySlot, slotOf, type OutputAllowance, type RateTracker } from './rateTracker';
import type {
  AttemptProgress,
  ChatMessage,
  FallbackReason,
  RouterEventInput,
  StreamEvent,
  StreamRequest,
} from './streamTypes';
import type { ApiKeyEntry, EffectiveProvider, Limits, ModelSpec, Policy, ProviderSpec, ResolvedTarget, RouteTarget, TaskId } from './types';

export const MAX_PASSES = 3;
export const MAX_WAIT_MS = 45_000;
export const RETRY_DELAYS = [800, 2500, 6000] as const;
export const CONTEXT_FIT = 0.98;
/** The least output worth sending a request for, when a tokens-per-minute limit cuts its room. */
export const MIN_OUTPUT_TOKENS = 512;
/** Silence allowed before the first byte of an answer, and between two bytes of it. */
export const FIRST_BYTE_TIMEOUT_MS = 120_000;
export const IDLE_TIMEOUT_MS = 90_000;
/** A local model may first have to load from disk. */
export const LOCAL_FIRST_BYTE_TIMEOUT_MS = 600_000;
const HOUR = 3_600_000;
const NO_AUTH_COOLDOWN_CAP = 3000;
const WAIT_MARGIN = 100;
const TASK_ORDER: readonly TaskId[] = ['code', 'reasoning', 'fast', 'vision', 'long'];

export const PINNED_UNAVAILABLE = 'Le modèle choisi n’est pas disponible (fournisseur désactivé ou clé manquante).';
export const NOTHING_AVAILABLE =
  'Aucun modèle disponible. Ajoutez une clé API gratuite (Paramètres → Fournisseurs & clés) ou installez un modèle local (Paramètres → Modèles locaux).';
export const CONTINUE_NOTE =
  '[Note système] Ta réponse précédente a été coupée par une erreur réseau. Reprends exactement là où elle s’est arrêtée, sans répéter ni commenter l’interruption.';
export const KEY_REFUSED = 'Clé refusée (401/403)';

/** One try against a provider: the chat-completions client, or the local-server client. */
export type AttemptFn = (
  ctx: ClientContext,
  request: StreamRequest,
  target: RouteTarget,
  provider: ProviderSpec,
  model: ModelSpec,
  keyId: string | null,
  messages: readonly ChatMessage[],
  progress: AttemptProgress,
) => AsyncIterable<StreamEvent>;

/** Everything the router reads; each getter is read afresh for every stream. */
export interface RouterConfig {
  providers: () => readonly EffectiveProvider[];
  isEnabled: (providerId: string) => boolean;
  policy: () => Policy;
  keys: () => readonly ApiKeyEntry[];
  keyValue: (keyId: string) => string | null | undefined;
  fallbackWhenPinned: () => boolean;
  tracker: RateTracker;
  log: (event: RouterEventInput) => void;
  fetch: FetchLike;
  /** The attempt for providers with the `ollamaNative` quirk; the chat-completions one otherwise. */
  localAttempt?: AttemptFn;
  /** Waits between passes and retries; cancelled by the signal. */
  sleep?: (ms: number, signal?: AbortSignal) => Promise<void>;
  /** Monotonic clock for latencies. */
  clock?: () => number;
  /** How long a provider may stay silent (the constants above by default). */
  inactivity?: InactivitySettings;
  /** The local server's status: its provider counts only while the server is known to be installed. */
  localServer?: Pick<LocalServer, 'installed' | 'settled'>;
}

export interface InactivitySettings {
  firstByteMs: number;
  localFirstByteMs: number;
  idleMs: number;
}

export const DEFAULT_INACTIVITY: InactivitySettings = {
  firstByteMs: FIRST_BYTE_TIMEOUT_MS,
  localFirstByteMs: LOCAL_FIRST_BYTE_TIMEOUT_MS,
  idleMs: IDLE_TIMEOUT_MS,
};

/** The silence limits of one provider: a provider without keys runs on this machine. */
export function inactivityLimits(provider: Pick<ProviderSpec, 'quirks'>, settings: InactivitySettings = DEFAULT_INACTIVITY): InactivityLimits {
  return {
    firstByteMs: provider.quirks.noAuth ? settings.localFirstByteMs : settings.firstByteMs,
    idleMs: settings.idleMs,
  };
}

/** With an output allowance, `output` is the output limit the request may ask for now. */
export type PickResult = { ok: true; keyId: string | null; waitMs: 0; output?: number } | { ok: false; waitMs: number; reason?: string };

/** Why a target cannot be routed to: it does not resolve, its provider is switched off, has no usable key, or is the local server and that is not installed. */
export type Unavailable = 'unknown' | 'disabled' | 'noKey' | 'notInstalled';

export interface Router {
  stream(request: StreamRequest): AsyncGenerator<StreamEvent>;
  complete(request: StreamRequest): Promise<{ text: string; target: RouteTarget | null }>;
  candidates(request: StreamRequest): RouteTarget[];
  resolve(target: RouteTarget): ResolvedTarget | null;
  isAvailable(target: RouteTarget): boolean;
  /** Null when the target is available. */
  unavailable(target: RouteTarget): Unavailable | null;
  /** Null when the provider's models may be routed to (the provider is enabled and has a usable key). */
  providerUnavailable(provider: ProviderSpec): Exclude<Unavailable, 'unknown'> | null;
  limitsFor(provider: ProviderSpec, model: ModelSpec): Limits;
  usableKeys(provider: ProviderSpec): (string | null)[];
  testKey(provider: ProviderSpec, secret: string | null): Promise<KeyTestResult>;
  listModels(provider: ProviderSpec, key?: string | null): Promise<ListedModel[]>;
  pickKey(provider: ProviderSpec, model: ModelSpec, tokensNeeded: number, output?: OutputAllowance): PickResult | null;
}

function hasImage(messages: readonly ChatMessage[]): boolean {
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i]!;
    if (m.role !== 'user') continue;
    return Array.isArray(m.content) && m.content.some((item) => item.type === 'image_url');
  }
  return false;
}

const thousands = (n: number) => (n / 1000).toFixed(1);

export function createRouter(config: RouterConfig): Router {
  const tracker = config.tracker;
  const sleep = config.sleep ?? platformSleep;
  const ctx: ClientContext = {
    fetch: config.fetch,
    tracker,
    log: config.log,
    keyValue: config.keyValue,
    clock: config.clock,
    inactivity: (provider) => inactivityLimits(provider, config.inactivity),
  };

  const localMissing = (provider: ProviderSpec) => provider.id === LOCAL_PROVIDER && config.localServer !== undefined && !config.localServer.installed();
  const usableKeys = (provider: ProviderSpec) => (localMissing(provider) ? [] : keysOf(provider, config.keys(), config.keyValue));

  function providerUnavailable(provider: ProviderSpec): Exclude<Unavailable, 'unknown'> | null {
    if (!config.isEnabled(provider.id)) return 'disabled';
    if (localMissing(provider)) return 'notInstalled';
    return usableKeys(provider).length > 0 ? null : 'noKey';
  }

  function unavailable(target: RouteTarget): Unavailable | null {
    const r = resolve(target);
    return r ? providerUnavailable(r.provider) : 'unknown';
  }

  function resolve(target: RouteTarget): ResolvedTarget | null {
    return resolveTarget(config.providers(), target);
  }

  function resolvedCandidates(request: StreamRequest): ResolvedTarget[] {
    const image = hasImage(request.messages);
    const needsTools = (request.tools?.length ?? 0) > 0;
    const pinned = request.pinned ?? null;
    const policy = config.policy();
    const base: RouteTarget[] = [];
    if (pinned) base.push(pinned);
    if (!pinned || config.fallbackWhenPinned()) {
      if (image) base.push(...(policy.vision ?? []));
      base.push(...(policy[request.task] ?? []));
      for (const task of TASK_ORDER) base.push(...(policy[task] ?? []));
    }
    const providers = config.providers();
    const keysByProvider = new Map<string, boolean>();
    const kept: ResolvedTarget[] = [];
    for (const target of base) {
      if (kept.some((k) => k.provider.id === target.providerId && k.model.id === target.modelId)) continue;
      const resolved = resolveTarget(providers, target);
      if (!resolved || !config.isEnabled(resolved.provider.id)) continue;
      let hasKey = keysByProvider.get(resolved.provider.id);
      if (hasKey === undefined) {
        hasKey = usableKeys(resolved.provider).length > 0;
        keysByProvider.set(resolved.provider.id, hasKey);
      }
      if (hasKey) kept.push(resolved);
    }
    const penalty = (r: ResolvedTarget) => (image && !r.model.caps.vision ? 2 : 0) + (needsTools && !r.model.caps.tools ? 1 : 0);
    const first = kept[0];
    const pinnedStays =
      pinned !== null &&
      first !== undefined &&
      sameTarget({ providerId: first.provider.id, modelId: first.model.id }, pinned) &&
      !(image && !first.model.caps.vision);
    const rest = pinnedStays ? kept.slice(1) : kept;
    // Array.prototype.sort is stable: equal penalties keep their order
    const sorted = rest
      .map((r) => ({ r, p: penalty(r) }))
      .sort((a, b) => a.p - b.p)
      .map((x) => x.r);
    return pinnedStays ? [first!, ...sorted] : sorted;
  }

  function pickKey(provider: ProviderSpec, model: ModelSpec, tokensNeeded: number, output?: OutputAllowance): PickResult | null {
    const keys = usableKeys(provider);
    if (keys.length === 0) return null;
    const limits = effectiveLimits(provider, model);
    let best: { keyId: string | null; headroom: number; output?: number } | null = null;
    let wait: { ms: number; reason?: string } | null = null;
    for (const keyId of keys) {
      const result = tracker.check(keyId, model.id, limits, tokensNeeded, output);
      if (result.ok) {
        if (!best || result.headroom > best.headroom) best = { keyId, headroom: result.headroom, output: result.output };
      } else if (!wait || result.waitMs < wait.ms) {
        wait = { ms: result.waitMs, reason: result.reason };
      }
    }
    if (best) return best.output === undefined ? { ok: true, keyId: best.keyId, waitMs: 0 } : { ok: true, keyId: best.keyId, waitMs: 0, output: best.output };
    return { ok: false, waitMs: wait!.ms, reason: wait!.reason };
  }

  function messagesFor(request: StreamRequest, carried: string, nativeTools: boolean): ChatMessage[] {
    const messages = [...request.messages];
    if (carried) {
      messages.push({ role: 'assistant', content: carried }, { role: 'user', content: CONTINUE_NOTE });
    }
    const first = messages[0];
    if (!nativeTools && request.systemLite && first?.role === 'system') {
      messages[0] = { role: 'system', content: request.systemLite };
    }
    return messages;
  }

  /** Cooldowns and log entries after a failure that is final for this candidate. */
  function applyFailure(
    request: StreamRequest,
    target: RouteTarget,
    provider: ProviderSpec,
    model: ModelSpec,
    keyId: string | null,
    error: ProviderError,
    log: (event: RouterEventInput) => void,
  ): void {
    // a failure without an HTTP answer (network, stall) has no status to show
    const base = { task: request.task, target, keyId, reason: error.reason, ...(error.status > 0 ? { status: error.status } : {}) };
    let ms = 0;
    switch (error.reason) {
      case 'rate_limit':
        ms = error.retryAfterMs ?? tracker.backoff(keyId, model.id);
        break;
      case 'quota':
        ms = error.retryAfterMs ?? HOUR;
        break;
      case 'auth':
        if (keyId) {
          tracker.setCooldown(keySlot(keyId), HOUR, KEY_REFUSED);
          log({ ...base, kind: 'cooldown', message: KEY_REFUSED, latencyMs: HOUR });
        }
        break;
      case 'not_found':
        ms = HOUR;
        break;
      case 'server':
      case 'network':
        ms = tracker.backoff(keyId, model.id);
        break;
      default:
        ms = 0;
    }
    if (provider.quirks.noAuth) ms = Math.min(ms, NO_AUTH_COOLDOWN_CAP);
    if (ms > 0) {
      const reason = error.message.slice(0, 120);
      const inForce = tracker.setCooldown(slotOf(keyId, model.id), ms, reason);
      log({ ...base, kind: 'cooldown', message: error.message, latencyMs: inForce });
    }
    log({ ...base, kind: 'error', message: error.message });
  }

  async function* stream(request: StreamRequest): AsyncGenerator<StreamEvent> {
    const signal = request.signal;
    if (signal?.aborted) throw abortError();
    // At start-up the local server's status may still be on its way.
    await config.localServer?.settled();
    if (signal?.aborted) throw abortError();
    const candidates = resolvedCandidates(request);
    if (candidates.length === 0) throw new NoRouteError(request.pinned ? PINNED_UNAVAILABLE : NOTHING_AVAILABLE, []);
    // Every entry of this request carries its id: the dashboard tells fallbacks that the request
    // got over from a request that failed.
    const requestId = makeId('req_');
    const log = (event: RouterEventInput) => config.log({ ...event, requestId });
    const attemptCtx: ClientContext = { ...ctx, log };

    const attempts: AttemptRecord[] = [];
    const progress: AttemptProgress = { text: '', toolCalls: false };
    let carried = '';
    let pending: { from: RouteTarget; reason: FallbackReason; detail: string } | null = null;
    let count = 0;

    for (let pass = 0; pass < MAX_PASSES; pass++) {
      let shortest: { ms: number; detail: string } | null = null;
      for (const { provider, model } of candidates) {
        if (signal?.aborted) throw abortError();
        const target: RouteTarget = { providerId: provider.id, modelId: model.id };
        const nativeTools = usesNativeTools(request, model);
        const tools = nativeTools ? request.tools : undefined;
        let messages = messagesFor(request, carried, nativeTools);
        const allowance = outputAllowance(request.maxTokens, model.context);
        const least = Math.min(allowance, MIN_OUTPUT_TOKENS);
        const prompt = estimateMessageTokens(messages, tools);
        const needed = prompt + allowance;
        const tpm = effectiveLimits(provider, model).tpm;
        let tooBig: string | null = null;
        if (needed > CONTEXT_FIT * model.context) {
          tooBig = `contexte trop long (≈${thousands(needed)}k tokens pour une fenêtre de ${thousands(model.context)}k)`;
        } else if (tpm && prompt + least > tpm) {
          // more than the key may send in a whole minute, even with a short answer: the provider is certain to refuse it
          tooBig = `contexte trop long pour la limite de ${tpm} tokens/min (≈${thousands(prompt + least)}k tokens)`;
        }
        if (tooBig) {
          attempts.push({ target, reason: 'skipped', detail: tooBig });
          // logged too, so that every fallback shows in the log
          log({ kind: 'error', task: request.task, target, keyId: null, reason: 'unsupported', message: tooBig });
          if (!pending) pending = { from: target, reason: 'unsupported', detail: tooBig };
          continue;
        }
        const pick = pickKey(provider, model, needed, { wanted: allowance, least });
        if (!pick) continue;
        if (!pick.ok) {
          const reason = pick.reason ?? 'quota';
          if (!shortest || pick.waitMs < shortest.ms) shortest = { ms: pick.waitMs, detail: `${provider.name} · ${reason}` };
          attempts.push({ target, reason: 'skipped', detail: reason });
          continue;
        }
        const keyId = pick.keyId;
        // The minute's tokens leave less room for the answer than asked: ask for less.
        const sent = pick.output !== undefined && pick.output < allowance ? { ...request, maxTokens: pick.output } : request;
        const tokensNeeded = () => estimateRequestTokens(messages, tools, sent.maxTokens, model.context);
        count++;
        const run: AttemptFn = provider.quirks.ollamaNative && config.localAttempt ? config.localAttempt : chatAttempt;
        // Starting an attempt runs it up to its first await, which records the request in the
        // tracker: the check just made and that record see one state, whatever other streams do.
        const start = () => {
          progress.text = '';
          progress.toolCalls = false;
          const iterator = run(attemptCtx, sent, target, provider, model, keyId, messages, progress)[Symbol.asyncIterator]();
          const first = iterator.next();
          first.catch(() => {});
          return { iterator, first };
        };
        let current = start();
        let announce = true;
        let retries = 0;
        while (true) {
          let failure: ProviderError;
          let finished = false;
          try {
            if (announce) {
              announce = false;
              // every way out of this candidate below sets a new pending fallback or returns
              if (pending) yield { type: 'fallback', from: pending.from, to: target, reason: pending.reason, detail: pending.detail };
              yield { type: 'attempt', target, keyId, attempt: count };
            }
            let step = await current.first;
            while (!step.done) {
              yield step.value;
              step = await current.iterator.next();
            }
            finished = true;
            return;
          } catch (error) {
            finished = true;
            if (isAbortError(error) || signal?.aborted) throw error;
            failure = error instanceof ProviderError ? error : new ProviderError(errorText(error), 'network');
          } finally {
            // the caller stopped reading: close the attempt so its body is cancelled
            if (!finished) current.iterator.return?.(undefined)?.catch(() => {});
          }
          const transient = failure.reason === 'network' || failure.reason === 'server';
          if (transient && retries < RETRY_DELAYS.length) {
            if (progress.toolCalls) yield { type: 'reset_tool_calls' };
            carried += progress.text;
            log({
              kind: 'error',
              task: request.task,
              target,
              keyId,
              ...(failure.status > 0 ? { status: failure.status } : {}),
              reason: failure.reason,
              message: `${failure.message} · reprise automatique`,
            });
            await sleep(RETRY_DELAYS[retries]!, signal);
            retries++;
            messages = messagesFor(request, carried, nativeTools);
            // a retry is a request like any other: never past a limit the tracker knows of
            if (tracker.check(keyId, model.id, effectiveLimits(provider, model), tokensNeeded()).ok) {
              current = start();
              continue;
            }
            progress.text = '';
            progress.toolCalls = false;
          }
          applyFailure(request, target, provider, model, keyId, failure, log);
          attempts.push({ target, reason: failure.reason as ProviderErrorReason, detail: failure.message });
          if (progress.text) {
            carried += progress.text;
            pending = { from: target, reason: 'interrupted', detail: failure.message };
          } else {
            pending = { from: target, reason: carried ? 'interrupted' : failure.reason, detail: failure.message };
          }
          if (progress.toolCalls) yield { type: 'reset_tool_calls' };
          break;
        }
      }
      if (shortest && shortest.ms <= MAX_WAIT_MS && pass < MAX_PASSES - 1) {
        const first = candidates[0]!;
        yield { type: 'waiting', ms: shortest.ms, detail: shortest.detail };
        log({
          kind: 'wait',
          task: request.task,
          target: { providerId: first.provider.id, modelId: first.model.id },
          keyId: null,
          latencyMs: shortest.ms,
          message: shortest.detail,
        });
        await sleep(shortest.ms + WAIT_MARGIN, signal);
        continue;
      }
      break;
    }
    if (pending) yield { type: 'fallback', from: pending.from, to: null, reason: pending.reason, detail: pending.detail };
    const message = noRouteMessage(attempts);
    const lead = candidates[0]!;
    // The request's failure, once, whatever number of attempts failed on the way.
    log({ kind: 'error', final: true, task: request.task, target: { providerId: lead.provider.id, modelId: lead.model.id }, keyId: null, message });
    throw new NoRouteError(message, attempts);
  }

  return {
    stream,
    async complete(request) {
      let text = '';
      let target: RouteTarget | null = null;
      for await (const event of stream(request)) {
        if (event.type === 'text') text += event.delta;
        else if (event.type === 'done') target = event.target;
      }
      return { text: text.trim(), target };
    },
    candidates: (request) => resolvedCandidates(request).map((r) => ({ providerId: r.provider.id, modelId: r.model.id })),
    resolve,
    isAvailable: (target) => unavailable(target) === null,
    unavailable,
    providerUnavailable,
    limitsFor: (provider, model) => effectiveLimits(provider, model),
    usableKeys,
    testKey: (provider, secret) => runKeyTest(provider, secret, config.fetch),
    listModels: (provider, key) => runListModels(provider, key ?? null, config.fetch),
    pickKey,
  };
}
