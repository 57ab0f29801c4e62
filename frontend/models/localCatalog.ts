// The models the local server can download, as offered to the user.
export type LocalCategory = 'general' | 'code' | 'reasoning' | 'vision' | 'uncensored' | 'light';

export interface LocalModelEntry {
  id: string;
  name: string;
  /** Billions of parameters; `active` per token for mixture-of-experts models. */
  params: number;
  active?: number;
  sizeGb: number;
  context: number;
  categories: LocalCategory[];
  tools?: boolean;
  vision?: boolean;
  reasoning?: boolean;
  /** Quality weight of the generation, for the recommendation. */
  gen: number;
  desc: string;
}

export const LOCAL_CATEGORIES: readonly { id: 'recommended' | 'all' | LocalCategory; label: string }[] = [
  { id: 'recommended', label: 'Recommandés' },
  { id: 'all', label: 'Tous' },
  { id: 'general', label: 'Général' },
  { id: 'code', label: 'Code' },
  { id: 'reasoning', label: 'Raisonnement' },
  { id: 'vision', label: 'Image & vision' },
  { id: 'uncensored', label: 'Sans censure' },
  { id: 'light', label: 'Léger' },
];

export const LOCAL_CATALOG: readonly LocalModelEntry[] = [
  { id: 'qwen3:4b', name: 'Qwen3 4B', params: 4, sizeGb: 2.5, context: 40960, categories: ['general', 'light'], tools: true, reasoning: true, gen: 1.35, desc: 'Petit mais très capable, raisonne avant de répondre.' },
  { id: 'qwen3:8b', name: 'Qwen3 8B', params: 8, sizeGb: 5.2, context: 40960, categories: ['general', 'reasoning'], tools: true, reasoning: true, gen: 1.35, desc: 'Excellent généraliste multilingue, outils et réflexion.' },
  { id: 'qwen3:14b', name: 'Qwen3 14B', params: 14, sizeGb: 9.3, context: 40960, categories: ['general', 'reasoning'], tools: true, reasoning: true, gen: 1.35, desc: 'Plus de finesse pour les tâches complexes.' },
  { id: 'qwen3:30b', name: 'Qwen3 30B-A3B', params: 30, active: 3.3, sizeGb: 19, context: 40960, categories: ['general', 'reasoning'], tools: true, reasoning: true, gen: 1.3, desc: 'Mixture d’experts : qualité d’un 30B, vitesse d’un 3B.' },
  { id: 'qwen3:32b', name: 'Qwen3 32B', params: 32, sizeGb: 20, context: 40960, categories: ['general', 'reasoning'], tools: true, reasoning: true, gen: 1.35, desc: 'Le plus puissant de la famille Qwen3 dense.' },
  { id: 'gemma3:4b', name: 'Gemma 3 4B', params: 4, sizeGb: 3.3, context: 131072, categories: ['general', 'vision', 'light'], vision: true, gen: 1.3, desc: 'Google, comprend les images, très bon en français.' },
  { id: 'gemma3:12b', name: 'Gemma 3 12B', params: 12, sizeGb: 8.1, context: 131072, categories: ['general', 'vision'], vision: true, gen: 1.3, desc: 'Polyvalent, vision et long contexte.' },
  { id: 'gemma3:27b', name: 'Gemma 3 27B', params: 27, sizeGb: 17, context: 131072, categories: ['general', 'vision'], vision: true, gen: 1.3, desc: 'Le plus grand Gemma 3, proche des modèles cloud.' },
  { id: 'gpt-oss:20b', name: 'GPT-OSS 20B', params: 21, active: 3.6, sizeGb: 14, context: 131072, categories: ['general', 'reasoning'], tools: true, reasoning: true, gen: 1.35, desc: 'Modèle ouvert d’OpenAI, raisonnement et outils.' },
  { id: 'gpt-oss:120b', name: 'GPT-OSS 120B', params: 117, active: 5.1, sizeGb: 65, context: 131072, categories: ['general', 'reasoning'], tools: true, reasoning: true, gen: 1.35, desc: 'Version géante, réservée aux machines très bien dotées.' },
  { id: 'llama3.1:8b', name: 'Llama 3.1 8B', params: 8, sizeGb: 4.9, context: 131072, categories: ['general'], tools: true, gen: 1, desc: 'Le classique de Meta, fiable et rapide.' },
  { id: 'llama3.3:70b', name: 'Llama 3.3 70B', params: 70, sizeGb: 43, context: 131072, categories: ['general'], tools: true, gen: 1.05, desc: 'Qualité de très grand modèle, demande beaucoup de mémoire.' },
  { id: 'mistral:7b', name: 'Mistral 7B', params: 7, sizeGb: 4.4, context: 32768, categories: ['general'], tools: true, gen: 0.95, desc: 'Léger et efficace, de Mistral AI.' },
  { id: 'mistral-nemo:12b', name: 'Mistral Nemo 12B', params: 12, sizeGb: 7.1, context: 131072, categories: ['general'], tools: true, gen: 1.05, desc: 'Très bon en langues européennes, contexte 128k.' },
  { id: 'mistral-small3.2:24b', name: 'Mistral Small 3.2 24B', params: 24, sizeGb: 15, context: 131072, categories: ['general', 'vision'], tools: true, vision: true, gen: 1.25, desc: 'Excellent compromis, vision et outils.' },
  { id: 'phi4:14b', name: 'Phi-4 14B', params: 14, sizeGb: 9.1, context: 16384, categories: ['general', 'reasoning'], gen: 1.15, desc: 'Microsoft, fort en logique et en maths.' },
  { id: 'granite3.3:8b', name: 'Granite 3.3 8B', params: 8, sizeGb: 4.9, context: 131072, categories: ['general'], tools: true, gen: 1.05, desc: 'IBM, sobre et précis pour le travail.' },
  { id: 'qwen2.5-coder:1.5b', name: 'Qwen2.5 Coder 1.5B', params: 1.5, sizeGb: 0.99, context: 32768, categories: ['code', 'light'], tools: true, gen: 1.1, desc: 'Autocomplétion et petites tâches de code.' },
  { id: 'qwen2.5-coder:7b', name: 'Qwen2.5 Coder 7B', params: 7, sizeGb: 4.7, context: 32768, categories: ['code'], tools: true, gen: 1.15, desc: 'Excellent assistant de code pour sa taille.' },
  { id: 'qwen2.5-coder:14b', name: 'Qwen2.5 Coder 14B', params: 14, sizeGb: 9, context: 32768, categories: ['code'], tools: true, gen: 1.15, desc: 'Code plus robuste, refactors et tests.' },
  { id: 'qwen2.5-coder:32b', name: 'Qwen2.5 Coder 32B', params: 32, sizeGb: 20, context: 32768, categories: ['code'], tools: true, gen: 1.15, desc: 'Niveau proche des meilleurs modèles cloud en code.' },
  { id: 'qwen3-coder:30b', name: 'Qwen3 Coder 30B-A3B', params: 30, active: 3.3, sizeGb: 19, context: 262144, categories: ['code'], tools: true, gen: 1.35, desc: 'Agentique, rapide grâce aux experts, contexte 256k.' },
  { id: 'devstral:24b', name: 'Devstral 24B', params: 24, sizeGb: 14, context: 131072, categories: ['code'], tools: true, gen: 1.3, desc: 'Mistral, conçu pour les agents de développement.' },
  { id: 'deepseek-coder-v2:16b', name: 'DeepSeek Coder V2 16B', params: 16, active: 2.4, sizeGb: 8.9, context: 163840, categories: ['code'], gen: 1.05, desc: 'Experts spécialisés, très rapide.' },
  { id: 'codegemma:7b', name: 'CodeGemma 7B', params: 7, sizeGb: 5, context: 8192, categories: ['code'], gen: 0.85, desc: 'Google, génération et complétion de code.' },
  { id: 'codellama:7b', name: 'Code Llama 7B', params: 7, sizeGb: 3.8, context: 16384, categories: ['code'], gen: 0.65, desc: 'Ancien mais léger.' },
  { id: 'starcoder2:3b', name: 'StarCoder2 3B', params: 3, sizeGb: 1.7, context: 16384, categories: ['code', 'light'], gen: 0.8, desc: 'Complétion de code très rapide.' },
  { id: 'deepseek-r1:1.5b', name: 'DeepSeek-R1 1.5B', params: 1.5, sizeGb: 1.1, context: 131072, categories: ['reasoning', 'light'], reasoning: true, gen: 1, desc: 'Réflexion visible, tient sur toutes les machines.' },
  { id: 'deepseek-r1:8b', name: 'DeepSeek-R1 8B', params: 8, sizeGb: 5.2, context: 131072, categories: ['reasoning'], reasoning: true, gen: 1.25, desc: 'Raisonne étape par étape avant de répondre.' },
  { id: 'deepseek-r1:14b', name: 'DeepSeek-R1 14B', params: 14, sizeGb: 9, context: 131072, categories: ['reasoning'], reasoning: true, gen: 1.2, desc: 'Maths, logique et problèmes difficiles.' },
  { id: 'deepseek-r1:32b', name: 'DeepSeek-R1 32B', params: 32, sizeGb: 20, context: 131072, categories: ['reasoning'], reasoning: true, gen: 1.2, desc: 'Raisonnement de haut niveau.' },
  { id: 'qwq:32b', name: 'QwQ 32B', params: 32, sizeGb: 20, context: 131072, categories: ['reasoning'], tools: true, reasoning: true, gen: 1.2, desc: 'Spécialiste du raisonnement par Qwen.' },
  { id: 'phi4-reasoning:14b', name: 'Phi-4 Reasoning 14B', params: 14, sizeGb: 11, context: 32768, categories: ['reasoning'], reasoning: true, gen: 1.2, desc: 'Raisonnement mathématique et scientifique.' },
  { id: 'magistral:24b', name: 'Magistral 24B', params: 24, sizeGb: 14, context: 40960, categories: ['reasoning'], tools: true, reasoning: true, gen: 1.25, desc: 'Le modèle de raisonnement de Mistral.' },
  { id: 'qwen2.5vl:3b', name: 'Qwen2.5-VL 3B', params: 3, sizeGb: 3.2, context: 128000, categories: ['vision', 'light'], vision: true, gen: 1.15, desc: 'Lit les images, captures et documents.' },
  { id: 'qwen2.5vl:7b', name: 'Qwen2.5-VL 7B', params: 7, sizeGb: 6, context: 128000, categories: ['vision'], vision: true, gen: 1.2, desc: 'Analyse d’images et OCR très précis.' },
  { id: 'llama3.2-vision:11b', name: 'Llama 3.2 Vision 11B', params: 11, sizeGb: 7.8, context: 131072, categories: ['vision'], vision: true, gen: 1, desc: 'Comprend photos, graphiques et schémas.' },
  { id: 'minicpm-v:8b', name: 'MiniCPM-V 8B', params: 8, sizeGb: 5.5, context: 32768, categories: ['vision'], vision: true, gen: 1.05, desc: 'Vision compacte, bonne lecture de texte.' },
  { id: 'llava:7b', name: 'LLaVA 7B', params: 7, sizeGb: 4.7, context: 32768, categories: ['vision'], vision: true, gen: 0.7, desc: 'Le pionnier de la vision ouverte.' },
  { id: 'llava:13b', name: 'LLaVA 13B', params: 13, sizeGb: 8, context: 4096, categories: ['vision'], vision: true, gen: 0.7, desc: 'Descriptions d’images plus détaillées.' },
  { id: 'moondream:1.8b', name: 'Moondream 2', params: 1.8, sizeGb: 1.7, context: 2048, categories: ['vision', 'light'], vision: true, gen: 0.9, desc: 'Minuscule modèle de vision, ultra rapide.' },
  { id: 'granite3.2-vision:2b', name: 'Granite Vision 2B', params: 2, sizeGb: 2.4, context: 16384, categories: ['vision', 'light'], vision: true, gen: 0.95, desc: 'Documents, tableaux et graphiques.' },
  { id: 'dolphin3:8b', name: 'Dolphin 3 8B', params: 8, sizeGb: 4.9, context: 131072, categories: ['uncensored'], tools: true, gen: 1.05, desc: 'Basé sur Llama 3.1, sans filtre de refus.' },
  { id: 'dolphin-mistral:7b', name: 'Dolphin Mistral 7B', params: 7, sizeGb: 4.1, context: 32768, categories: ['uncensored'], gen: 0.85, desc: 'Mistral non censuré, réponses directes.' },
  { id: 'dolphin-phi:2.7b', name: 'Dolphin Phi 2.7B', params: 2.7, sizeGb: 1.6, context: 2048, categories: ['uncensored', 'light'], gen: 0.7, desc: 'Petit modèle non censuré.' },
  { id: 'dolphin-mixtral:8x7b', name: 'Dolphin Mixtral 8x7B', params: 47, active: 13, sizeGb: 26, context: 32768, categories: ['uncensored'], gen: 0.9, desc: 'Grand modèle à experts, sans censure.' },
  { id: 'llama2-uncensored:7b', name: 'Llama 2 Uncensored 7B', params: 7, sizeGb: 3.8, context: 4096, categories: ['uncensored'], gen: 0.55, desc: 'Ancien mais sans aucune restriction.' },
  { id: 'wizard-vicuna-uncensored:13b', name: 'Wizard Vicuna Uncensored 13B', params: 13, sizeGb: 7.4, context: 2048, categories: ['uncensored'], gen: 0.6, desc: 'Version plus grande, sans alignement.' },
  { id: 'qwen3:0.6b', name: 'Qwen3 0.6B', params: 0.6, sizeGb: 0.52, context: 40960, categories: ['light'], tools: true, reasoning: true, gen: 1.2, desc: 'Ultra léger, idéal pour les vieux PC.' },
  { id: 'qwen3:1.7b', name: 'Qwen3 1.7B', params: 1.7, sizeGb: 1.4, context: 40960, categories: ['light'], tools: true, reasoning: true, gen: 1.25, desc: 'Petit et étonnamment malin.' },
  { id: 'gemma3:1b', name: 'Gemma 3 1B', params: 1, sizeGb: 0.82, context: 32768, categories: ['light'], gen: 1.1, desc: 'Réponses instantanées, même sans carte graphique.' },
  { id: 'llama3.2:1b', name: 'Llama 3.2 1B', params: 1.2, sizeGb: 1.3, context: 131072, categories: ['light'], tools: true, gen: 0.95, desc: 'Minuscule, parfait pour résumer et reformuler.' },
  { id: 'llama3.2:3b', name: 'Llama 3.2 3B', params: 3.2, sizeGb: 2, context: 131072, categories: ['light', 'general'], tools: true, gen: 1, desc: 'Léger et polyvalent.' },
  { id: 'phi4-mini:3.8b', name: 'Phi-4 Mini 3.8B', params: 3.8, sizeGb: 2.5, context: 131072, categories: ['light'], tools: true, gen: 1.15, desc: 'Petit modèle Microsoft, bon raisonnement.' },
  { id: 'smollm2:1.7b', name: 'SmolLM2 1.7B', params: 1.7, sizeGb: 1.8, context: 8192, categories: ['light'], gen: 0.85, desc: 'Compact, pensé pour les machines modestes.' },
  { id: 'tinyllama:1.1b', name: 'TinyLlama 1.1B', params: 1.1, sizeGb: 0.64, context: 2048, categories: ['light'], gen: 0.5, desc: 'Le plus petit, pour tester.' },
];

/** The catalog entry of an installed name (with or without ':latest'). */
export function catalogEntry(name: string): LocalModelEntry | undefined {
  const bare = name.replace(/:latest$/, '');
  return LOCAL_CATALOG.find((e) => e.id === name || e.id === bare);
}
