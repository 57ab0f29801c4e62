import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Attachment } from '../../agent/types';
import { ServicesProvider } from '../../app/ServicesProvider';
import { setCurrentLanguage, translate } from '../../i18n/translate';
import { testServices } from '../testServices';
import { attachFiles } from './attach';
import type { PipelineDeps } from './attachments/processFile';
import { runJob } from './attachments/jobs';
import { Composer } from './Composer';
import { composerKit } from './kit';

afterEach(cleanup);

const noPdf = async () => {
  throw new Error('no pdf here');
};
const pipeline: PipelineDeps = { run: runJob, openPdf: noPdf, t: (s, v) => translate(s, v, 'fr') };

function setup(options: { sendOnEnter?: boolean } = {}) {
  setCurrentLanguage('fr');
  const services = testServices();
  services.settings.getState().set({ language: 'fr', sendOnEnter: options.sendOnEnter ?? true });
  const sent: [string, string, Attachment[]][] = [];
  services.agent = { ...services.agent, send: vi.fn(async (id: string, text: string, atts: Attachment[] = []) => void sent.push([id, text, atts])) };
  const kit = composerKit(services, () => pipeline);
  const a = services.chat.getState().createThread({ projectId: null });
  const b = services.chat.getState().createThread({ projectId: null });
  const view = (threadId: string) => (
    <ServicesProvider services={services}>
      <Composer threadId={threadId} />
    </ServicesProvider>
  );
  const r = render(view(a));
  return { services, kit, a, b, sent, show: (id: string) => r.rerender(view(id)), user: userEvent.setup() };
}

const input = () => screen.getByTestId('composer-input') as HTMLTextAreaElement;
const textAtt = (name: string): Attachment => ({ id: `att_${name}`, name, mime: 'text/plain', size: 1, kind: 'text', text: 'x' });

describe('Composer', () => {
  it('keeps one draft per Thread, text and attachments, across switches', async () => {
    const { kit, a, b, show, user } = setup();
    await user.type(input(), 'brouillon A');
    act(() => kit.drafts.getState().addAttachments(a, [textAtt('a.txt')]));
    show(b);
    expect(input().value).toBe('');
    expect(screen.queryByTestId('attachment-chip')).toBeNull();
    await user.type(input(), 'brouillon B');
    show(a);
    expect(input().value).toBe('brouillon A');
    expect(screen.getByTestId('attachment-chip').textContent).toContain('a.txt');
    show(b);
    expect(input().value).toBe('brouillon B');
  });

  it('sends with Enter and makes a new line with Shift+Enter', async () => {
    const { a, sent, user } = setup();
    await user.type(input(), 'ligne 1{Shift>}{Enter}{/Shift}ligne 2');
    expect(input().value).toBe('ligne 1\nligne 2');
    expect(sent).toEqual([]);
    await user.keyboard('{Enter}');
    expect(sent).toEqual([[a, 'ligne 1\nligne 2', []]]);
    expect(input().value).toBe('');
  });

  it('with sending on Enter off, Enter makes a new line and Ctrl+Enter sends', async () => {
    const { a, sent, user } = setup({ sendOnEnter: false });
    await user.type(input(), 'un{Enter}deux');
    expect(sent).toEqual([]);
    await user.keyboard('{Control>}{Enter}{/Control}');
    expect(sent).toEqual([[a, 'un\ndeux', []]]);
  });

  it('sends nothing blank, nor while the Thread runs', async () => {
    const { a, services, sent, user } = setup();
    await user.type(input(), '   {Enter}');
    expect(sent).toEqual([]);
    act(() => void services.runs.getState().reserve(a, new AbortController()));
    await user.type(input(), 'x{Enter}');
    expect(sent).toEqual([]);
    expect(screen.getByTestId('composer-stop')).toBeTruthy();
  });

  it('cycles the permission mode with Shift+Tab and comes back after four', async () => {
    const { a, services, user } = setup();
    const mode = () => services.chat.getState().threads[a]!.settings.mode;
    const seen = [mode()];
    input().focus();
    for (let i = 0; i < 4; i++) {
      await user.keyboard('{Shift>}{Tab}{/Shift}');
      seen.push(mode());
    }
    expect(seen).toEqual(['default', 'acceptEdits', 'plan', 'bypass', 'default']);
  });

  it('suggests the commands for a typed prefix; Escape empties the text; choosing one with an argument fills it', async () => {
    const { sent, user } = setup();
    await user.type(input(), '/re');
    expect(screen.getAllByTestId('composer-suggestion').map((e) => e.textContent)).toEqual(['/refactor[cible]Refactoriser sans changer le comportement']);
    await user.keyboard('{Escape}');
    expect(input().value).toBe('');
    await user.type(input(), '/fi');
    await user.keyboard('{Enter}');
    expect(input().value).toBe('/fix ');
    expect(sent).toEqual([]);
  });

  it('puts a fill request of the layout store into that Thread’s draft; a mention is appended', () => {
    const { services, kit, b } = setup();
    act(() => services.layout.getState().fillComposer(b, '/fix '));
    expect(kit.drafts.getState().drafts[b]?.text).toBe('/fix ');
    act(() => kit.drafts.getState().setText(b, 'voir'));
    act(() => services.layout.getState().fillComposer(b, '@src/a.ts ', { append: true }));
    expect(kit.drafts.getState().drafts[b]?.text).toBe('voir @src/a.ts ');
  });
});

describe('attachFiles', () => {
  const file = (name: string, text: string) => new File([text], name);

  it('lands in the Thread the files were given to, shows the refused ones with their error and in one notification', async () => {
    const { services, kit, a, b } = setup();
    services.chat.getState().setActiveThread(a);
    const toasts: string[] = [];
    const done = attachFiles({ drafts: kit.drafts, pipeline, toast: (m) => toasts.push(m), t: (s, v) => translate(s, v, 'fr') }, a, [
      file('note.md', '# titre'),
      file('vieux.doc', 'x'),
    ]);
    expect(kit.drafts.getState().drafts[a]!.pending.map((p) => p.name)).toEqual(['note.md', 'vieux.doc']);
    services.chat.getState().setActiveThread(b);
    await done;
    const draft = kit.drafts.getState().drafts[a]!;
    expect(draft.attachments.map((x) => x.name)).toEqual(['note.md']);
    expect(draft.pending).toEqual([expect.objectContaining({ name: 'vieux.doc', error: 'vieux.doc : ancien format Office — enregistrez-le en .docx puis réessayez.' })]);
    expect(kit.drafts.getState().drafts[b]).toBeUndefined();
    expect(toasts).toEqual(['Ignoré : vieux.doc : ancien format Office — enregistrez-le en .docx puis réessayez.']);
    // Sending clears the error chips with the rest.
    kit.drafts.getState().clear(a);
    expect(kit.drafts.getState().drafts[a]).toEqual({ text: '', attachments: [], pending: [] });
  });

  it('keeps the first 12 attachments of 15 dropped files', async () => {
    const { kit, a } = setup();
    const files = Array.from({ length: 15 }, (_, i) => file(`f${i}.txt`, `texte ${i}`));
    await attachFiles({ drafts: kit.drafts, pipeline, toast: () => undefined, t: (s) => s }, a, files);
    const draft = kit.drafts.getState().drafts[a]!;
    expect(draft.attachments.map((x) => x.name)).toEqual(files.slice(0, 12).map((f) => f.name));
    expect(draft.pending).toEqual([]);
  });
});
