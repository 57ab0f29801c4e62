import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { Agent } from '../../agent/loop';
import type { Part, ToolPart } from '../../agent/types';
import { ServicesProvider } from '../../app/ServicesProvider';
import { testServices } from '../testServices';
import { FIRST_PAINT_OVERSCAN, WARM_DELAY_MS } from './MessageList';
import { followComposition } from './cards/cardFocus';
import { ThreadView } from './ThreadView';

// Counts the Markdown renders per text, to prove that a streamed token redraws only its block.
const markdownRenders = new Map<string, number>();
vi.mock('./markdown/MarkdownView', () => ({
  MarkdownView: ({ text }: { text: string }) => {
    if (text.startsWith('💥')) throw new RangeError('Maximum call stack size exceeded');
    const key = text.slice(0, 12);
    markdownRenders.set(key, (markdownRenders.get(key) ?? 0) + 1);
    return <div data-testid="markdown">{text}</div>;
  },
}));

afterEach(() => {
  cleanup();
  markdownRenders.clear();
});

// Nothing lays the page out here: give the list a viewport so that it draws its rows.
beforeAll(() => {
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(800);
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(760);
});

function setup(options: { root?: string } = {}) {
  let clock = 1000;
  const services = testServices({ now: () => ++clock });
  services.settings.getState().set({ language: 'fr' });
  const agent = {
    ...services.agent,
    send: vi.fn(async () => undefined),
    regenerate: vi.fn(async () => undefined),
    editAndResend: vi.fn(async () => undefined),
    continueRun: vi.fn(async () => undefined),
    contextWindow: () => ({ context: 100_000, target: null }),
    caches: { tokenFigures: new Map() },
  } as unknown as Agent;
  services.agent = agent;
  const c = services.chat.getState();
  const projectId = options.root ? c.createProject('site', options.root) : null;
  const id = c.createThread({ projectId });
  c.setActiveThread(id);
  const user = userEvent.setup();
  const view = () =>
    render(
      <ServicesProvider services={services}>
        <ThreadView threadId={id} />
      </ServicesProvider>,
    );
  return { services, agent: agent as unknown as Record<string, ReturnType<typeof vi.fn>>, chat: () => services.chat.getState(), id, user, view };
}

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

function tool(id: string, name: string, extra: Partial<ToolPart> = {}): ToolPart {
  return { id, step: 0, type: 'tool', callId: `c_${id}`, name, argsRaw: '{}', args: {}, status: 'done', ...extra };
}

/** A user message and a finished answer made of `parts`. */
function exchange(s: ReturnType<typeof setup>, text: string, parts: Part[], parent?: string | null) {
  const u = s.chat().appendUser(s.id, { text, attachments: [] }, parent);
  const a = s.chat().startAssistant(s.id, u);
  for (const p of parts) s.chat().addPart(s.id, a, p);
  s.chat().patchAssistant(s.id, a, { status: 'done', finishedAt: 5000 });
  return { u, a };
}

const textPart = (id: string, text: string): Part => ({ id, step: 0, type: 'text', text });

