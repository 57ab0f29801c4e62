// What the assistant message draws for its Parts, without React: how Parts group, the phase
// and route labels, and a tool card's header line and whether it opens.
import type { ToolSpec } from '../../../agent/toolTypes';
import type { Part, RunPhase, ToolPart } from '../../../agent/types';
import { formatDuration } from '../../../platform/utils';
import { visibleText } from '../../../platform/visibleText';

export interface PartGroup {
  key: string;
  parts: Part[];
  /** True for a block of tool calls drawn together. */
  tools: boolean;
}

/** A tool call that is never drawn in a block with others. */
function standsAlone(part: ToolPart): boolean {
  return part.status === 'awaiting' || part.name === 'exit_plan_mode' || part.name === 'ask_user';
}

/** Consecutive tool calls form one block, except awaiting calls, plans and questions. */
export function groupParts(parts: readonly Part[]): PartGroup[] {
  const groups: PartGroup[] = [];
  let open: PartGroup | null = null;
  for (const part of parts) {
    if (part.type === 'tool' && !standsAlone(part)) {
      if (open) open.parts.push(part);
      else {
        open = { key: part.id, parts: [part], tools: true };
        groups.push(open);
      }
      continue;
    }
    open = null;
    groups.push({ key: part.id, parts: [part], tools: part.type === 'tool' });
  }
  return groups;
}

/** A French source text and its values. */
export interface Label {
  text: string;
  values?: Record<string, string | number>;
  /** Added after the translated text. */
  suffix?: string;
}

export function phaseLabel(phase: RunPhase, providerName?: string): Label | null {
  switch (phase) {
    case 'connecting':
      return providerName ? { text: 'Connexion à {provider}…', values: { provider: providerName } } : { text: 'Connexion', suffix: '…' };
    case 'waiting':
      return { text: 'En attente de quota', suffix: '…' };
    case 'compacting':
      return { text: 'Compaction du contexte', suffix: '…' };
    case 'tool':
      return { text: 'Exécution', suffix: '…' };
    case 'writing':
      return { text: 'Rédaction', suffix: '…' };
    case 'thinking':
      return null;
  }
}

/** The phase indicator gives way to the card that says the same. */
export function phaseHidden(phase: RunPhase, parts: readonly Part[]): boolean {
  const tools = parts.filter((p): p is ToolPart => p.type === 'tool');
  if (phase === 'tool') return tools.some((p) => p.status === 'running' || p.status === 'awaiting');
  if (phase === 'waiting') return tools.some((p) => p.status === 'awaiting');
  return false;
}

export const ROUTE_REASONS: Readonly<Record<string, string>> = {
  rate_limit: 'limite de débit',
  quota: 'quota journalier atteint',
  auth: 'clé refusée',
  server: 'erreur serveur',
  network: 'erreur réseau',
  unsupported: 'non supporté',
  not_found: 'modèle introuvable',
  bad_request: 'requête refusée',
  interrupted: 'flux interrompu, reprise',
};

/** The reason's label as a source text to translate, or the reason itself when unknown. */
export function routeReason(reason: string): { text: string; known: boolean } {
  const label = ROUTE_REASONS[reason];
  return label ? { text: label, known: true } : { text: reason, known: false };
}

export const TARGET_MAX = 140;
const SLOW_MS = 400;
const OPEN_DIFF_LINES = 40;

export type ToolMark = 'spinner' | 'check' | 'cross' | 'denied' | null;
export type ToolTint = 'error' | 'busy' | 'idle';

export interface ToolHeader {
  verb: string;
  target: string;
  /** "nouveau" for a created file, else "+{added} −{removed}"; null without a diff. */
  diff: { created: true } | { created: false; text: string } | null;
  duration: string | null;
  mark: ToolMark;
  tint: ToolTint;
}

export function toolHeader(part: ToolPart, spec: Pick<ToolSpec, 'summarize'> | undefined, root: string | null): ToolHeader {
  let summary: { verb: string; target?: string };
  try {
    summary = spec ? spec.summarize(part.args, root) : { verb: part.name || 'Outil' };
  } catch {
    summary = { verb: part.name || 'Outil' };
  }
  // What the model or an MCP server named: nothing in it may hide.
  const target = visibleText(summary.target ?? '');
  const d = part.display;
  const diff = d?.kind === 'diff' ? (d.created ? { created: true as const } : { created: false as const, text: `+${d.added} \u2212${d.removed}` }) : null;
  const ended = part.endedAt !== undefined && part.startedAt !== undefined ? part.endedAt - part.startedAt : null;
  const busy = part.status === 'streaming' || part.status === 'pending' || part.status === 'running';
  const mark: ToolMark = busy ? 'spinner' : part.status === 'done' ? 'check' : part.status === 'error' ? 'cross' : part.status === 'denied' ? 'denied' : null;
  return {
    verb: visibleText(summary.verb),
    target: target.length > TARGET_MAX ? `${target.slice(0, TARGET_MAX)}…` : target,
    diff,
    duration: ended !== null && ended > SLOW_MS ? formatDuration(ended) : null,
    mark,
    tint: part.status === 'error' ? 'error' : busy ? 'busy' : 'idle',
  };
}

export function isLiveBash(part: ToolPart): boolean {
  return part.name === 'bash' && part.status === 'running';
}

/** Whether the card has anything to show when opened. */
export function toolOpenable(part: ToolPart): boolean {
  return part.display !== undefined || Boolean(part.live) || (part.status === 'error' && Boolean(part.result));
}

/** Opened at first: a running command, a small change, a call waiting for the user. */
export function toolStartsOpen(part: ToolPart): boolean {
  if (part.status === 'awaiting' || isLiveBash(part)) return true;
  const d = part.display;
  return d?.kind === 'diff' && d.added + d.removed <= OPEN_DIFF_LINES;
}
