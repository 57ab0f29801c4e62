import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { ServicesProvider } from '../../app/ServicesProvider';
import { testServices } from '../testServices';
import { Sidebar } from './Sidebar';

afterEach(cleanup);

// Nothing lays the page out here: give every element the sidebar's size, so that the
// virtual list has rows to draw.
beforeAll(() => {
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(600);
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(276);
});

async function setup() {
  let clock = 0;
  const services = testServices({ now: () => ++clock });
  services.settings.getState().set({ language: 'fr' });
  const c = services.chat.getState();
  const p = c.createProject('site', '/w/site');
  const older = c.createThread({ projectId: p });
  c.renameThread(older, 'Ancienne');
  const newer = c.createThread({ projectId: p });
  c.renameThread(newer, 'Récente');
  const loose = c.createThread({ projectId: null });
  c.renameThread(loose, 'Libre');
  c.setActiveThread(newer);
  render(
    <ServicesProvider services={services}>
      <Sidebar />
    </ServicesProvider>,
  );
  // The list draws its rows once it has measured its viewport.
  await act(() => new Promise((r) => setTimeout(r, 0)));
  return { services, older, newer, loose, user: userEvent.setup() };
}

const row = (id: string) => document.querySelector<HTMLElement>(`[data-thread-id="${id}"]`)!;

describe('sidebar', () => {
  it('lists the project with its Threads and the loose ones, in a tree', async () => {
    const { newer, older, loose } = await setup();
    const tree = screen.getByRole('tree');
    expect(within(tree).getAllByRole('treeitem').map((el) => el.textContent)).toEqual(
      expect.arrayContaining([expect.stringContaining('site')]),
    );
    expect(row(newer).getAttribute('aria-selected')).toBe('true');
    expect(row(older).textContent).toContain('Ancienne');
    expect(row(loose).textContent).toContain('Libre');
  });

  it('asks before deleting; cancelling keeps the conversation, confirming opens the newest of its project', async () => {
    const { services, newer, older, user } = await setup();
    row(newer).focus();
    await user.keyboard('{Delete}');
    const dialog = await screen.findByRole('dialog');
    expect(dialog.textContent).toContain('« Récente » sera supprimée définitivement.');
    await user.click(within(dialog).getByRole('button', { name: 'Annuler' }));
    expect(services.chat.getState().summaries[newer]).toBeDefined();

    row(newer).focus();
    await user.keyboard('{Delete}');
    await user.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Supprimer' }));
    expect(services.chat.getState().summaries[newer]).toBeUndefined();
    expect(services.chat.getState().activeThreadId).toBe(older);
  });

  it('renames inline with F2: Enter saves the trimmed name, Escape keeps the old one', async () => {
    const { services, loose, user } = await setup();
    row(loose).focus();
    await user.keyboard('{F2}');
    await user.keyboard('{Control>}a{/Control}  Nouveau nom  {Enter}');
    expect(services.chat.getState().summaries[loose]!.title).toBe('Nouveau nom');
    row(loose).focus();
    await user.keyboard('{F2}');
    await user.keyboard('{Control>}a{/Control}autre{Escape}');
    expect(services.chat.getState().summaries[loose]!.title).toBe('Nouveau nom');
  });

  it('shows a new Thread\'s title in the chosen language; saving it unchanged keeps the stored one', async () => {
    const { services, user } = await setup();
    services.settings.getState().set({ language: 'en' });
    const fresh = services.chat.getState().createThread({ projectId: null });
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(row(fresh).querySelector('.row-title')!.textContent).toBe('New conversation');
    row(fresh).focus();
    await user.keyboard('{F2}{Enter}');
    // Still the title automatic naming looks for.
    expect(services.chat.getState().summaries[fresh]!.title).toBe('Nouvelle conversation');
  });

  it('moves between rows with the arrow keys and opens one with Enter', async () => {
    const { services, newer, older, user } = await setup();
    row(newer).focus();
    await user.keyboard('{ArrowDown}');
    await act(() => new Promise((r) => requestAnimationFrame(() => r(undefined))));
    expect(document.activeElement).toBe(row(older));
    await user.keyboard('{Enter}');
    expect(services.chat.getState().activeThreadId).toBe(older);
  });

  it('opens the palette from the search field and hides itself from its button', async () => {
    const { services, user } = await setup();
    await user.click(screen.getByTestId('sidebar-search'));
    expect(services.layout.getState().paletteOpen).toBe(true);
    await user.click(screen.getByRole('button', { name: 'Masquer la barre latérale' }));
    expect(services.layout.getState().sidebarOpen).toBe(false);
  });
});

describe('sidebar in the browser preview', () => {
  async function preview(web: boolean) {
    const services = testServices(web ? { web: {} } : {});
    services.settings.getState().set({ language: 'fr' });
    services.chat.getState().createThread({ projectId: null });
    render(
      <ServicesProvider services={services}>
        <Sidebar />
      </ServicesProvider>,
    );
    await act(() => new Promise((r) => setTimeout(r, 0)));
    return { services, user: userEvent.setup() };
  }
  const demoProjects = (services: ReturnType<typeof testServices>) =>
    Object.values(services.chat.getState().projects).filter((p) => !p.closed).map((p) => [p.name, p.root]);

  it.each([
    ['the Projets section', async (user: ReturnType<typeof userEvent.setup>) => user.click(screen.getByRole('button', { name: 'Essayer le projet de démo' }))],
    ['the workspace menu', async (user: ReturnType<typeof userEvent.setup>) => {
      await user.click(screen.getByTestId('workspace-switcher'));
      await user.click(await screen.findByRole('menuitem', { name: 'Projet de démo' }));
    }],
  ])('opens the demo project from %s, then offers it no more', async (_where, choose) => {
    const { services, user } = await preview(true);
    await choose(user);
    expect(demoProjects(services)).toEqual([['tolva-demo', 'demo://tolva-demo']]);
    expect(services.chat.getState().summaries[services.chat.getState().activeThreadId!]!.projectId).toBe(Object.keys(services.chat.getState().projects)[0]);
    expect(screen.queryByRole('button', { name: 'Essayer le projet de démo' })).toBeNull();
    await user.click(screen.getByTestId('workspace-switcher'));
    await screen.findByRole('menuitem', { name: 'Ouvrir un dossier…' });
    expect(screen.queryByRole('menuitem', { name: 'Projet de démo' })).toBeNull();
  });

  it('offers no demo project on the desktop', async () => {
    const { user } = await preview(false);
    expect(screen.queryByRole('button', { name: 'Essayer le projet de démo' })).toBeNull();
    await user.click(screen.getByTestId('workspace-switcher'));
    await screen.findByRole('menuitem', { name: 'Ouvrir un dossier…' });
    expect(screen.queryByRole('menuitem', { name: 'Projet de démo' })).toBeNull();
  });
});
