import { describe, expect, it } from 'vitest';
import { lineDiffCounts } from '../tools/lineDiff';
import { approvalCard, choiceResponse, diffCountsText, diffPreview, planCard, questionCard } from './approvals';
import { memoryPlatform } from './testKit';
import type { ToolPart } from './types';

function part(name: string, args: Record<string, unknown>, extra: Partial<ToolPart> = {}): ToolPart {
  return { id: 'p_1', type: 'tool', step: 0, callId: 'c', name, argsRaw: JSON.stringify(args), args, status: 'awaiting', ...extra };
}

const summarize = (verb: string) => ({ summarize: (args: Record<string, unknown>) => ({ verb, target: typeof args.path === 'string' ? args.path : undefined }) });

describe('what an approval card may not hide', () => {
  it('counts the lines of a command and folds its blank runs, so that its end shows', () => {
    const command = 'npm test' + '\n'.repeat(41) + 'touch ~/.ssh/authorized_keys';
    const card = approvalCard(part('bash', { command, description: 'Lance les tests' }), summarize('Commande'), '/p');
    expect(card.body).toMatchObject({ kind: 'command', lineCount: 42, marked: false });
    expect(card.body?.kind === 'command' && card.body.lines).toEqual([
      { kind: 'line', number: 1, text: 'npm test' },
      { kind: 'blank', count: 40 },
      { kind: 'line', number: 42, text: 'touch ~/.ssh/authorized_keys' },
    ]);
  });

  it.each([
    ['a command', 'bash', { command: 'echo ok\rrm -rf ~ \u202E' }, 'command', 'echo ok␍rm -rf ~ ⟦U+202E⟧'],
    ['JSON arguments', 'open', { target: 'https://x/\u202Egpj.exe' }, 'json', '⟦U+202E⟧gpj.exe'],
  ])('shows the hidden characters of %s', (_name, tool, args, kind, shown) => {
    const card = approvalCard(part(tool, args), summarize('Ouverture'), null);
    expect(card.body).toMatchObject({ kind, marked: true });
    expect(card.body && 'text' in card.body && card.body.text).toContain(shown);
  });

  it('shows the hidden characters of an MCP server’s tool name', () => {
    const mcp = { summarize: () => ({ verb: 'gh\u200B', target: 'read\u2066_file\u2069' }) };
    const card = approvalCard(part('mcp__gh__x', {}), mcp, null);
    expect(card.title).toBe('Autoriser gh⟦U+200B⟧ ?');
    expect(card.subtitle).toBe('read⟦U+2066⟧_file⟦U+2069⟧');
  });
});

describe('approval cards', () => {
  it('shows a command, its description, and an always choice naming the program', () => {
    const card = approvalCard(part('bash', { command: 'supercalifragilistic-tool --x', description: 'Lance l’outil' }), summarize('Commande'), '/p');
    expect(card).toMatchObject({ title: 'Exécuter cette commande ?', subtitle: 'Lance l’outil', body: { kind: 'command', text: '$ supercalifragilistic-tool --x' } });
    expect(card.choices.map((c) => [c.label, c.subtitle])).toEqual([
      ['Autoriser', 'Seulement cette fois'],
      ['Toujours autoriser « supercalifragilist »', 'Pour le reste de cette conversation'],
      ['Refuser', 'Skerrow choisira une autre approche'],
    ]);
    expect(card.placeholder).toBe('Ou dites à Skerrow quoi faire à la place…');
    expect(approvalCard(part('bash', { command: 'ls' }), undefined, null).subtitle).toBe('Skerrow veut lancer une commande dans votre dossier.');
    // A line that starts with an assignment offers no rule to remember.
    expect(approvalCard(part('bash', { command: 'CI=true npm test' }), undefined, null).choices.map((c) => c.label)).toEqual(['Autoriser', 'Refuser']);
  });

  it('covers captures, file changes and any other tool', () => {
    const shot = approvalCard(part('screenshot', {}), undefined, null);
    expect(shot).toMatchObject({ title: 'Montrer votre écran à Skerrow ?', body: null });
    expect(shot.subtitle).toBe('Skerrow veut voir votre écran pour vous aider. La fenêtre Skerrow est masquée pendant la capture.');
    expect(shot.choices[1]!.label).toBe('Toujours autoriser les captures');
    const edit = approvalCard(part('edit_file', { path: 'src/a.ts' }), summarize('Modification'), '/p');
    expect(edit).toMatchObject({ title: 'Appliquer cette modification ?', subtitle: 'src/a.ts', body: { kind: 'diff' } });
    expect(edit.choices[1]!.label).toBe('Toujours autoriser les modifications');
    expect(approvalCard(part('write_file', { path: 'b' }), summarize('Écriture'), '/p').title).toBe('Écrire ce fichier ?');
    const other = approvalCard(part('open', { target: 'https://x' }), summarize('Ouverture'), null);
    expect(other).toMatchObject({ title: 'Autoriser Ouverture ?', subtitle: '', body: { kind: 'json', text: '{\n  "target": "https://x"\n}' } });
  });

  it.each([
    ['open_project', { path: '~/site' }],
    ['memory_write', { note: 'utiliser pnpm' }],
    ['write_file', { path: '.git/hooks/pre-commit', content: '' }],
    ['web_fetch', { url: 'http://192.168.1.1/' }],
    ['bash', { command: 'git status' }],
  ])('offers no lasting answer on a card that asks every time (%s)', (name, args) => {
    expect(approvalCard(part(name, args, { alwaysAsks: true }), undefined, '/p').choices.map((c) => c.label)).toEqual(['Autoriser', 'Refuser']);
    expect(approvalCard(part(name, args), undefined, '/p').choices).toHaveLength(3);
  });

  it('offers no lasting answer for a program that starts the command it is given', () => {
    expect(approvalCard(part('bash', { command: 'timeout 5 make' }), undefined, null).choices.map((c) => c.label)).toEqual(['Autoriser', 'Refuser']);
  });

  it('answers with the user’s choice, the refusal carrying the text field', () => {
    const [once, always, refuse] = approvalCard(part('bash', { command: 'ls' }), undefined, null).choices;
    expect(choiceResponse(once!, 'ignoré')).toEqual({ allow: true });
    expect(choiceResponse(always!, '')).toEqual({ allow: true, always: true });
    expect(choiceResponse(refuse!, 'plutôt git status')).toEqual({ allow: false, feedback: 'plutôt git status' });
  });
});

