// Records shared by the catalog, the key tracker and the router.

/** Free-tier limits; an absent field means unlimited. */
export interface Limits {
  rpm?: number;
  rpd?: number;
  tpm?: number;
}

export interface ModelCaps {
  tools: boolean;
  vision: boolean;
  reasoning: boolean;
}

export interface ModelSpec {
  /** Model name sent to the provider. */
  id: string;
  label: string;
  /** Context window in tokens. */
  context: number;
  /** Largest output the model accepts; caps the requested output limit. */
  maxOutput?: number;
  caps: ModelCaps;
  /** Per-model override of the provider's limits. */
  limits?: Limits;
}

/** Per-provider deviations from the plain chat-completions dialect; absent means false or default. */
export interface ProviderQuirks {
  /** Ask for usage in the stream (`stream_options.include_usage`). */
  streamUsage?: boolean;
  /** Request field carrying the output-token limit; `max_tokens` when absent. */
  maxTokensField?: string;
  /** Send `include_reasoning` for reasoning models. */
  includeReasoning?: boolean;
  /** No key needed: one key slot without key; cooldowns capped. */
  noAuth?: boolean;
  /** Chat goes through the local server's native endpoint. */
  ollamaNative?: boolean;
}

export interface ProviderSpec {
  id: string;
  name: string;
  /** OpenAI-compatible base URL, without the trailing "/". */
  baseUrl: string;
  keyUrl?: string;
  /** One-line French hint shown on the provider's card. */
  note?: string;
  defaultLimits: Limits;
  headers?: Record<string, string>;
  quirks: ProviderQuirks;
  models: ModelSpec[];
  custom?: boolean;
}

/** The user's changes to one provider, kept in the settings store. */
export interface ProviderState {
  enabled: boolean;
  extraModels: ModelSpec[];
  hiddenModels: string[];
}

export type TaskId = 'code' | 'reasoning' | 'fast' | 'vision' | 'long';

export interface RoutingTask {
  id: TaskId;
  label: string;
  description: string;
}

/** One candidate of a fallback chain. Two targets are the same when both ids are equal. */
export interface RouteTarget {
  providerId: string;
  modelId: string;
}

export type Policy = Record<TaskId, RouteTarget[]>;

/** One stored API key; the secret itself lives in the secret store under `key.` + id. */
export interface ApiKeyEntry {
  id: string;
  providerId: string;
  label: string;
  /** Masked form of the secret (maskKey). */
  hint: string;
  createdAt: number;
  disabled?: boolean;
}

/** A provider resolved against the user's changes: its models are the effective list. */
export type EffectiveProvider = ProviderSpec;

export interface ResolvedTarget {
  provider: EffectiveProvider;
  model: ModelSpec;
}
