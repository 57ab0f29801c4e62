import type { Language } from '../../../stores/settingsTypes';

export type OnboardingStep = 'language' | 'welcome' | 'provider' | 'key' | 'done';

/** Whether the onboarding shows over the shell: a first start, or no language chosen yet. */
export function needsOnboarding(onboarded: boolean, language: Language | null): boolean {
  return !onboarded || language === null;
}

export function onboardingSteps(onboarded: boolean, language: Language | null): OnboardingStep[] {
  if (onboarded && language === null) return ['language'];
  if (language !== null) return ['welcome', 'provider', 'key', 'done'];
  return ['language', 'welcome', 'provider', 'key', 'done'];
}

export const ONBOARDING_PROVIDERS: readonly { id: string; subtitle: string }[] = [
  { id: 'gemini', subtitle: '1M tokens de contexte, vision et outils' },
  { id: 'groq', subtitle: 'Réponses quasi instantanées' },
  { id: 'openrouter', subtitle: 'Des dizaines de modèles « :free »' },
  { id: 'cerebras', subtitle: 'Jusqu’à 2000 tokens/seconde' },
  { id: 'mistral', subtitle: 'Palier Experiment gratuit' },
];

/** What finishing writes to the settings. */
export function finishFields(chosen: Language | null, firstName: string): { onboarded: true; language: Language; userName?: string } {
  const name = firstName.trim();
  return { onboarded: true, language: chosen ?? 'en', ...(name ? { userName: name } : {}) };
}
