// The one dialect spoken to every hosted provider and custom server: OpenAI-compatible
// chat completions. Everything provider-facing (paths, auth, rate-limit headers) lives here.
import type { ProviderSpec } from './types';

export const CHAT_COMPLETIONS_PATH = '/chat/completions';
export const MODELS_PATH = '/models';

/** Base URL + path, after removing one trailing "/" from the base. */
export function endpointUrl(baseUrl: string, path: string): string {
  return stripTrailingSlash(baseUrl) + path;
}

export function stripTrailingSlash(url: string): string {
  return url.endsWith('/') ? url.slice(0, -1) : url;
}

export function bearer(key: string): string {
  return `Bearer ${key}`;
}

/** The provider's own extra headers plus `Authorization` when a key is given. */
export function providerHeaders(provider: Pick<ProviderSpec, 'headers'>, key?: string | null): Record<string, string> {
  const headers: Record<string, string> = { ...(provider.headers ?? {}) };
  if (key) headers.Authorization = bearer(key);
  return headers;
}

/** The headers that may carry the provider's key (a custom server may take it in one of its
 * own headers): none of them follows a redirect to another origin. */
export function secretHeaderNames(provider: Pick<ProviderSpec, 'headers'>): string[] {
  return ['Authorization', ...Object.keys(provider.headers ?? {})];
}

/** Response headers read on every answer, success or failure, by the rate tracker. */
export const RATE_LIMIT_HEADERS = [
  'retry-after',
  'x-ratelimit-reset',
  'x-ratelimit-remaining-requests',
  'x-ratelimit-remaining-requests-day',
  'x-ratelimit-remaining',
  'x-ratelimit-remaining-tokens',
  'x-ratelimit-remaining-tokens-minute',
  'x-ratelimit-reset-requests',
  'x-ratelimit-reset-requests-day',
  'x-ratelimit-reset-tokens',
  'x-ratelimit-reset-tokens-minute',
] as const;

/** The stream's end marker in a `data:` line. */
export const STREAM_DONE = '[DONE]';

/** Default request field for the output-token limit. */
export const DEFAULT_MAX_TOKENS_FIELD = 'max_tokens';
