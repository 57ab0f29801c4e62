import { describe, expect, it } from 'vitest';
import { BUILTIN_PROVIDERS, OPENROUTER_HEADERS, ROUTING_TASKS, TASK_IDS, builtinProvider, defaultPolicy, tasksForCaps } from './catalog';
import { effectiveLimits, effectiveProviders, resolveTarget } from './providers';

const EMPTY = { providerState: {}, customProviders: [] };

describe('built-in catalog', () => {
  it('lists the providers in order with their model counts', () => {
    expect(BUILTIN_PROVIDERS.map((p) => [p.id, p.models.length])).toEqual([
      ['gemini', 3],
      ['groq', 6],
      ['openrouter', 8],
      ['cerebras', 5],
      ['mistral', 5],
      ['sambanova', 5],
      ['nvidia', 5],
      ['github', 3],
      ['huggingface', 4],
      ['together', 2],
      ['cohere', 1],
      ['ollama', 3],
    ]);
  });

  it.each([
    ['gemini', 'Google Gemini', '/v1beta/openai', { rpm: 10, rpd: 250, tpm: 250_000 }, { streamUsage: true }],
    ['groq', 'Groq', '/openai/v1', { rpm: 30, rpd: 1000, tpm: 12_000 }, { streamUsage: true, maxTokensField: 'max_completion_tokens' }],
    ['openrouter', 'OpenRouter', '/api/v1', { rpm: 20, rpd: 50 }, { streamUsage: true, includeReasoning: true }],
    ['cerebras', 'Cerebras', '/v1', { rpm: 30, rpd: 14_400, tpm: 60_000 }, { streamUsage: true, maxTokensField: 'max_completion_tokens' }],
    ['mistral', 'Mistral', '/v1', { rpm: 60, tpm: 500_000 }, { streamUsage: false }],
    ['sambanova', 'SambaNova', '/v1', { rpm: 20, rpd: 500 }, { streamUsage: true }],
    ['nvidia', 'NVIDIA NIM', '/v1', { rpm: 40 }, { streamUsage: true }],
    ['github', 'GitHub Models', '/inference', { rpm: 10, rpd: 50 }, { streamUsage: true }],
    ['huggingface', 'Hugging Face', '/v1', { rpm: 30 }, { streamUsage: true }],
    ['together', 'Together AI', '/v1', { rpm: 6 }, { streamUsage: true }],
    ['cohere', 'Cohere', '/compatibility/v1', { rpm: 20, rpd: 33 }, { streamUsage: false }],
    ['ollama', 'Ollama (local)', '/v1', {}, { streamUsage: true, noAuth: true, ollamaNative: true }],
  ])('%s: name, base URL path, limits and quirks', (id, name, path, limits, quirks) => {
    const p = builtinProvider(id)!;
    expect(p.name).toBe(name);
    const url = new URL(p.baseUrl);
    expect(url.pathname).toBe(path);
    expect(p.baseUrl.endsWith('/')).toBe(false);
    expect(p.defaultLimits).toEqual(limits);
    expect(p.quirks).toEqual(quirks);
    expect(p.keyUrl).toMatch(/^https:\/\//);
    if (id === 'ollama') expect(url.origin).toBe('http://127.0.0.1:11434');
    else expect(url.protocol).toBe('https:');
  });

  it('carries the French notes exactly and none where there is none', () => {
    const notes = Object.fromEntries(BUILTIN_PROVIDERS.map((p) => [p.id, p.note]));
    expect(notes.openrouter).toBe('Modèles « :free ». 50 req/jour, 1000 avec 10 $ de crédits.');
    expect(notes.cerebras).toBe('Jusqu’à ~2000 tokens/s. Contexte limité à 64k sur le palier gratuit.');
    expect(notes.cohere).toBe('Clé d’essai : 20 req/min, 1000 req/mois.');
    expect(notes.ollama).toBe('100 % local, aucune limite. Lancez `ollama serve`.');
    expect(notes.github).toBe('Token GitHub avec la permission « models:read ».');
    expect([notes.sambanova, notes.nvidia, notes.together]).toEqual([undefined, undefined, undefined]);
  });

  it('gives only openrouter extra headers', () => {
    expect(OPENROUTER_HEADERS['X-Title']).toBe('Skerrow');
    expect(OPENROUTER_HEADERS['HTTP-Referer']).toMatch(/^https:\/\//);
    expect(BUILTIN_PROVIDERS.filter((p) => p.headers).map((p) => p.id)).toEqual(['openrouter']);
  });

  it.each([
    ['gemini', 'gemini-2.5-pro', 'Gemini 2.5 Pro', 1_048_576, 65_536, 'TV', { rpm: 5, rpd: 100, tpm: 250_000 }],
    ['groq', 'openai/gpt-oss-120b', 'GPT-OSS 120B', 131_072, 32_768, 'TR', { rpm: 30, rpd: 1000, tpm: 8000 }],
    ['groq', 'llama-3.1-8b-instant', 'Llama 3.1 8B Instant', 131_072, 131_072, 'T', { rpm: 30, rpd: 14_400, tpm: 6000 }],
    ['groq', 'meta-llama/llama-4-scout-17b-16e-instruct', 'Llama 4 Scout', 131_072, 8192, 'TV', { rpm: 30, rpd: 1000, tpm: 30_000 }],
    ['openrouter', 'deepseek/deepseek-r1-0528:free', 'DeepSeek R1', 163_840, undefined, 'R', undefined],
    ['openrouter', 'google/gemini-2.0-flash-exp:free', 'Gemini 2.0 Flash', 1_048_576, undefined, 'TV', undefined],
    ['cerebras', 'qwen-3-coder-480b', 'Qwen3 Coder 480B', 65_536, undefined, 'T', { rpm: 10, rpd: 100, tpm: 150_000 }],
    ['cerebras', 'llama3.1-8b', 'Llama 3.1 8B', 8192, undefined, 'T', undefined],
    ['mistral', 'codestral-latest', 'Codestral', 262_144, undefined, 'T', undefined],
    ['sambanova', 'Qwen3-32B', 'Qwen3 32B', 32_768, undefined, 'TR', undefined],
    ['nvidia', 'deepseek-ai/deepseek-r1-0528', 'DeepSeek R1', 131_072, undefined, 'R', undefined],
    ['github', 'openai/gpt-4.1-mini', 'GPT-4.1 mini', 128_000, undefined, 'TV', { rpm: 15, rpd: 150 }],
    ['huggingface', 'Qwen/Qwen3-Coder-480B-A35B-Instruct', 'Qwen3 Coder 480B', 262_144, undefined, 'T', undefined],
    ['together', 'deepseek-ai/DeepSeek-R1-Distill-Llama-70B-free', 'R1 Distill 70B (Free)', 8192, undefined, 'R', undefined],
    ['cohere', 'command-a-03-2025', 'Command A', 256_000, undefined, 'T', undefined],
    ['ollama', 'gpt-oss:20b', 'GPT-OSS 20B', 131_072, undefined, 'TR', undefined],
  ])('%s / %s', (providerId, modelId, label, context, maxOutput, caps, limits) => {
    const m = builtinProvider(providerId)!.models.find((x) => x.id === modelId)!;
    expect(m).toBeDefined();
    expect(m.label).toBe(label);
    expect(m.context).toBe(context);
    expect(m.maxOutput).toBe(maxOutput);
    expect(m.limits).toEqual(limits);
    const code = (m.caps.tools ? 'T' : '') + (m.caps.vision ? 'V' : '') + (m.caps.reasoning ? 'R' : '');
    expect(code).toBe(caps);
  });

  it('uses only the four capability combinations and unique model ids per provider', () => {
    for (const p of BUILTIN_PROVIDERS) {
      expect(new Set(p.models.map((m) => m.id)).size).toBe(p.models.length);
      for (const m of p.models) {
        expect([
          [true, false, false],
          [true, true, false],
          [true, false, true],
          [false, false, true],
        ]).toContainEqual([m.caps.tools, m.caps.vision, m.caps.reasoning]);
      }
    }
  });

  it('cannot be edited in place', () => {
    const gemini = builtinProvider('gemini')!;
    expect(() => {
      (gemini.models[0] as { label: string }).label = 'x';
    }).toThrow();
    expect(gemini.models[0]!.label).toBe('Gemini 2.5 Pro');
  });
});

describe('routing tasks and default chains', () => {
  it('lists the five tasks with their labels and descriptions', () => {
    expect(ROUTING_TASKS).toEqual([
      { id: 'code', label: 'Code & agent', description: 'Boucle agentique, édition de fichiers, outils' },
      { id: 'reasoning', label: 'Raisonnement', description: 'Problèmes complexes, analyse approfondie' },
      { id: 'fast', label: 'Rapide', description: 'Titres, résumés, compaction, formatage' },
      { id: 'vision', label: 'Vision', description: 'Messages contenant des images' },
      { id: 'long', label: 'Long contexte', description: 'Conversations au-delà de 100k tokens' },
    ]);
  });

  it('has chains of the expected lengths, heads and tails', () => {
    const policy = defaultPolicy();
    const summary = TASK_IDS.map((t) => {
      const c = policy[t];
      return [t, c.length, `${c[0]!.providerId}/${c[0]!.modelId}`, `${c.at(-1)!.providerId}/${c.at(-1)!.modelId}`];
    });
    expect(summary).toEqual([
      ['code', 7, 'openrouter/qwen/qwen3-coder:free', 'groq/llama-3.3-70b-versatile'],
      ['reasoning', 6, 'gemini/gemini-2.5-pro', 'sambanova/DeepSeek-V3.1'],
      ['fast', 5, 'groq/llama-3.1-8b-instant', 'ollama/llama3.2'],
      ['vision', 4, 'gemini/gemini-2.5-flash', 'openrouter/google/gemini-2.0-flash-exp:free'],
      ['long', 4, 'gemini/gemini-2.5-flash', 'mistral/codestral-latest'],
    ]);
  });

  it('resolves every target of every default chain in the untouched catalog', () => {
    const providers = effectiveProviders(EMPTY);
    const policy = defaultPolicy();
    for (const task of TASK_IDS) {
      for (const target of policy[task]) {
        const resolved = resolveTarget(providers, target);
        expect(resolved, `${task}: ${target.providerId}/${target.modelId}`).not.toBeNull();
        expect(resolved!.provider.id).toBe(target.providerId);
        expect(resolved!.model.id).toBe(target.modelId);
      }
    }
    // vision chain targets must actually take images
    for (const target of policy.vision) expect(resolveTarget(providers, target)!.model.caps.vision).toBe(true);
  });

  it('hands out independent copies', () => {
    const a = defaultPolicy();
    a.code.length = 0;
    a.fast[0]!.modelId = 'changed';
    const b = defaultPolicy();
    expect(b.code).toHaveLength(7);
    expect(b.fast[0]!.modelId).toBe('llama-3.1-8b-instant');
  });

  it('derives per-model limits from the provider defaults', () => {
    const cerebras = builtinProvider('cerebras')!;
    expect(effectiveLimits(cerebras, cerebras.models[0]!)).toEqual({ rpm: 30, rpd: 14_400, tpm: 60_000 });
    expect(effectiveLimits(cerebras, cerebras.models[2]!)).toEqual({ rpm: 10, rpd: 100, tpm: 150_000 });
    const ollama = builtinProvider('ollama')!;
    expect(effectiveLimits(ollama, ollama.models[0]!)).toEqual({});
  });
});

describe('chains for a custom model', () => {
  it.each<[string, { tools: boolean; vision: boolean; reasoning: boolean }, number, string[]]>([
    ['tools', { tools: true, vision: false, reasoning: false }, 32768, ['code', 'reasoning', 'fast']],
    ['no tools', { tools: false, vision: false, reasoning: false }, 32768, ['reasoning', 'fast']],
    ['vision and a large window', { tools: true, vision: true, reasoning: false }, 131072, ['code', 'reasoning', 'fast', 'vision', 'long']],
  ])('%s', (_name, caps, context, tasks) => {
    expect(tasksForCaps({ caps, context })).toEqual(tasks);
  });
});
