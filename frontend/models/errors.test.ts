import { describe, expect, it } from 'vitest';
import { classifyHttpError, extractMessage, NoRouteError, noRouteMessage, ProviderError, reasonLabel, type AttemptRecord } from './errors';

describe('extractMessage', () => {
  it.each<[string, string]>([
    ['{"error":"plain text error"}', 'plain text error'],
    ['{"error":{"message":"nested message","code":429}}', 'nested message'],
    ['{"message":"top message"}', 'top message'],
    ['[{"error":{"code":400,"message":"first of list","status":"INVALID_ARGUMENT"}}]', 'first of list'],
    ['{"detail":"other shape"}', '{"detail":"other shape"}'],
    ['null', 'null'],
    ['""', '""'],
    ['', 'Erreur inconnue'],
    ['<html>' + 'x'.repeat(400), '<html>' + 'x'.repeat(294)],
  ])('%s', (body, message) => {
    expect(extractMessage(body)).toBe(message);
  });
});

describe('classifyHttpError', () => {
  const err = (msg: string) => JSON.stringify({ error: { message: msg } });
  it.each<[number, string, string, number | null]>([
    [429, err('You exceeded your current quota, please check your plan'), 'quota', 20_000],
    [429, err('Rate limit reached for requests'), 'rate_limit', 20_000],
    [429, err('Too many requests per day'), 'quota', 20_000],
    [402, err('Insufficient credits'), 'quota', 20_000],
    [401, err('Invalid API key'), 'auth', null],
    [403, err('forbidden'), 'auth', null],
    [404, err('model not found'), 'not_found', null],
    [400, err("This model's maximum context length is 8192 tokens"), 'unsupported', null],
    [400, err('Please reduce the length of the messages'), 'unsupported', null],
    [400, err('tool_choice is not supported'), 'unsupported', null],
    [422, err('function calling unavailable'), 'unsupported', null],
    [400, err('Invalid temperature: must be below 2'), 'bad_request', null],
    [413, err('whatever'), 'unsupported', null],
    [408, err('timeout'), 'server', 20_000],
    [503, '<html>Service Unavailable</html>', 'server', 20_000],
    [418, err('teapot'), 'server', null],
  ])('%i %s', (status, body, reason, delay) => {
    const e = classifyHttpError(status, body, 20_000);
    expect(e).toBeInstanceOf(ProviderError);
    expect(e.reason).toBe(reason);
    expect(e.status).toBe(status);
    expect(e.retryAfterMs).toBe(delay);
  });

  it('cuts the message to 160 characters after the status', () => {
    const page = '<!DOCTYPE html><html>' + 'y'.repeat(500);
    expect(classifyHttpError(503, page, null).message).toBe(`HTTP 503 · ${page.slice(0, 160)}`);
    expect(classifyHttpError(500, '', null).message).toBe('HTTP 500 · Erreur inconnue');
  });
});

describe('noRouteMessage', () => {
  const rec = (p: string, m: string, reason: AttemptRecord['reason'], detail: string): AttemptRecord => ({
    target: { providerId: p, modelId: m },
    reason,
    detail,
  });

  it('keeps the last record per target, in first-appearance order', () => {
    const msg = noRouteMessage([
      rec('groq', 'a', 'server', 'HTTP 500 · boom'),
      rec('gemini', 'b', 'skipped', 'Limite 10 req/min'),
      rec('groq', 'a', 'auth', 'HTTP 401 · bad key'),
    ]);
    expect(msg).toBe('Aucun modèle n’a pu répondre. groq/a : HTTP 401 · bad key');
  });

  it('lists only the last four failed targets', () => {
    const records = ['a', 'b', 'c', 'd', 'e'].map((m) => rec('p', m, 'server', `err ${m}`));
    expect(noRouteMessage(records)).toBe(
      'Aucun modèle n’a pu répondre. p/b : err b · p/c : err c · p/d : err d · p/e : err e',
    );
  });

  it('explains a context that fits nowhere, then limits, then nothing', () => {
    expect(noRouteMessage([rec('p', 'm', 'skipped', 'contexte trop long (≈40.0k tokens pour une fenêtre de 32.8k)'), rec('q', 'n', 'skipped', 'Groq · Limite 30 req/min')])).toBe(
      'Trop de contexte pour les modèles disponibles. p/m : contexte trop long (≈40.0k tokens pour une fenêtre de 32.8k). ' +
        'Choisissez un modèle avec une plus grande fenêtre de contexte, ou compactez la conversation (/compact) si elle est longue.',
    );
    expect(noRouteMessage([rec('q', 'n', 'skipped', 'Groq · Limite 30 req/min')])).toBe(
      'Tous les modèles disponibles sont en pause (limite de requêtes atteinte). q/n : Groq · Limite 30 req/min. Réessayez dans quelques instants ou ajoutez une autre clé.',
    );
    expect(noRouteMessage([])).toBe(
      'Aucun modèle disponible. Ajoutez une clé API gratuite ou installez un modèle local dans Paramètres.',
    );
  });

  it('makes a RouterError with its attempts, and labels reasons', () => {
    const e = new NoRouteError('x', [rec('p', 'm', 'quota', 'd')]);
    expect(e.name).toBe('RouterError');
    expect(e.attempts).toHaveLength(1);
    expect(reasonLabel('interrupted')).toBe('flux interrompu, reprise');
    expect(reasonLabel('rate_limit')).toBe('limite de débit');
    expect(reasonLabel('skipped')).toBe('skipped');
  });
});
