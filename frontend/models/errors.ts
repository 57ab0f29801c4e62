// The two failures of model access: one attempt (ProviderError, with the reason the router acts
// on) and a whole stream that found no model (NoRouteError). Aborts are never turned into either.
import { redactSecrets } from './redact';
import type { RouteTarget } from './types';

export type ProviderErrorReason =
  | 'rate_limit'
  | 'quota'
  | 'auth'
  | 'not_found'
  | 'unsupported'
  | 'bad_request'
  | 'server'
  | 'network';

export class ProviderError extends Error {
  readonly reason: ProviderErrorReason;
  readonly status: number;
  readonly retryAfterMs: number | null;

  constructor(message: string, reason: ProviderErrorReason, status = 0, retryAfterMs: number | null = null) {
    super(message);
    this.name = 'ProviderError';
    this.reason = reason;
    this.status = status;
    this.retryAfterMs = retryAfterMs;
  }
}

/** One target's outcome within a stream, kept for the final error. */
export interface AttemptRecord {
  target: RouteTarget;
  reason: 'skipped' | ProviderErrorReason;
  detail: string;
}

export class NoRouteError extends Error {
  readonly attempts: AttemptRecord[];

  constructor(message: string, attempts: AttemptRecord[] = []) {
    super(message);
    this.name = 'RouterError';
    this.attempts = attempts;
  }
}

/** Labels of failure and fallback reasons, French source texts for the translation function. */
export const REASON_LABELS: Readonly<Record<string, string>> = {
  rate_limit: 'limite de débit',
  quota: 'quota journalier atteint',
  auth: 'clé refusée',
  not_found: 'modèle introuvable',
  unsupported: 'non supporté',
  bad_request: 'requête refusée',
  server: 'erreur serveur',
  network: 'erreur réseau',
  interrupted: 'flux interrompu, reprise',
};

/** The label of a reason, or the reason itself when it has none. */
export function reasonLabel(reason: string): string {
  return REASON_LABELS[reason] ?? reason;
}

/** The readable message of a provider's error body. */
export function extractMessage(body: string): string {
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return body ? body.slice(0, 300) : 'Erreur inconnue';
  }
  const value: unknown = Array.isArray(parsed) ? parsed[0] : parsed;
  if (!value) return body.slice(0, 300);
  const record = typeof value === 'object' ? (value as Record<string, unknown>) : {};
  if (typeof record.error === 'string') return record.error;
  const nested = record.error;
  if (typeof nested === 'object' && nested !== null) {
    const message = (nested as Record<string, unknown>).message;
    if (typeof message === 'string') return message;
  }
  if (typeof record.message === 'string') return record.message;
  return body.slice(0, 300);
}

const QUOTA_WORDS = ['quota', 'per day', 'daily', 'exhausted', 'billing', 'credits'];
const CONTEXT_WORDS = ['context', 'too long', 'token limit', 'reduce the length'];

function tooBigForModel(m: string): boolean {
  if (CONTEXT_WORDS.some((w) => m.includes(w))) return true;
  const max = m.indexOf('maximum');
  if (max !== -1 && m.indexOf('tokens', max + 'maximum'.length) !== -1) return true;
  return m.includes('tool') || m.includes('function');
}

/**
 * The ProviderError of a failed HTTP answer. Key-looking tokens and the given secrets (the key
 * that was sent) are masked in the body first: its message is shown and logged.
 */
export function classifyHttpError(
  status: number,
  body: string,
  retryAfterMs: number | null,
  secrets: readonly (string | null | undefined)[] = [],
): ProviderError {
  const text = extractMessage(redactSecrets(body, secrets));
  const m = text.toLowerCase();
  const message = `HTTP ${status} · ${text.slice(0, 160)}`;
  let reason: ProviderErrorReason;
  let keepDelay: boolean;
  if (status === 429) {
    reason = QUOTA_WORDS.some((w) => m.includes(w)) ? 'quota' : 'rate_limit';
    keepDelay = true;
  } else if (status === 402) {
    reason = 'quota';
    keepDelay = true;
  } else if (status === 401 || status === 403) {
    reason = 'auth';
    keepDelay = false;
  } else if (status === 404) {
    reason = 'not_found';
    keepDelay = false;
  } else if (status === 400 || status === 422 || status === 413) {
    reason = status === 413 || tooBigForModel(m) ? 'unsupported' : 'bad_request';
    keepDelay = false;
  } else {
    reason = 'server';
    keepDelay = status === 408 || status >= 500;
  }
  return new ProviderError(message, reason, status, keepDelay ? retryAfterMs : null);
}

/**
 * The ProviderError of an error object sent inside a stream. Its `code` is used as the status when
 * it is one; any other code (absent, null, a word) is classified as 500 and the message carries no
 * status, since the provider gave none.
 */
export function classifyStreamError(error: unknown, secrets: readonly (string | null | undefined)[] = []): ProviderError {
  const raw = typeof error === 'object' && error !== null ? (error as { code?: unknown }).code : undefined;
  const code = typeof raw === 'number' || (typeof raw === 'string' && raw.trim() !== '') ? Number(raw) : NaN;
  const body = JSON.stringify({ error });
  if (Number.isInteger(code) && code >= 100 && code <= 599) return classifyHttpError(code, body, null, secrets);
  const classified = classifyHttpError(500, body, null, secrets);
  return new ProviderError(extractMessage(redactSecrets(body, secrets)).slice(0, 160), classified.reason, classified.status, null);
}

const fmtRecord = (r: AttemptRecord) => `${r.target.providerId}/${r.target.modelId} : ${r.detail}`;
const listing = (records: AttemptRecord[]) => records.slice(-4).map(fmtRecord).join(' · ');

/** The message of a NoRouteError, from the stream's attempt records. */
export function noRouteMessage(attempts: AttemptRecord[]): string {
  const last = new Map<string, AttemptRecord>();
  for (const record of attempts) {
    // a Map keeps the first insertion position, which is the order of first appearance
    last.set(`${record.target.providerId}\u0000${record.target.modelId}`, record);
  }
  const kept = [...last.values()];
  const failed = kept.filter((r) => r.reason !== 'skipped');
  if (failed.length > 0) return `Aucun modèle n’a pu répondre. ${listing(failed)}`;
  const tooLong = kept.filter((r) => r.detail.startsWith('contexte trop long'));
  if (tooLong.length > 0) {
    return (
      `Trop de contexte pour les modèles disponibles. ${listing(tooLong)}. ` +
      'Choisissez un modèle avec une plus grande fenêtre de contexte, ou compactez la conversation (/compact) si elle est longue.'
    );
  }
  if (kept.length > 0) {
    return (
      `Tous les modèles disponibles sont en pause (limite de requêtes atteinte). ${listing(kept)}. ` +
      'Réessayez dans quelques instants ou ajoutez une autre clé.'
    );
  }
  return 'Aucun modèle disponible. Ajoutez une clé API gratuite ou installez un modèle local dans Paramètres.';
}