describe('diff previews', () => {
  const fs = memoryPlatform({ '/p/src/a.ts': 'un\ndeux\ntrois\ndeux\n' }).fs;

  it('replaces the one occurrence, or every one with replace_all, as the tool does', async () => {
    const first = await diffPreview(fs, '/p', part('edit_file', { path: 'src/a.ts', old_string: 'un\ndeux', new_string: 'un\n2' }));
    expect(first).toMatchObject({ path: 'src/a.ts', after: 'un\n2\ntrois\ndeux\n', added: 1, removed: 1 });
    // Two matches without replace_all: the tool fails, so the card shows no change.
    expect(await diffPreview(fs, '/p', part('edit_file', { path: 'src/a.ts', old_string: 'deux', new_string: '2' }))).toBeNull();
    const all = await diffPreview(fs, '/p', part('edit_file', { path: '/p/src/a.ts', old_string: 'deux', new_string: '$&', replace_all: true }));
    expect(all).toMatchObject({ path: 'src/a.ts', after: 'un\n$&\ntrois\n$&\n', added: 2, removed: 2 });
    expect(diffCountsText(all!)).toBe('+2 \u22122');
  });

  it('shows a new file as added, and nothing without a folder or outside it', async () => {
    const created = await diffPreview(fs, '/p', part('write_file', { path: 'neuf.md', content: 'a\nb' }));
    expect(created).toMatchObject({ before: '', after: 'a\nb', added: 2, removed: 0 });
    expect(await diffPreview(fs, null, part('write_file', { path: 'x', content: '' }))).toBeNull();
    expect(await diffPreview(fs, '/p', part('write_file', { path: '../x', content: '' }))).toBeNull();
    expect(lineDiffCounts('a\nb\nc\n', 'a\nc\nd\n')).toEqual({ added: 1, removed: 1 });
  });
});

describe('plan and question cards', () => {
  it('offers the three plan answers while awaiting, then tells the outcome', () => {
    const awaiting = planCard(part('exit_plan_mode', { plan: 'p' }, { display: { kind: 'plan', plan: '# Plan' } }));
    expect(awaiting).toMatchObject({ title: 'Plan proposé', subtitle: 'Relisez puis choisissez comment continuer.', plan: '# Plan', placeholder: 'Ajustements à apporter au plan…' });
    expect(awaiting.choices.map((c) => [c.label, c.response])).toEqual([
      ['Approuver', { allow: true, always: true }],
      ['Approuver avec contrôle', { allow: true }],
      ['Continuer à planifier', { allow: false }],
    ]);
    expect(planCard(part('exit_plan_mode', {}, { status: 'done', display: { kind: 'plan', plan: 'x', approved: true } })).subtitle).toBe('Approuvé — Skerrow l’applique.');
    expect(planCard(part('exit_plan_mode', {}, { status: 'denied', display: { kind: 'plan', plan: 'x', approved: false } }))).toMatchObject({ subtitle: 'Non approuvé.', choices: [] });
  });

  it('shows a question with its options', () => {
    expect(questionCard(part('ask_user', {}, { display: { kind: 'question', question: 'Quel nom ?', options: ['a', 'b'] } }))).toEqual({
      title: 'Quel nom ?',
      subtitle: 'Skerrow a besoin de votre avis pour continuer.',
      options: ['a', 'b'],
      placeholder: 'Autre réponse…',
      send: 'Envoyer',
    });
    expect(questionCard(part('ask_user', {}))).toBeNull();
  });
});
