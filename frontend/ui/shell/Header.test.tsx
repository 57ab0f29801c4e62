import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { ServicesProvider } from '../../app/ServicesProvider';
import { testServices } from '../testServices';
import { latestArtifact, toggleTarget } from './artifactToggle';
import { freeName } from './exportFile';
import { Header } from './Header';

afterEach(cleanup);

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

function setup() {
  let clock = 1000;
  const services = testServices({ now: () => (clock += 10) });
  services.settings.getState().set({ language: 'fr' });
  const c = services.chat.getState();
  const id = c.createThread({ projectId: null });
  c.renameThread(id, 'Plan : site / blog');
  c.appendUser(id, { text: 'Bonjour', attachments: [] });
  c.setActiveThread(id);
  render(
    <ServicesProvider services={services}>
      <Header />
    </ServicesProvider>,
  );
  return { services, id, user: userEvent.setup() };
}

describe('header', () => {
  it('shows "Artefacts · {n}" once the Thread has artifacts; it opens the newest and closes the panel', async () => {
    const { services, id, user } = setup();
    expect(screen.queryByTestId('artifacts-toggle')).toBeNull();
    act(() => {
      services.chat.getState().upsertArtifact(id, { id: 'page', title: 'Page', type: 'html' }, '<p>1</p>', 'a_1');
      services.chat.getState().upsertArtifact(id, { id: 'logo', title: 'Logo', type: 'svg' }, '<svg/>', 'a_1');
    });
    const toggle = screen.getByRole('button', { name: 'Artefacts · 2' });
    expect(toggle.getAttribute('aria-pressed')).toBe('false');
    await user.click(toggle);
    expect(services.layout.getState().right).toEqual({ kind: 'artifact', id: 'logo' });
    expect(toggle.getAttribute('aria-pressed')).toBe('true');
    await user.click(toggle);
    expect(services.layout.getState().right).toBeNull();
    // A file in the panel: the toggle shows the newest artifact in its place.
    act(() => services.layout.getState().openRight({ kind: 'file', path: 'a.ts' }));
    await user.click(toggle);
    expect(services.layout.getState().right).toEqual({ kind: 'artifact', id: 'logo' });
  });

  it('exports into the Downloads folder under a free name, says where, and offers to open the folder', async () => {
    const { services, user } = setup();
    const written: [string, string][] = [];
    const opened: string[] = [];
    Object.assign(services.platform.fs, {
      createDir: async (path: string) => path,
      exists: async (_root: string, name: string) => name === 'Plan  site  blog.md',
      writeFile: async (root: string, name: string) => void written.push([root, name]),
    });
    Object.assign(services.platform, {
      system: { paths: async () => ({ downloads: '/home/ana/Téléchargements' }), open: async (target: string) => void opened.push(target) },
    });
    await user.click(screen.getByRole('button', { name: 'Exporter' }));
    await settle();
    expect(written).toEqual([['/home/ana/Téléchargements', 'Plan  site  blog (1).md']]);
    const [toast] = services.layout.getState().toasts;
    expect(toast).toMatchObject({ tone: 'ok', text: 'Exporté dans /home/ana/Téléchargements/Plan  site  blog (1).md' });
    expect(toast!.action!.label).toBe('Ouvrir le dossier');
    toast!.action!.run();
    expect(opened).toEqual(['/home/ana/Téléchargements']);
  });

  it('reports an export that cannot be written', async () => {
    const { services, user } = setup();
    Object.assign(services.platform, { system: { paths: async () => Promise.reject(new Error('pas de dossier')) } });
    await user.click(screen.getByRole('button', { name: 'Exporter' }));
    await settle();
    expect(services.layout.getState().toasts).toMatchObject([{ tone: 'error', text: 'Export impossible : pas de dossier' }]);
  });

  it('keeps the names of its buttons when only their icons show', () => {
    setup();
    for (const name of ['Paramètres', 'Exporter']) {
      const button = screen.getByRole('button', { name });
      expect(button.getAttribute('title')).toBe(name);
      expect(button.querySelector('.header-label')?.getAttribute('aria-hidden')).toBe('true');
    }
  });
});

describe('header rules', () => {
  const artifact = (id: string, ...times: number[]) => ({ id, title: id, type: 'html' as const, versions: times.map((createdAt) => ({ content: '', createdAt, messageId: 'a' })) });

  it('takes the artifact with the newest version, and closes only a panel showing one of the Thread', () => {
    const artifacts = { a: artifact('a', 1, 50), b: artifact('b', 20) };
    expect(latestArtifact(artifacts)?.id).toBe('a');
    expect(latestArtifact({})).toBeNull();
    expect(toggleTarget(artifacts, { kind: 'artifact', id: 'b' })).toBeNull();
    expect(toggleTarget(artifacts, { kind: 'artifact', id: 'gone' })).toEqual({ kind: 'artifact', id: 'a' });
    expect(toggleTarget(artifacts, null)).toEqual({ kind: 'artifact', id: 'a' });
  });

  it.each([
    ['notes.md', [], 'notes.md'],
    ['notes.md', ['notes.md', 'notes (1).md'], 'notes (2).md'],
    ['LISEZMOI', ['LISEZMOI'], 'LISEZMOI (1)'],
  ])('names %s, with %j taken, %s', async (name, taken, expected) => {
    expect(await freeName(async (n) => taken.includes(n), name)).toBe(expected);
  });
});
