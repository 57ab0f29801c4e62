// What the start screen of an empty Thread offers.

export function greeting(hour: number): string {
  if (hour < 5) return 'Bonne nuit';
  if (hour < 12) return 'Bonjour';
  if (hour < 18) return 'Bon après-midi';
  return 'Bonsoir';
}

export interface StartChip {
  label: string;
  prompt: string;
}

export interface StartCard extends StartChip {
  tag: string;
  text: string;
  /** Opens a folder as the Thread's project instead of sending a prompt. */
  opensFolder?: boolean;
}

export const PROJECT_CHIPS: readonly StartChip[] = [
  { label: 'Analyser le projet', prompt: '/init' },
  { label: 'Corriger un bug', prompt: '/fix ' },
  { label: 'Faire un plan', prompt: '/plan ' },
];

export const PROJECT_CARDS: readonly StartCard[] = [
  { tag: 'Tests', label: 'Écrire des tests', text: 'Couvrir la logique critique et les lancer.', prompt: '/test' },
  { tag: 'Revue', label: 'Revue de code', text: 'Bugs et risques dans les changements en cours.', prompt: '/review' },
  { tag: 'Refactor', label: 'Refactoriser', text: 'Clarifier sans changer le comportement.', prompt: '/refactor ' },
];

export const FREE_CHIPS: readonly StartChip[] = [
  { label: 'Brainstormer', prompt: 'Aide-moi à trouver des idées pour ' },
  { label: 'Recherche web', prompt: '/web-search ' },
  { label: 'Faire un plan', prompt: 'Fais-moi un plan détaillé pour ' },
];

export const FREE_CARDS: readonly StartCard[] = [
  { tag: 'Artefact', label: 'Page interactive', text: 'Une page HTML créée et affichée à côté du chat.', prompt: 'Crée une page HTML interactive qui ' },
  { tag: 'Code', label: 'Assistant de code', text: 'Du code propre, prêt pour la production.', prompt: 'Écris une fonction qui ' },
  { tag: 'Agent', label: 'Ouvrir un dossier', text: 'Laisser Skerrow lire, modifier et tester du code.', prompt: '', opensFolder: true },
];

/** A prompt ending with a blank waits in the composer for the rest; any other is sent. */
export function fillsComposer(prompt: string): boolean {
  return /\s$/.test(prompt);
}

/** Texts the start screen passes to the translation function from the tables above. */
export const START_TEXTS: readonly string[] = [
  ...[0, 5, 12, 18].map(greeting),
  ...[...PROJECT_CHIPS, ...FREE_CHIPS].map((c) => c.label),
  ...[...PROJECT_CARDS, ...FREE_CARDS].flatMap((c) => [c.tag, c.label, c.text]),
];
