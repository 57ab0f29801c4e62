// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startOpenAIServer, type OpenAIServer } from '../../e2e/peers/openai-server';
import { testKey, usableKeys } from './keys';
import type { ApiKeyEntry } from './types';

let server: OpenAIServer;
beforeAll(async () => {
  server = await startOpenAIServer({ models: [{ id: 'models/a' }, { id: 'b' }, { id: 'c' }] });
});
afterAll(async () => {
  await server.close();
});

const entry = (id: string, providerId: string, disabled?: boolean): ApiKeyEntry => ({
  id,
  providerId,
  label: id,
  hint: '••••',
  createdAt: 0,
  ...(disabled === undefined ? {} : { disabled }),
});

describe('usableKeys', () => {
  it('keeps enabled keys of the provider whose secret is cached, in stored order', () => {
    const keys = [entry('k1', 'groq'), entry('k2', 'gemini'), entry('k3', 'groq', true), entry('k4', 'groq'), entry('k5', 'groq', false)];
    const cache = new Map([
      ['k1', 's1'],
      ['k3', 's3'],
      ['k5', 's5'],
    ]);
    expect(usableKeys({ id: 'groq', quirks: {} }, keys, (id) => cache.get(id))).toEqual(['k1', 'k5']);
    expect(usableKeys({ id: 'ollama', quirks: { noAuth: true } }, keys, () => undefined)).toEqual([null]);
  });
});

describe('testKey', () => {
  it('counts the models a key can list and times the call', async () => {
    const r = await testKey({ baseUrl: server.baseUrl }, 'sk-test', (u, i) => fetch(u, i));
    expect(r.ok).toBe(true);
    expect(r.message).toBe('3 modèles accessibles');
    expect(Number.isInteger(r.latencyMs)).toBe(true);
    expect(server.requests.at(-1)!.headers.authorization).toBe('Bearer sk-test');
  });

  it('turns a failure into its message instead of throwing', async () => {
    const refused = await testKey({ baseUrl: `${server.baseUrl}/nowhere` }, 'sk', (u, i) => fetch(u, i));
    expect(refused.ok).toBe(false);
    expect(refused.message).toMatch(/^HTTP 404 : /);
    const down = await testKey({ baseUrl: 'http://127.0.0.1:9/v1' }, null, (u, i) => fetch(u, i));
    expect(down.ok).toBe(false);
    expect(down.message.length).toBeGreaterThan(0);
  });
});
