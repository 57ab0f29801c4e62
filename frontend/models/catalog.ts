// The built-in provider catalog, the routing tasks and the default fallback chains.
// Model lists and limits follow the providers' free tiers; refreshing them is a data edit.
import { hostBridge, localServerAddress } from '../platform/host';
import type { Limits, ModelCaps, ModelSpec, Policy, ProviderSpec, RouteTarget, RoutingTask, TaskId } from './types';

/** Sent to OpenRouter as `HTTP-Referer` for attribution. */
export const PRODUCT_SITE = 'https://skerrow.app';
export const PRODUCT_TITLE = 'Skerrow';

export const OPENROUTER_HEADERS: Readonly<Record<string, string>> = Object.freeze({
  'HTTP-Referer': PRODUCT_SITE,
  'X-Title': PRODUCT_TITLE,
});

/** The built-in provider of the local model server. */
export const LOCAL_PROVIDER = 'ollama';

/** The local model server on the loopback address. */
export const OLLAMA_HOST = localServerAddress(hostBridge());

/** Capability combinations used by the catalog: tools, tools+vision, tools+reasoning, reasoning only. */
export type CapsCode = 'T' | 'TV' | 'TR' | 'R';

export function capsOf(code: CapsCode): ModelCaps {
  return { tools: code !== 'R', vision: code === 'TV', reasoning: code === 'TR' || code === 'R' };
}

// The catalog is shared by every module: freeze it so no caller edits the constants in place.
function deepFreeze<T>(value: T): T {
  if (value && typeof value === 'object' && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const child of Object.values(value)) deepFreeze(child);
  }
  return value;
}

function model(id: string, label: string, context: number, caps: CapsCode, maxOutput?: number, limits?: Limits): ModelSpec {
  const spec: ModelSpec = { id, label, context, caps: capsOf(caps) };
  if (maxOutput !== undefined) spec.maxOutput = maxOutput;
  if (limits !== undefined) spec.limits = limits;
  return spec;
}

export const ROUTING_TASKS: readonly RoutingTask[] = [
  { id: 'code', label: 'Code & agent', description: 'Boucle agentique, édition de fichiers, outils' },
  { id: 'reasoning', label: 'Raisonnement', description: 'Problèmes complexes, analyse approfondie' },
  { id: 'fast', label: 'Rapide', description: 'Titres, résumés, compaction, formatage' },
  { id: 'vision', label: 'Vision', description: 'Messages contenant des images' },
  { id: 'long', label: 'Long contexte', description: 'Conversations au-delà de 100k tokens' },
];

export const TASK_IDS: readonly TaskId[] = ROUTING_TASKS.map((t) => t.id);

export function isTaskId(value: unknown): value is TaskId {
  return typeof value === 'string' && (TASK_IDS as readonly string[]).includes(value);
}

