// Slash commands: a short line such as "/review" becomes a full instruction for the model, or
// an action of the application. The prompts are English: they are sent to the model.
import type { Attachment } from './types';

export interface SlashCommand {
  name: string;
  description: string;
  argHint?: string;
  needsWorkspace?: boolean;
  prompt?: (arg: string) => string;
  action?: 'plan' | 'compact' | 'clear' | 'memory' | 'model';
}

const or = (arg: string, given: (a: string) => string, fallback: string) => (arg ? given(arg) : fallback);

export const SLASH_COMMANDS: readonly SlashCommand[] = [
  {
    name: 'fix',
    description: 'Trouver et corriger un bug, puis vérifier',
    argHint: '[problème]',
    prompt: (a) =>
      `Find and fix ${or(a, (x) => `this problem: ${x}`, 'the bugs in this project')}. Locate the root cause first, apply a minimal fix, then run the relevant tests or build to verify. Iterate until it passes.`,
  },
  {
    name: 'refactor',
    description: 'Refactoriser sans changer le comportement',
    argHint: '[cible]',
    prompt: (a) =>
      `Refactor ${or(a, (x) => x, 'the code we are discussing')} for clarity and maintainability without changing behaviour. Keep the existing conventions. Verify with the project's tests/type-checker afterwards.`,
  },
  {
    name: 'explain',
    description: 'Expliquer du code ou un concept',
    argHint: '[cible]',
    prompt: (a) =>
      `Explain ${or(a, (x) => x, 'this code')} clearly: what it does, how it works, and anything non-obvious. Read the relevant files first if needed.`,
  },
  {
    name: 'test',
    description: 'Écrire et lancer des tests',
    argHint: '[cible]',
    needsWorkspace: true,
    prompt: (a) =>
      `Write focused tests for ${or(a, (x) => x, 'the most critical untested logic')} using the project's existing test framework, run them, and fix any failure caused by the tests themselves. Report real bugs you uncover.`,
  },
  {
    name: 'web-search',
    description: 'Rechercher sur le web et synthétiser',
    argHint: '<requête>',
    prompt: (a) => `Search the web for: ${a}\nRead the most relevant sources, then give a sourced, concise synthesis with inline links.`,
  },
  {
    name: 'review',
    description: 'Revue des modifications non commitées',
    needsWorkspace: true,
    prompt: () =>
      'Review the uncommitted changes in this repository (use `git status` and `git diff`). Report bugs, risky changes and missing tests, ordered by severity, with file:line references. Do not modify files.',
  },
  {
    name: 'init',
    description: 'Analyser le projet et créer .agentrules',
    needsWorkspace: true,
    prompt: () =>
      'Analyse this codebase (structure, stack, scripts, conventions, architecture) and write a concise `.agentrules` file at the root: build/test commands, code style, architecture notes and gotchas a new engineer needs. If one exists, improve it instead.',
  },
  { name: 'plan', description: 'Passer en mode plan (lecture seule)', argHint: '[tâche]', action: 'plan' },
  { name: 'compact', description: 'Résumer la conversation pour libérer du contexte', argHint: '[consignes]', action: 'compact' },
  { name: 'clear', description: 'Nouvelle conversation', action: 'clear' },
  { name: 'memory', description: 'Ouvrir la mémoire du projet (.agentrules)', action: 'memory' },
  { name: 'model', description: 'Changer de modèle', action: 'model' },
];

/** The commands offered for what is typed after the slash. */
export function matchCommands(prefix: string, hasWorkspace: boolean): SlashCommand[] {
  const p = prefix.toLowerCase();
  return SLASH_COMMANDS.filter((c) => c.name.startsWith(p) && (hasWorkspace || !c.needsWorkspace));
}

/** "/name rest…" → the command and its argument (words joined by single blanks); null for an unknown name. */
export function parseSlash(text: string): { command: SlashCommand; arg: string } | null {
  const trimmed = text.trim();
  if (!trimmed.startsWith('/')) return null;
  const words = trimmed.slice(1).split(/\s+/).filter((w) => w.length > 0);
  const name = (words[0] ?? '').toLowerCase();
  const command = SLASH_COMMANDS.find((c) => c.name === name);
  if (!command) return null;
  return { command, arg: words.slice(1).join(' ').trim() };
}

export type Notify = (text: string, tone: 'neutral' | 'ok' | 'error') => void;

export interface CommandDeps {
  runPrompt(threadId: string, text: string, attachments: Attachment[], command?: string, display?: string): Promise<void>;
  setWebSearch(threadId: string): void;
  setPlanMode(threadId: string): void;
  /** true when a summary was stored. */
  compact(threadId: string, instructions?: string): Promise<boolean>;
  newThreadLikeCurrent(threadId: string): void;
  /** The Thread's project folder, or null. */
  rootOf(threadId: string): string | null;
  fs: { exists(root: string, path: string): Promise<boolean>; writeFile(root: string, path: string, content: string): Promise<void> };
  openFile(path: string): void;
  openGlobalMemory(): void;
  openPalette(): void;
  notify: Notify;
  translate(text: string, values?: Record<string, string>): string;
}

const MEMORY_FILE = '.agentrules';
const MEMORY_HEADING = '# Mémoire du projet\n';

/** Runs a typed slash line; false when it is no known command (it is then sent as it stands). */
export async function dispatchCommand(deps: CommandDeps, threadId: string, text: string, attachments: Attachment[]): Promise<boolean> {
  const parsed = parseSlash(text);
  if (!parsed) return false;
  const { command, arg } = parsed;
  const t = deps.translate;
  if (command.prompt) {
    if (command.name === 'web-search') deps.setWebSearch(threadId);
    await deps.runPrompt(threadId, command.prompt(arg), attachments, command.name, text.trim());
    return true;
  }
  switch (command.action) {
    case 'plan':
      deps.setPlanMode(threadId);
      if (arg) await deps.runPrompt(threadId, arg, [], 'plan', `/plan ${arg}`);
      else deps.notify(t('Mode plan activé : l’agent explore puis propose un plan.'), 'neutral');
      break;
    case 'compact':
      deps.notify(t('Compaction en cours…'), 'neutral');
      try {
        const stored = await deps.compact(threadId, arg || undefined);
        if (stored) deps.notify(t('Conversation compactée.'), 'ok');
        else deps.notify(t('Rien à compacter pour le moment.'), 'neutral');
      } catch (error) {
        deps.notify(t('Compaction impossible : {message}', { message: error instanceof Error ? error.message : String(error) }), 'error');
      }
      break;
    case 'clear':
      deps.newThreadLikeCurrent(threadId);
      break;
    case 'memory': {
      const root = deps.rootOf(threadId);
      if (!root) {
        deps.openGlobalMemory();
        break;
      }
      try {
        if (!(await deps.fs.exists(root, MEMORY_FILE))) await deps.fs.writeFile(root, MEMORY_FILE, MEMORY_HEADING);
        deps.openFile(MEMORY_FILE);
      } catch (error) {
        deps.notify(error instanceof Error ? error.message : String(error), 'error');
      }
      break;
    }
    case 'model':
      deps.openPalette();
      break;
  }
  return true;
}
