// Interface texts of the chat view that reach the translation function from tables and card
// builders rather than as literals.
import { approvalCard, planCard, questionCard } from '../../agent/approvals';
import type { ToolPart } from '../../agent/types';
import { START_TEXTS } from './emptyState';
import { phaseLabel, ROUTE_REASONS } from './parts/partRules';

/** The verbs of the built-in tools' summaries, and the name of a tool without one. */
export const TOOL_VERBS: readonly string[] = [
  'Outil',
  'Commande',
  'Tâches',
  'Artefact',
  'Mémoire',
  'Question',
  'Plan prêt',
  'Lecture',
  'Modification',
  'Écriture',
  'Exploration',
  'Recherche de fichiers',
  'Recherche',
  'Capture d’écran',
  'Nouveau dossier',
  'Nouveau projet',
  'Ouverture du projet',
  'Ouverture',
  'Infos système',
  'Skill',
  'Recherche web',
  'Lecture web',
];

const sample = (name: string, extra: Partial<ToolPart> = {}): ToolPart => ({
  id: 'p',
  step: 0,
  type: 'tool',
  callId: 'c',
  name,
  argsRaw: '{}',
  args: {},
  status: 'awaiting',
  ...extra,
});

function cardTexts(): string[] {
  const out: string[] = [];
  for (const name of ['screenshot', 'bash', 'write_file', 'edit_file']) {
    const card = approvalCard(sample(name), undefined, null);
    out.push(card.title, card.subtitle, card.placeholder, ...card.choices.flatMap((c) => [c.label, c.subtitle]));
  }
  for (const part of [sample('exit_plan_mode'), sample('exit_plan_mode', { status: 'done', display: { kind: 'plan', plan: '', approved: true } }), sample('exit_plan_mode', { status: 'done' })]) {
    const card = planCard(part);
    out.push(card.title, card.subtitle, card.placeholder, ...card.choices.flatMap((c) => [c.label, c.subtitle]));
  }
  const question = questionCard(sample('ask_user', { display: { kind: 'question', question: '', options: [] } }))!;
  out.push(question.subtitle, question.placeholder, question.send);
  // Texts made from the call's own words (a command's first word) are not the interface's.
  return out.filter((text) => text && !text.includes('«'));
}

const PHASES = ['connecting', 'waiting', 'compacting', 'tool', 'writing'] as const;

export const CHAT_TABLE_TEXTS: readonly string[] = [
  ...new Set([
    ...START_TEXTS,
    ...Object.values(ROUTE_REASONS),
    ...PHASES.map((p) => phaseLabel(p)!.text),
    phaseLabel('connecting', 'x')!.text,
    ...TOOL_VERBS,
    ...cardTexts(),
  ]),
];