export const BUILTIN_PROVIDERS: readonly ProviderSpec[] = deepFreeze([
  {
    id: 'gemini',
    name: 'Google Gemini',
    baseUrl: 'https://generativelanguage.googleapis.com/v1beta/openai',
    keyUrl: 'https://aistudio.google.com/apikey',
    note: 'Fenêtre de 1M tokens, vision et outils. Meilleur choix pour le long contexte.',
    defaultLimits: { rpm: 10, rpd: 250, tpm: 250_000 },
    quirks: { streamUsage: true },
    models: [
      model('gemini-2.5-pro', 'Gemini 2.5 Pro', 1_048_576, 'TV', 65_536, { rpm: 5, rpd: 100, tpm: 250_000 }),
      model('gemini-2.5-flash', 'Gemini 2.5 Flash', 1_048_576, 'TV', 65_536, { rpm: 10, rpd: 250, tpm: 250_000 }),
      model('gemini-2.5-flash-lite', 'Gemini 2.5 Flash-Lite', 1_048_576, 'TV', 65_536, { rpm: 15, rpd: 1000, tpm: 250_000 }),
    ],
  },
  {
    id: 'groq',
    name: 'Groq',
    baseUrl: 'https://api.groq.com/openai/v1',
    keyUrl: 'https://console.groq.com/keys',
    note: 'Inférence LPU, latence très basse. Idéal pour les tâches rapides.',
    defaultLimits: { rpm: 30, rpd: 1000, tpm: 12_000 },
    quirks: { streamUsage: true, maxTokensField: 'max_completion_tokens' },
    models: [
      model('openai/gpt-oss-120b', 'GPT-OSS 120B', 131_072, 'TR', 32_768, { rpm: 30, rpd: 1000, tpm: 8000 }),
      model('moonshotai/kimi-k2-instruct-0905', 'Kimi K2', 262_144, 'T', 16_384, { rpm: 60, rpd: 1000, tpm: 10_000 }),
      model('llama-3.3-70b-versatile', 'Llama 3.3 70B', 131_072, 'T', 32_768, { rpm: 30, rpd: 1000, tpm: 12_000 }),
      model('qwen/qwen3-32b', 'Qwen3 32B', 131_072, 'TR', 40_960, { rpm: 60, rpd: 1000, tpm: 6000 }),
      model('meta-llama/llama-4-scout-17b-16e-instruct', 'Llama 4 Scout', 131_072, 'TV', 8192, { rpm: 30, rpd: 1000, tpm: 30_000 }),
      model('llama-3.1-8b-instant', 'Llama 3.1 8B Instant', 131_072, 'T', 131_072, { rpm: 30, rpd: 14_400, tpm: 6000 }),
    ],
  },
  {
    id: 'openrouter',
    name: 'OpenRouter',
    baseUrl: 'https://openrouter.ai/api/v1',
    keyUrl: 'https://openrouter.ai/settings/keys',
    note: 'Modèles « :free ». 50 req/jour, 1000 avec 10 $ de crédits.',
    defaultLimits: { rpm: 20, rpd: 50 },
    headers: { ...OPENROUTER_HEADERS },
    quirks: { streamUsage: true, includeReasoning: true },
    models: [
      model('qwen/qwen3-coder:free', 'Qwen3 Coder 480B', 262_144, 'T'),
      model('deepseek/deepseek-r1-0528:free', 'DeepSeek R1', 163_840, 'R'),
      model('deepseek/deepseek-chat-v3.1:free', 'DeepSeek V3.1', 163_840, 'T'),
      model('moonshotai/kimi-k2:free', 'Kimi K2', 32_768, 'T'),
      model('z-ai/glm-4.5-air:free', 'GLM 4.5 Air', 131_072, 'TR'),
      model('openai/gpt-oss-20b:free', 'GPT-OSS 20B', 131_072, 'TR'),
      model('meta-llama/llama-3.3-70b-instruct:free', 'Llama 3.3 70B', 131_072, 'T'),
      model('google/gemini-2.0-flash-exp:free', 'Gemini 2.0 Flash', 1_048_576, 'TV'),
    ],
  },
  {
    id: 'cerebras',
    name: 'Cerebras',
    baseUrl: 'https://api.cerebras.ai/v1',
    keyUrl: 'https://cloud.cerebras.ai/',
    note: 'Jusqu’à ~2000 tokens/s. Contexte limité à 64k sur le palier gratuit.',
    defaultLimits: { rpm: 30, rpd: 14_400, tpm: 60_000 },
    quirks: { streamUsage: true, maxTokensField: 'max_completion_tokens' },
    models: [
      model('gpt-oss-120b', 'GPT-OSS 120B', 65_536, 'TR'),
      model('qwen-3-235b-a22b-instruct-2507', 'Qwen3 235B Instruct', 65_536, 'T'),
      model('qwen-3-coder-480b', 'Qwen3 Coder 480B', 65_536, 'T', undefined, { rpm: 10, rpd: 100, tpm: 150_000 }),
      model('llama-3.3-70b', 'Llama 3.3 70B', 65_536, 'T'),
      model('llama3.1-8b', 'Llama 3.1 8B', 8192, 'T'),
    ],
  },
  {
    id: 'mistral',
    name: 'Mistral',
    baseUrl: 'https://api.mistral.ai/v1',
    keyUrl: 'https://console.mistral.ai/api-keys',
    note: 'Palier « Experiment » gratuit : 1 req/s, 500k tokens/min.',
    defaultLimits: { rpm: 60, tpm: 500_000 },
    quirks: { streamUsage: false },
    models: [
      model('mistral-large-latest', 'Mistral Large', 131_072, 'T'),
      model('devstral-medium-latest', 'Devstral Medium', 131_072, 'T'),
      model('codestral-latest', 'Codestral', 262_144, 'T'),
      model('mistral-medium-latest', 'Mistral Medium', 131_072, 'TV'),
      model('mistral-small-latest', 'Mistral Small', 131_072, 'TV'),
    ],
  },
  {
    id: 'sambanova',
    name: 'SambaNova',
    baseUrl: 'https://api.sambanova.ai/v1',
    keyUrl: 'https://cloud.sambanova.ai/apis',
    defaultLimits: { rpm: 20, rpd: 500 },
    quirks: { streamUsage: true },
    models: [
      model('DeepSeek-V3.1', 'DeepSeek V3.1', 131_072, 'T'),
      model('DeepSeek-R1-0528', 'DeepSeek R1', 131_072, 'R'),
      model('Meta-Llama-3.3-70B-Instruct', 'Llama 3.3 70B', 131_072, 'T'),
      model('Llama-4-Maverick-17B-128E-Instruct', 'Llama 4 Maverick', 131_072, 'TV'),
      model('Qwen3-32B', 'Qwen3 32B', 32_768, 'TR'),
    ],
  },
  {
    id: 'nvidia',
    name: 'NVIDIA NIM',
    baseUrl: 'https://integrate.api.nvidia.com/v1',
    keyUrl: 'https://build.nvidia.com/settings/api-keys',
    defaultLimits: { rpm: 40 },
    quirks: { streamUsage: true },
    models: [
      model('qwen/qwen3-coder-480b-a35b-instruct', 'Qwen3 Coder 480B', 262_144, 'T'),
      model('deepseek-ai/deepseek-r1-0528', 'DeepSeek R1', 131_072, 'R'),
      model('moonshotai/kimi-k2-instruct', 'Kimi K2', 131_072, 'T'),
      model('openai/gpt-oss-120b', 'GPT-OSS 120B', 131_072, 'TR'),
      model('meta/llama-3.3-70b-instruct', 'Llama 3.3 70B', 131_072, 'T'),
    ],
  },
  {
    id: 'github',
    name: 'GitHub Models',
    baseUrl: 'https://models.github.ai/inference',
    keyUrl: 'https://github.com/settings/personal-access-tokens',
    note: 'Token GitHub avec la permission « models:read ».',
    defaultLimits: { rpm: 10, rpd: 50 },
    quirks: { streamUsage: true },
    models: [
      model('openai/gpt-4.1', 'GPT-4.1', 128_000, 'TV', undefined, { rpm: 10, rpd: 50 }),
      model('openai/gpt-4.1-mini', 'GPT-4.1 mini', 128_000, 'TV', undefined, { rpm: 15, rpd: 150 }),
      model('deepseek/DeepSeek-V3-0324', 'DeepSeek V3', 128_000, 'T', undefined, { rpm: 10, rpd: 50 }),
    ],
  },
  {
    id: 'huggingface',
    name: 'Hugging Face',
    baseUrl: 'https://router.huggingface.co/v1',
    keyUrl: 'https://huggingface.co/settings/tokens',
    note: 'Crédits gratuits mensuels via Inference Providers.',
    defaultLimits: { rpm: 30 },
    quirks: { streamUsage: true },
    models: [
      model('openai/gpt-oss-120b', 'GPT-OSS 120B', 131_072, 'TR'),
      model('Qwen/Qwen3-Coder-480B-A35B-Instruct', 'Qwen3 Coder 480B', 262_144, 'T'),
      model('deepseek-ai/DeepSeek-V3.1', 'DeepSeek V3.1', 131_072, 'T'),
      model('moonshotai/Kimi-K2-Instruct', 'Kimi K2', 131_072, 'T'),
    ],
  },
  {
    id: 'together',
    name: 'Together AI',
    baseUrl: 'https://api.together.xyz/v1',
    keyUrl: 'https://api.together.xyz/settings/api-keys',
    defaultLimits: { rpm: 6 },
    quirks: { streamUsage: true },
    models: [
      model('meta-llama/Llama-3.3-70B-Instruct-Turbo-Free', 'Llama 3.3 70B (Free)', 131_072, 'T'),
      model('deepseek-ai/DeepSeek-R1-Distill-Llama-70B-free', 'R1 Distill 70B (Free)', 8192, 'R'),
    ],
  },
  {
    id: 'cohere',
    name: 'Cohere',
    baseUrl: 'https://api.cohere.ai/compatibility/v1',
    keyUrl: 'https://dashboard.cohere.com/api-keys',
    note: 'Clé d’essai : 20 req/min, 1000 req/mois.',
    defaultLimits: { rpm: 20, rpd: 33 },
    quirks: { streamUsage: false },
    models: [model('command-a-03-2025', 'Command A', 256_000, 'T')],
  },
  {
    id: LOCAL_PROVIDER,
    name: 'Ollama (local)',
    baseUrl: `${OLLAMA_HOST}/v1`,
    keyUrl: 'https://ollama.com/download',
    note: '100 % local, aucune limite. Lancez `ollama serve`.',
    defaultLimits: {},
    quirks: { streamUsage: true, noAuth: true, ollamaNative: true },
    models: [
      model('qwen2.5-coder:7b', 'Qwen2.5 Coder 7B', 32_768, 'T'),
      model('gpt-oss:20b', 'GPT-OSS 20B', 131_072, 'TR'),
      model('llama3.2', 'Llama 3.2 3B', 131_072, 'T'),
    ],
  },
]);

