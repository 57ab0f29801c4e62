import { describe, expect, it } from 'vitest';
import type { Part, ToolPart } from '../../../agent/types';
import { groupParts, phaseHidden, phaseLabel, routeReason, toolHeader, toolOpenable, toolStartsOpen } from './partRules';

const tool = (id: string, name = 'read_file', extra: Partial<ToolPart> = {}): ToolPart => ({
  id,
  step: 0,
  type: 'tool',
  callId: `c_${id}`,
  name,
  argsRaw: '{}',
  args: {},
  status: 'done',
  ...extra,
});
const text = (id: string): Part => ({ id, step: 0, type: 'text', text: id });
const shape = (parts: Part[]) => groupParts(parts).map((g) => g.parts.map((p) => p.id).join('+'));

describe('grouping of Parts', () => {
  it.each<[string, Part[], string[]]>([
    ['three reads form one block', [tool('r1'), tool('r2'), tool('r3')], ['r1+r2+r3']],
    ['a question splits the block', [tool('r1'), tool('q', 'ask_user'), tool('r2'), tool('r3')], ['r1', 'q', 'r2+r3']],
    ['a plan stands alone', [tool('p', 'exit_plan_mode'), tool('r1')], ['p', 'r1']],
    ['an awaiting call stands alone', [tool('r1'), tool('w', 'bash', { status: 'awaiting' }), tool('r2')], ['r1', 'w', 'r2']],
    ['text between calls splits them', [tool('r1'), text('t'), tool('r2'), text('u')], ['r1', 't', 'r2', 'u']],
    ['no Parts, no groups', [], []],
  ])('%s', (_, parts, expected) => {
    expect(shape(parts)).toEqual(expected);
  });

  it('marks tool groups', () => {
    expect(groupParts([text('t'), tool('r')]).map((g) => g.tools)).toEqual([false, true]);
  });
});

describe('phase labels', () => {
  it.each([
    ['connecting', undefined, 'Connexion…'],
    ['connecting', 'Groq', 'Connexion à Groq…'],
    ['waiting', undefined, 'En attente de quota…'],
    ['compacting', undefined, 'Compaction du contexte…'],
    ['tool', undefined, 'Exécution…'],
    ['writing', undefined, 'Rédaction…'],
  ] as const)('%s (%s) reads %s', (phase, provider, shown) => {
    const label = phaseLabel(phase, provider)!;
    expect(label.text.replace('{provider}', String(label.values?.provider)) + (label.suffix ?? '')).toBe(shown);
  });

  it('has no label while thinking', () => {
    expect(phaseLabel('thinking')).toBeNull();
  });

  it.each<[string, 'tool' | 'waiting' | 'writing', ToolPart['status'], boolean]>([
    ['a running call hides the tool phase', 'tool', 'running', true],
    ['an awaiting call hides the tool phase', 'tool', 'awaiting', true],
    ['finished calls leave the tool phase shown', 'tool', 'done', false],
    ['an approval hides the waiting phase', 'waiting', 'awaiting', true],
    ['a running call leaves the quota wait shown', 'waiting', 'running', false],
    ['writing is always shown', 'writing', 'running', false],
  ])('%s', (_, phase, status, hidden) => {
    expect(phaseHidden(phase, [tool('a', 'bash', { status })])).toBe(hidden);
  });
});

describe('route reasons', () => {
  it('labels the known reasons and passes others unchanged', () => {
    expect(routeReason('quota')).toEqual({ text: 'quota journalier atteint', known: true });
    expect(routeReason('interrupted').text).toBe('flux interrompu, reprise');
    expect(routeReason('teapot')).toEqual({ text: 'teapot', known: false });
  });
});

const diff = (added: number, removed: number, created = false) => ({ kind: 'diff' as const, path: 'a.ts', before: '', after: '', added, removed, created });

describe('tool card header', () => {
  const spec = { summarize: (args: Record<string, unknown>) => ({ verb: 'Commande', target: String(args.command ?? '') }) };

  it('cuts the target to 140 characters, counts the diff and shows slow durations', () => {
    const h = toolHeader(tool('a', 'bash', { args: { command: 'x'.repeat(200) }, startedAt: 0, endedAt: 1500, display: diff(3, 2) }), spec, null);
    expect(h.target).toBe(`${'x'.repeat(140)}…`);
    expect(h.diff).toEqual({ created: false, text: '+3 \u22122' });
    expect(h.duration).toBe('1.5 s');
    expect(h.mark).toBe('check');
  });

  it('says nouveau for a created file and hides quick durations', () => {
    const h = toolHeader(tool('a', 'write_file', { startedAt: 0, endedAt: 400, display: diff(3, 0, true) }), spec, null);
    expect(h.diff).toEqual({ created: true });
    expect(h.duration).toBeNull();
  });

  it('names an unknown tool by its name, or Outil', () => {
    expect(toolHeader(tool('a', 'mystery'), undefined, null)).toMatchObject({ verb: 'mystery', target: '' });
    expect(toolHeader(tool('a', ''), undefined, null).verb).toBe('Outil');
  });

  it.each<[ToolPart['status'], string | null, string]>([
    ['streaming', 'spinner', 'busy'],
    ['pending', 'spinner', 'busy'],
    ['running', 'spinner', 'busy'],
    ['done', 'check', 'idle'],
    ['error', 'cross', 'error'],
    ['denied', 'denied', 'idle'],
  ])('status %s has mark %s and tint %s', (status, mark, tint) => {
    expect(toolHeader(tool('a', 'bash', { status }), spec, null)).toMatchObject({ mark, tint });
  });
});

describe('tool card open rules', () => {
  it.each<[string, ToolPart, boolean]>([
    ['a running command', tool('a', 'bash', { status: 'running' }), true],
    ['a finished command', tool('a', 'bash', { display: { kind: 'terminal', command: 'ls', output: '', code: 0, durationMs: 1, timedOut: false } }), false],
    ['a diff of 30 changed lines', tool('a', 'edit_file', { display: diff(20, 10) }), true],
    ['a diff of 40 changed lines', tool('a', 'edit_file', { display: diff(40, 0) }), true],
    ['a diff of 50 changed lines', tool('a', 'edit_file', { display: diff(30, 20) }), false],
    ['a call awaiting approval', tool('a', 'write_file', { status: 'awaiting' }), true],
    ['a read', tool('a', 'read_file', { display: { kind: 'text', text: 'x' } }), false],
  ])('%s starts open: %s', (_, part, open) => {
    expect(toolStartsOpen(part)).toBe(open);
  });

  it('opens a failed call without display to read its error, not a silent one', () => {
    expect(toolOpenable(tool('a', 'bash', { status: 'error', result: 'Error: boom' }))).toBe(true);
    expect(toolOpenable(tool('a', 'bash', { status: 'done' }))).toBe(false);
    expect(toolOpenable(tool('a', 'bash', { status: 'running', live: 'out' }))).toBe(true);
  });
});
