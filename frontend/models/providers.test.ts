import { describe, expect, it } from 'vitest';
import { defaultPolicy } from './catalog';
import {
  type CatalogState,
  addCustomProvider,
  addModels,
  canCreateCustomProvider,
  customProviderSpec,
  effectiveLimits,
  effectiveModels,
  effectiveProviders,
  hideModel,
  isProviderEnabled,
  labelFromId,
  plainModel,
  removeCustomProvider,
  replaceModels,
  resolveTarget,
  selectEffectiveProviders,
  setProviderEnabled,
} from './providers';
import type { ModelSpec, ProviderSpec } from './types';

const empty = (): CatalogState => ({ providerState: {}, customProviders: [] });
const ids = (state: CatalogState, providerId: string) =>
  effectiveProviders(state).find((p) => p.id === providerId)!.models.map((m) => m.id);
const apply = (state: CatalogState, change: Partial<CatalogState>): CatalogState => ({ ...state, ...change });

describe('effective model list', () => {
  it('shows an extra model with a built-in id in the built-in position', () => {
    const extra: ModelSpec = { id: 'gemini-2.5-flash', label: 'Mine', context: 42, caps: { tools: true, vision: false, reasoning: false } };
    const s = apply(empty(), addModels(empty(), 'gemini', [plainModel('new-one')]));
    // addModels ignores an id already among the provider's own models, so put it in by hand
    s.providerState.gemini!.extraModels.push(extra);
    const models = effectiveProviders(s).find((p) => p.id === 'gemini')!.models;
    expect(models.map((m) => m.id)).toEqual(['gemini-2.5-pro', 'gemini-2.5-flash', 'gemini-2.5-flash-lite', 'new-one']);
    expect(models[1]).toEqual(extra);
  });

  it('drops hidden models, own or extra', () => {
    let s = empty();
    s = apply(s, addModels(s, 'cohere', [plainModel('x/extra')]));
    s = apply(s, hideModel(s, 'cohere', 'command-a-03-2025'));
    expect(ids(s, 'cohere')).toEqual(['x/extra']);
    s = apply(s, hideModel(s, 'cohere', 'x/extra'));
    s = apply(s, hideModel(s, 'cohere', 'x/extra'));
    expect(s.providerState.cohere!.hiddenModels).toEqual(['command-a-03-2025', 'x/extra']);
    expect(ids(s, 'cohere')).toEqual([]);
  });

  it('lists built-in providers first, then custom ones in creation order', () => {
    let s = empty();
    const a = addCustomProvider(s, { name: 'A', baseUrl: 'http://127.0.0.1:1/v1', defaultLimits: {}, quirks: {}, models: [plainModel('a')] });
    s = apply(s, a);
    const b = addCustomProvider(s, { name: 'B', baseUrl: 'http://127.0.0.1:2/v1', defaultLimits: {}, quirks: {}, models: [plainModel('b')] });
    s = apply(s, b);
    const list = effectiveProviders(s);
    expect(list).toHaveLength(14);
    expect(list.slice(-2).map((p) => [p.name, p.custom, p.id.startsWith('custom_')])).toEqual([
      ['A', true, true],
      ['B', true, true],
    ]);
    expect(a.id).not.toBe(b.id);
  });

  it('reuses the derived list until the catalog state changes', () => {
    const s = empty();
    const first = selectEffectiveProviders(s);
    expect(selectEffectiveProviders({ ...s })).toBe(first);
    const changed = apply(s, setProviderEnabled(s, 'groq', false));
    expect(selectEffectiveProviders(changed)).not.toBe(first);
  });
});