export function builtinProvider(id: string): ProviderSpec | undefined {
  return BUILTIN_PROVIDERS.find((p) => p.id === id);
}

function chain(...pairs: [string, string][]): RouteTarget[] {
  return pairs.map(([providerId, modelId]) => ({ providerId, modelId }));
}

const DEFAULT_CHAINS: Policy = {
  code: chain(
    ['openrouter', 'qwen/qwen3-coder:free'],
    ['gemini', 'gemini-2.5-flash'],
    ['cerebras', 'qwen-3-coder-480b'],
    ['groq', 'moonshotai/kimi-k2-instruct-0905'],
    ['mistral', 'devstral-medium-latest'],
    ['nvidia', 'qwen/qwen3-coder-480b-a35b-instruct'],
    ['groq', 'llama-3.3-70b-versatile'],
  ),
  reasoning: chain(
    ['gemini', 'gemini-2.5-pro'],
    ['groq', 'openai/gpt-oss-120b'],
    ['cerebras', 'gpt-oss-120b'],
    ['openrouter', 'deepseek/deepseek-chat-v3.1:free'],
    ['mistral', 'mistral-large-latest'],
    ['sambanova', 'DeepSeek-V3.1'],
  ),
  fast: chain(
    ['groq', 'llama-3.1-8b-instant'],
    ['cerebras', 'llama3.1-8b'],
    ['gemini', 'gemini-2.5-flash-lite'],
    ['mistral', 'mistral-small-latest'],
    ['ollama', 'llama3.2'],
  ),
  vision: chain(
    ['gemini', 'gemini-2.5-flash'],
    ['groq', 'meta-llama/llama-4-scout-17b-16e-instruct'],
    ['mistral', 'mistral-medium-latest'],
    ['openrouter', 'google/gemini-2.0-flash-exp:free'],
  ),
  long: chain(
    ['gemini', 'gemini-2.5-flash'],
    ['gemini', 'gemini-2.5-pro'],
    ['groq', 'moonshotai/kimi-k2-instruct-0905'],
    ['mistral', 'codestral-latest'],
  ),
};

/** A fresh copy of the default fallback chains (the policy's default and reset value). */
export function defaultPolicy(): Policy {
  const policy = {} as Policy;
  for (const task of TASK_IDS) policy[task] = DEFAULT_CHAINS[task].map((t) => ({ ...t }));
  return policy;
}

/** Beyond this window a model fits the long-context chain. */
const LONG_CONTEXT = 100_000;

/**
 * The chains a model of a user's own provider fits by its capabilities: every chat model can
 * title and summarise (fast) and think a problem through (reasoning); code needs tools, vision
 * needs images, long context a large window.
 */
export function tasksForCaps(model: Pick<ModelSpec, 'caps' | 'context'>): TaskId[] {
  return TASK_IDS.filter((task) => {
    if (task === 'code') return model.caps.tools;
    if (task === 'vision') return model.caps.vision;
    if (task === 'long') return model.context > LONG_CONTEXT;
    return true;
  });
}

export function sameTarget(a: RouteTarget, b: RouteTarget): boolean {
  return a.providerId === b.providerId && a.modelId === b.modelId;
}
