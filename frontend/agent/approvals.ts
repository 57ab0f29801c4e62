// What the chat view's approval, plan and question cards show for a `tool` Part, and the
// answers their choices give. Only these answers, given by the user, resolve an approval.
import type { Platform } from '../platform';
import { hasHiddenCharacters, visibleText } from '../platform/visibleText';
import { planFileChange } from '../tools/fileChange';
import { canAlwaysAllow, firstCommandWord, isOutsideProject } from './gate';
import type { ToolSpec } from './toolTypes';
import type { PermissionResponse, ToolPart } from './types';

export interface CardChoice {
  label: string;
  subtitle: string;
  /** `feedback` is filled from the card's text field. */
  response: PermissionResponse;
  takesFeedback?: boolean;
}

export interface DiffPreview {
  path: string;
  before: string;
  after: string;
  added: number;
  removed: number;
}

/** One line of a command as the card draws it; a run of blank lines is drawn as one row. */
export type CommandLine = { kind: 'line'; number: number; text: string } | { kind: 'blank'; count: number };

export type CardBody =
  | {
      kind: 'command';
      /** The whole command after "$ ", with hidden characters shown. */
      text: string;
      lines: CommandLine[];
      /** Lines of the command: above 1, the card says so. */
      lineCount: number;
      /** The command held hidden or control characters, now shown as marks. */
      marked: boolean;
    }
  | { kind: 'json'; text: string; marked: boolean }
  | { kind: 'diff' }
  | null;

/** Three blank lines or more in a row are drawn as one row that counts them. */
const BLANK_RUN = 3;

/** The lines of a command, numbered, with hidden characters shown and long blank runs folded. */
export function commandLines(command: string): CommandLine[] {
  const lines = visibleText(command).split('\n');
  const out: CommandLine[] = [];
  for (let i = 0; i < lines.length; ) {
    let end = i;
    while (end < lines.length && lines[end]!.trim() === '') end++;
    if (end - i >= BLANK_RUN) {
      out.push({ kind: 'blank', count: end - i });
      i = end;
    } else {
      out.push({ kind: 'line', number: i + 1, text: lines[i]! });
      i++;
    }
  }
  return out;
}

export interface ApprovalCard {
  title: string;
  subtitle: string;
  body: CardBody;
  choices: CardChoice[];
  placeholder: string;
}

const str = (value: unknown): string => (typeof value === 'string' ? value : '');

function commandBody(command: string): CardBody {
  return {
    kind: 'command',
    text: `$ ${visibleText(command)}`,
    lines: commandLines(command),
    lineCount: command.split('\n').length,
    marked: hasHiddenCharacters(command),
  };
}

function jsonBody(json: string): CardBody {
  return { kind: 'json', text: visibleText(json), marked: hasHiddenCharacters(json) };
}

export function approvalCard(part: ToolPart, spec: Pick<ToolSpec, 'summarize'> | undefined, root: string | null): ApprovalCard {
  const raw = spec ? spec.summarize(part.args, root) : { verb: part.name };
  // Names and paths come from the model or an MCP server: nothing in them may hide.
  const summary = { verb: visibleText(raw.verb), target: raw.target === undefined ? undefined : visibleText(raw.target) };
  const target = summary.target ?? '';
  let title: string;
  let subtitle = target;
  let body: CardBody;
  let always = 'Toujours autoriser';
  switch (part.name) {
    case 'screenshot':
      title = 'Montrer votre écran à Skerrow ?';
      subtitle = visibleText(str(part.args.reason)) || 'Skerrow veut voir votre écran pour vous aider. La fenêtre Skerrow est masquée pendant la capture.';
      body = null;
      always = 'Toujours autoriser les captures';
      break;
    case 'bash':
      title = 'Exécuter cette commande ?';
      subtitle = visibleText(str(part.args.description)) || 'Skerrow veut lancer une commande dans votre dossier.';
      body = commandBody(str(part.args.command));
      always = `Toujours autoriser « ${firstCommandWord(part.args.command).slice(0, 18)} »`;
      break;
    case 'write_file':
    case 'edit_file':
      title = part.name === 'write_file' ? 'Écrire ce fichier ?' : 'Appliquer cette modification ?';
      body = { kind: 'diff' };
      always = 'Toujours autoriser les modifications';
      break;
    default:
      title = `Autoriser ${summary.verb} ?`;
      body = jsonBody(JSON.stringify(part.args, null, 2));
  }
  return {
    title,
    subtitle,
    body,
    choices: [
      { label: 'Autoriser', subtitle: 'Seulement cette fois', response: { allow: true } },
      ...(!part.alwaysAsks && canAlwaysAllow(part, part.args)
        ? [{ label: always, subtitle: 'Pour le reste de cette conversation', response: { allow: true, always: true } }]
        : []),
      { label: 'Refuser', subtitle: 'Skerrow choisira une autre approche', response: { allow: false }, takesFeedback: true },
    ],
    placeholder: 'Ou dites à Skerrow quoi faire à la place…',
  };
}