describe('thread view', () => {
  it('leaves a hidden continue message out but shows the answer under it', async () => {
    const s = setup();
    const { a } = exchange(s, 'Bonjour', [textPart('p1', 'Première partie')]);
    const hidden = s.chat().appendUser(s.id, { text: 'Continue where you left off.', hidden: true, attachments: [] }, a);
    const b = s.chat().startAssistant(s.id, hidden);
    s.chat().addPart(s.id, b, textPart('p2', 'Suite de la réponse'));
    s.view();
    await settle();
    expect(screen.getAllByTestId('user-message').map((e) => e.textContent)).toEqual([expect.stringContaining('Bonjour')]);
    expect(screen.getByText('Suite de la réponse')).toBeTruthy();
    expect(screen.getByText('Skerrow peut se tromper. Vérifiez les actions importantes.')).toBeTruthy();
  });

  it('shows a message that fails to draw as its text, and keeps the others and the composer', async () => {
    const s = setup();
    exchange(s, 'Bonjour', [textPart('p1', 'Réponse normale')]);
    exchange(s, 'Et ensuite ?', [textPart('p2', '💥 texte impossible à dessiner')]);
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    s.view();
    await settle();
    quiet.mockRestore();
    expect(screen.getByTestId('message-fallback').textContent).toContain('💥 texte impossible à dessiner');
    expect(screen.getByText('Réponse normale')).toBeTruthy();
    expect(screen.getAllByTestId('user-message')).toHaveLength(2);
    expect(screen.getByTestId('composer-input')).toBeTruthy();
  });

  it('shows a command message as its chip without the repeated command word', async () => {
    const s = setup();
    const u = s.chat().appendUser(s.id, { text: 'Review the changes…', display: '/review', command: 'review', attachments: [] });
    s.chat().startAssistant(s.id, u);
    s.view();
    await settle();
    const bubble = screen.getByTestId('user-bubble');
    expect(bubble.textContent).toBe('/review');
  });

  it('switches between three versions of a message and shows that branch’s answer', async () => {
    const s = setup();
    exchange(s, 'Version un', [textPart('p1', 'Réponse un')], null);
    exchange(s, 'Version deux', [textPart('p2', 'Réponse deux')], null);
    exchange(s, 'Version trois', [textPart('p3', 'Réponse trois')], null);
    const kids = s.chat().threads[s.id]!.children.root!;
    s.chat().selectSibling(s.id, kids[2]!, -1);
    s.view();
    await settle();
    const switcher = within(screen.getByTestId('user-message')).getByTestId('branch-switcher');
    expect(switcher.textContent).toContain('2/3');
    await s.user.click(within(switcher).getByRole('button', { name: 'Version précédente' }));
    expect(screen.getByText('Réponse un')).toBeTruthy();
    expect(screen.queryByText('Réponse deux')).toBeNull();
    const first = within(screen.getByTestId('user-message')).getByTestId('branch-switcher');
    expect(first.textContent).toContain('1/3');
    expect((within(first).getByRole('button', { name: 'Version précédente' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('draws three reads as one block and lets a question split it', async () => {
    const s = setup();
    const read = (id: string) => tool(id, 'read_file', { display: { kind: 'text', text: id } });
    exchange(s, 'a', [read('r1'), read('r2'), read('r3')]);
    exchange(s, 'b', [read('r4'), tool('q', 'ask_user', { display: { kind: 'question', question: 'Laquelle ?', options: [], answer: 'A' } }), read('r5')]);
    s.view();
    await settle();
    const [one, two] = screen.getAllByTestId('assistant-message');
    const sizes = (el: HTMLElement) => within(el).getAllByTestId('tool-group').map((g) => within(g).getAllByTestId('tool-card').length);
    expect(sizes(one!)).toEqual([3]);
    expect(sizes(two!)).toEqual([1, 1, 1]);
  });

  it('opens a diff of 30 changed lines by itself but not one of 50, and a failed call on demand', async () => {
    const s = setup();
    const diff = (added: number, removed: number) => ({ kind: 'diff' as const, path: 'a.ts', before: 'x', after: 'y', added, removed });
    exchange(s, 'go', [
      tool('d30', 'edit_file', { display: diff(20, 10) }),
      textPart('t', 'puis'),
      tool('d50', 'edit_file', { display: diff(30, 20) }),
      textPart('u', 'et'),
      tool('e', 'bash', { status: 'error', result: 'Error: permission denied' }),
    ]);
    s.view();
    await settle();
    const [small, big, failed] = screen.getAllByTestId('tool-head');
    expect(small!.getAttribute('aria-expanded')).toBe('true');
    expect(big!.getAttribute('aria-expanded')).toBe('false');
    expect(failed!.getAttribute('aria-expanded')).toBe('false');
    await s.user.click(failed!);
    expect(screen.getByTestId('tool-result').textContent).toBe('Error: permission denied');
  });

  it('ends a wait whose time has passed with effectuée', async () => {
    const s = setup();
    exchange(s, 'x', [{ id: 'w', step: 0, type: 'wait', ms: 1000, at: 0, detail: 'groq' }]);
    s.view();
    await settle();
    expect(screen.getByTestId('wait-notice').textContent).toBe('Tous les fournisseurs sont saturés · reprise effectuée (groq)');
  });

  it('redraws only the growing block while an answer streams', async () => {
    const s = setup();
    exchange(s, 'avant', [textPart('old', 'Ancienne réponse finie')]);
    const u = s.chat().appendUser(s.id, { text: 'encore', attachments: [] });
    const a = s.chat().startAssistant(s.id, u);
    s.chat().addPart(s.id, a, textPart('p1', 'Premier bloc terminé'));
    s.chat().addPart(s.id, a, tool('r', 'read_file'));
    s.chat().addPart(s.id, a, textPart('p2', 'Bloc qui grandit'));
    s.view();
    await settle();
    expect(screen.getAllByTestId('streaming-text')).toHaveLength(1);
    const before = new Map(markdownRenders);
    for (let i = 0; i < 5; i++) act(() => s.chat().appendPartText(s.id, a, 'p2', ` mot${i}`));
    expect(markdownRenders.get('Bloc qui gra')! - before.get('Bloc qui gra')!).toBe(5);
    expect(markdownRenders.get('Premier bloc')).toBe(before.get('Premier bloc'));
    expect(markdownRenders.get('Ancienne rép')).toBe(before.get('Ancienne rép'));
    act(() => s.chat().patchAssistant(s.id, a, { status: 'done' }));
    expect(screen.queryByTestId('streaming-text')).toBeNull();
  });

  it('opens a long Thread with only the rows at its end, and draws the rows around them a moment later', async () => {
    const s = setup();
    let last = '';
    for (let i = 0; i < 40; i++) last = exchange(s, `question ${i}`, [textPart(`p${i}`, `réponse ${i}`)]).a;
    // Every message is 300 px tall in an 800 px view: three of them fill it.
    const height = vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(300);
    vi.useFakeTimers();
    try {
      const { container } = s.view();
      await act(async () => vi.advanceTimersByTime(0));
      const rows = () => [...container.querySelectorAll('[data-index]')].map((row) => Number(row.getAttribute('data-index')));
      const first = rows();
      expect(Math.max(...first)).toBe(79);
      expect(container.querySelector(`[data-node-id="${last}"]`)).not.toBeNull();
      expect(first.length).toBeLessThanOrEqual(3 + 2 * FIRST_PAINT_OVERSCAN);

      await act(async () => vi.advanceTimersByTime(WARM_DELAY_MS));
      const warm = rows();
      expect(Math.max(...warm)).toBe(79);
      expect(warm.length).toBeGreaterThan(first.length + 3);
    } finally {
      vi.useRealTimers();
      height.mockRestore();
    }
  });

  it('edits a message: Escape closes, an unchanged text just closes, Enter resends', async () => {
    const s = setup();
    const { u } = exchange(s, 'Texte initial', [textPart('p', 'ok')]);
    s.view();
    await settle();
    await s.user.click(screen.getByRole('button', { name: 'Modifier' }));
    await s.user.keyboard('{Escape}');
    expect(screen.queryByTestId('edit-text')).toBeNull();
    await s.user.click(screen.getByRole('button', { name: 'Modifier' }));
    await s.user.keyboard('{Enter}');
    expect(s.agent.editAndResend).not.toHaveBeenCalled();
    await s.user.click(screen.getByRole('button', { name: 'Modifier' }));
    await s.user.keyboard(' corrigé{Enter}');
    expect(s.agent.editAndResend).toHaveBeenCalledWith(s.id, u, 'Texte initial corrigé');
  });

  it('toggles feedback and clears it when the active one is pressed again', async () => {
    const s = setup();
    const { a } = exchange(s, 'x', [textPart('p', 'ok')]);
    s.view();
    await settle();
    const node = () => s.chat().threads[s.id]!.nodes[a] as { feedback?: string };
    await s.user.click(screen.getByRole('button', { name: 'Bonne réponse' }));
    expect(node().feedback).toBe('up');
    await s.user.click(screen.getByRole('button', { name: 'Mauvaise réponse' }));
    expect(node().feedback).toBe('down');
    await s.user.click(screen.getByRole('button', { name: 'Mauvaise réponse' }));
    expect(node().feedback).toBeUndefined();
    await s.user.click(screen.getByRole('button', { name: 'Régénérer' }));
    expect(s.agent.regenerate).toHaveBeenCalledWith(s.id, a);
  });

  it('resolves an approval only through the clicked choice, with the refusal’s words', async () => {
    const s = setup();
    const u = s.chat().appendUser(s.id, { text: 'lance', attachments: [] });
    const a = s.chat().startAssistant(s.id, u);
    s.chat().addPart(s.id, a, tool('b', 'bash', { status: 'awaiting', args: { command: 'rm -rf build' } }));
    const answer = s.services.runs.getState().awaitPermission('b');
    const seen = vi.fn();
    void answer.then(seen);
    s.view();
    await settle();
    const card = screen.getByTestId('approval-card');
    expect(card.textContent).toContain('Exécuter cette commande ?');
    expect(card.textContent).toContain('$ rm -rf build');
    expect(seen).not.toHaveBeenCalled();
    await s.user.type(within(card).getByTestId('approval-feedback'), 'Utilise make clean');
    await s.user.click(within(card).getByRole('button', { name: /Refuser/ }));
    await settle();
    expect(seen).toHaveBeenCalledWith({ allow: false, feedback: 'Utilise make clean' });
  });

  it('answers a question with the clicked option', async () => {
    const s = setup();
    const u = s.chat().appendUser(s.id, { text: 'choisis', attachments: [] });
    const a = s.chat().startAssistant(s.id, u);
    s.chat().addPart(s.id, a, tool('q', 'ask_user', { status: 'awaiting', display: { kind: 'question', question: 'Quel style ?', options: ['Sobre', 'Coloré'] } }));
    const answer = s.services.runs.getState().awaitAnswer('q');
    s.view();
    await settle();
    await s.user.click(screen.getByRole('button', { name: /Coloré/ }));
    await expect(answer).resolves.toBe('Coloré');
  });
});

describe('cards waiting for the user and the keyboard', () => {
  // Each card, what its first choice answers, and how that answer is awaited. Part ids are new
  // for every test: a card takes the focus only the first time it is shown.
  let n = 0;
  const cards = [
    {
      name: 'approval',
      part: (id: string) => tool(id, 'bash', { status: 'awaiting', args: { command: 'npm install --save-dev vitest' } }),
      wait: (s: ReturnType<typeof setup>, id: string) => s.services.runs.getState().awaitPermission(id),
      first: { allow: true },
    },
    {
      name: 'plan',
      part: (id: string) => tool(id, 'exit_plan_mode', { status: 'awaiting', args: { plan: '1. Migrer' }, display: { kind: 'plan', plan: '1. Migrer' } }),
      wait: (s: ReturnType<typeof setup>, id: string) => s.services.runs.getState().awaitPermission(id),
      first: { allow: true, always: true },
    },
    {
      name: 'question',
      part: (id: string) => tool(id, 'ask_user', { status: 'awaiting', display: { kind: 'question', question: 'Quel style ?', options: ['Sobre', 'Coloré'] } }),
      wait: (s: ReturnType<typeof setup>, id: string) => s.services.runs.getState().awaitAnswer(id),
      first: 'Sobre',
    },
  ];

  /** A finished exchange (so that the composer shows), the composer focused, then the card's Part added. */
  async function cardAppears(card: (typeof cards)[number], before?: () => void) {
    const s = setup();
    exchange(s, 'Bonjour', [textPart('p1', 'Salut')]);
    s.view();
    await settle();
    const composer = within(screen.getByTestId('composer')).getByRole('textbox');
    composer.focus();
    before?.();
    const u = s.chat().appendUser(s.id, { text: 'vas-y', attachments: [] });
    const a = s.chat().startAssistant(s.id, u);
    const id = `p_card${++n}`;
    const answer = card.wait(s, id);
    act(() => void s.chat().addPart(s.id, a, card.part(id)));
    await settle();
    return { s, composer, answer };
  }

  it.each(cards)('the $name card takes the focus, "1" picks its first choice, and the composer gets the focus back', async (card) => {
    const { s, composer, answer } = await cardAppears(card);
    const first = screen.getByTestId(`${card.name}-card`).querySelector('button.choice');
    expect(document.activeElement).toBe(first);
    await s.user.keyboard('1');
    await expect(answer).resolves.toEqual(card.first);
    await settle();
    expect((composer as HTMLTextAreaElement).value).toBe('');
    expect(document.activeElement).toBe(composer);
  });

  it.each([
    [
      'a dialog is open',
      () => {
        const dialog = document.createElement('div');
        dialog.setAttribute('role', 'dialog');
        document.body.appendChild(dialog);
      },
    ],
    ['an input-method composition is under way', () => void document.activeElement!.dispatchEvent(new CompositionEvent('compositionstart', { bubbles: true }))],
  ])('a card leaves the focus where it is while %s', async (_, before) => {
    const stop = followComposition(document);
    try {
      const { composer } = await cardAppears(cards[0]!, before);
      expect(document.activeElement).toBe(composer);
    } finally {
      stop();
      document.querySelectorAll('[role="dialog"]').forEach((d) => d.remove());
    }
  });
});

describe('start screen', () => {
  it('puts a prompt ending with a blank into the composer and sends the others', async () => {
    const s = setup({ root: '/w/site' });
    s.view();
    expect(screen.getByRole('heading', { name: 'On attaque site ?' })).toBeTruthy();
    await s.user.click(screen.getByRole('button', { name: 'Corriger un bug' }));
    expect(s.services.layout.getState().composerFill).toMatchObject({ threadId: s.id, text: '/fix ' });
    expect(s.agent.send).not.toHaveBeenCalled();
    await s.user.click(screen.getByRole('button', { name: 'Analyser le projet' }));
    expect(s.agent.send).toHaveBeenCalledWith(s.id, '/init');
    await s.user.click(screen.getByRole('button', { name: /Revue de code/ }));
    expect(s.agent.send).toHaveBeenCalledWith(s.id, '/review');
  });

  it('offers a free key without any key, and opening a folder makes it the Thread’s project', async () => {
    const s = setup();
    s.services.platform.fs.pickFolder = async () => '/home/me/app';
    s.view();
    expect(screen.getByRole('heading', { name: 'Prêt à créer quelque chose ?' })).toBeTruthy();
    await s.user.click(screen.getByRole('button', { name: 'Ajouter une clé API gratuite' }));
    expect(s.services.layout.getState()).toMatchObject({ settingsOpen: true, settingsTab: 'providers' });
    await s.user.click(screen.getByRole('button', { name: /Ouvrir un dossier/ }));
    await settle();
    const projectId = s.chat().summaries[s.id]!.projectId!;
    expect(s.chat().projects[projectId]!.root).toBe('/home/me/app');
  });
});