describe('catalog operations', () => {
  it('addModels ignores present ids, un-hides every given id and keeps order', () => {
    let s = empty();
    s = apply(s, hideModel(s, 'groq', 'qwen/qwen3-32b'));
    s = apply(s, addModels(s, 'groq', [plainModel('qwen/qwen3-32b'), plainModel('z/one'), plainModel('z/two'), plainModel('z/one')]));
    expect(s.providerState.groq!.hiddenModels).toEqual([]);
    expect(s.providerState.groq!.extraModels.map((m) => m.id)).toEqual(['z/one', 'z/two']);
    s = apply(s, addModels(s, 'groq', [plainModel('z/two'), plainModel('z/three')]));
    expect(ids(s, 'groq').slice(-3)).toEqual(['z/one', 'z/two', 'z/three']);
    expect(ids(s, 'groq').filter((id) => id === 'qwen/qwen3-32b')).toHaveLength(1);
  });

  it('replaceModels shows exactly the given models', () => {
    let s = empty();
    s = apply(s, replaceModels(s, 'ollama', [plainModel('llama3.2'), plainModel('mistral:7b')]));
    expect(ids(s, 'ollama')).toEqual(['llama3.2', 'mistral:7b']);
    expect(s.providerState.ollama!.hiddenModels).toEqual(['qwen2.5-coder:7b', 'gpt-oss:20b']);
    s = apply(s, replaceModels(s, 'ollama', []));
    expect(ids(s, 'ollama')).toEqual([]);
    expect(s.providerState.ollama!.extraModels).toEqual([]);
  });

  it('setProviderEnabled keeps the other fields; no entry reads as enabled', () => {
    let s = empty();
    expect(isProviderEnabled(s, 'gemini')).toBe(true);
    s = apply(s, hideModel(s, 'gemini', 'gemini-2.5-pro'));
    s = apply(s, setProviderEnabled(s, 'gemini', false));
    expect(s.providerState.gemini).toEqual({ enabled: false, extraModels: [], hiddenModels: ['gemini-2.5-pro'] });
    expect(isProviderEnabled(s, 'gemini')).toBe(false);
    s = apply(s, setProviderEnabled(s, 'gemini', true));
    expect(isProviderEnabled(s, 'gemini')).toBe(true);
  });

  it('operations never change the state they are given', () => {
    const s = empty();
    const frozen = JSON.stringify(s);
    addModels(s, 'groq', [plainModel('a')]);
    hideModel(s, 'groq', 'a');
    replaceModels(s, 'groq', []);
    setProviderEnabled(s, 'groq', false);
    expect(JSON.stringify(s)).toBe(frozen);
  });

  it('removeCustomProvider drops the provider, its keys, its state and its targets', () => {
    let s = empty();
    const added = addCustomProvider(s, { name: 'Local', baseUrl: 'http://127.0.0.1:9/v1', defaultLimits: {}, quirks: {}, models: [plainModel('m')] });
    s = apply(s, added);
    s = apply(s, hideModel(s, added.id, 'm'));
    const policy = defaultPolicy();
    policy.code.unshift({ providerId: added.id, modelId: 'm' });
    policy.fast.push({ providerId: added.id, modelId: 'm' });
    const keys = [
      { id: 'key_1', providerId: added.id, label: 'Clé 1', hint: '••••', createdAt: 1 },
      { id: 'key_2', providerId: 'groq', label: 'Clé 1', hint: '••••', createdAt: 2 },
    ];
    const out = removeCustomProvider({ ...s, keys, policy }, added.id);
    expect(out.customProviders).toEqual([]);
    expect(out.keys.map((k) => k.id)).toEqual(['key_2']);
    expect(out.policy).toEqual(defaultPolicy());
    expect(out.providerState[added.id]).toBeUndefined();
    expect(resolveTarget(effectiveProviders({ ...s, ...out }), { providerId: added.id, modelId: 'm' })).toBeNull();
  });
});

describe('limits and targets', () => {
  it('overlays the model limits field by field', () => {
    expect(effectiveLimits({ defaultLimits: { rpm: 10, rpd: 250 } }, { limits: { rpm: 5 } })).toEqual({ rpm: 5, rpd: 250 });
    expect(effectiveLimits({ defaultLimits: { rpm: 10 } }, {})).toEqual({ rpm: 10 });
  });

  it('resolves to nothing for a hidden model or an unknown provider', () => {
    let s = empty();
    const target = { providerId: 'gemini', modelId: 'gemini-2.5-pro' };
    expect(resolveTarget(effectiveProviders(s), target)?.model.label).toBe('Gemini 2.5 Pro');
    s = apply(s, hideModel(s, 'gemini', 'gemini-2.5-pro'));
    expect(resolveTarget(effectiveProviders(s), target)).toBeNull();
    expect(resolveTarget(effectiveProviders(s), { providerId: 'nope', modelId: 'x' })).toBeNull();
  });
});

describe('custom-provider form and added models', () => {
  const form = { name: ' LM Studio ', baseUrl: ' http://127.0.0.1:1234/v1/ ', models: 'qwen/qwen3-8b\n\n  local-model  \nqwen/qwen3-8b\n', noAuth: true };

  it('builds the provider record with the trailing "/" removed and one model per line', () => {
    const spec = customProviderSpec(form)!;
    expect(spec).toEqual({
      name: 'LM Studio',
      baseUrl: 'http://127.0.0.1:1234/v1',
      defaultLimits: {},
      quirks: { streamUsage: false, noAuth: true },
      models: [
        { id: 'qwen/qwen3-8b', label: 'qwen3-8b', context: 32_768, caps: { tools: true, vision: false, reasoning: false } },
        { id: 'local-model', label: 'local-model', context: 32_768, caps: { tools: true, vision: false, reasoning: false } },
      ],
    });
    const added = addCustomProvider(empty(), spec);
    const stored = added.customProviders[0] as ProviderSpec;
    expect(stored.baseUrl).toBe('http://127.0.0.1:1234/v1');
    expect(stored.keyUrl).toBeUndefined();
    expect(stored.headers).toBeUndefined();
  });

  it.each([
    [{ name: '  ' }, false],
    [{ baseUrl: 'ftp://host/v1' }, false],
    [{ baseUrl: '127.0.0.1:1234/v1' }, false],
    [{ models: ' \n ' }, false],
    [{ baseUrl: 'https://api.example.test/v1' }, true],
  ])('form %o can be created: %s', (change, ok) => {
    const f = { ...form, ...change };
    expect(canCreateCustomProvider(f)).toBe(ok);
    expect(customProviderSpec(f) !== null).toBe(ok);
  });

  it.each([
    ['a/b/c', 'c'],
    ['plain', 'plain'],
    ['ends/', 'ends/'],
  ])('labels %s as %s', (id, label) => expect(labelFromId(id)).toBe(label));

  it('effectiveModels without state is the own list', () => {
    const spec = { models: [plainModel('x')] } as ProviderSpec;
    expect(effectiveModels(spec)).toEqual([plainModel('x')]);
  });
});