/**
 * The file change a write_file or edit_file call would make, inside the project: the one the
 * gate prepared for the card when there is one, else computed as the tool computes it.
 */
export async function diffPreview(fs: Pick<Platform['fs'], 'readFile' | 'exists'>, root: string | null, part: ToolPart): Promise<DiffPreview | null> {
  if (part.name !== 'write_file' && part.name !== 'edit_file') return null;
  const d = part.display;
  if (d?.kind === 'diff') return { path: d.path, before: d.before, after: d.after, added: d.added, removed: d.removed };
  const path = str(part.args.path);
  if (!root || !path || isOutsideProject(root, path)) return null;
  try {
    const noFolders = () => Promise.reject(new Error('outside the project'));
    const c = await planFileChange(fs, noFolders, root, part.name, part.args);
    return { path: c.target.shown, before: c.before, after: c.after, added: c.added, removed: c.removed };
  } catch {
    return null; // the call cannot apply: it fails without changing anything
  }
}

/** "+{added} −{removed}" as the cards show it. */
export function diffCountsText(preview: Pick<DiffPreview, 'added' | 'removed'>): string {
  return `+${preview.added} \u2212${preview.removed}`;
}

export interface PlanCard {
  title: string;
  subtitle: string;
  plan: string;
  choices: CardChoice[];
  placeholder: string;
}

export function planCard(part: ToolPart): PlanCard {
  const display = part.display?.kind === 'plan' ? part.display : { plan: str(part.args.plan), approved: undefined };
  const awaiting = part.status === 'awaiting';
  return {
    title: 'Plan proposé',
    subtitle: awaiting ? 'Relisez puis choisissez comment continuer.' : display.approved ? 'Approuvé — Skerrow l’applique.' : 'Non approuvé.',
    plan: display.plan,
    choices: awaiting
      ? [
          { label: 'Approuver', subtitle: 'Les modifications sont appliquées automatiquement', response: { allow: true, always: true } },
          { label: 'Approuver avec contrôle', subtitle: 'Confirmation avant chaque modification', response: { allow: true } },
          { label: 'Continuer à planifier', subtitle: 'Avec vos ajustements ci-dessous', response: { allow: false }, takesFeedback: true },
        ]
      : [],
    placeholder: 'Ajustements à apporter au plan…',
  };
}

export interface QuestionCard {
  title: string;
  subtitle: string;
  options: string[];
  placeholder: string;
  send: string;
}

export function questionCard(part: ToolPart): QuestionCard | null {
  if (part.display?.kind !== 'question') return null;
  return {
    title: part.display.question,
    subtitle: 'Skerrow a besoin de votre avis pour continuer.',
    options: part.display.options,
    placeholder: 'Autre réponse…',
    send: 'Envoyer',
  };
}

/** The answer a choice gives, with the card's text field as the refusal's words. */
export function choiceResponse(choice: CardChoice, text: string): PermissionResponse {
  return choice.takesFeedback ? { ...choice.response, feedback: text } : choice.response;
}
