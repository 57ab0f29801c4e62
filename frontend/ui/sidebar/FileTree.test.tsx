import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { ServicesProvider } from '../../app/ServicesProvider';
import type { DirEntry } from '../../platform/types';
import { testServices } from '../testServices';
import { FileTree } from './FileTree';

afterEach(cleanup);

const entry = (path: string, isDir = false): DirEntry => ({ name: path.split('/').pop()!, path, isDir });

describe('file tree', () => {
  it('lists folders when opened, opens a file in the side panel and mentions it on double click', async () => {
    const services = testServices();
    services.settings.getState().set({ language: 'fr' });
    const calls: string[] = [];
    const files: Record<string, DirEntry[]> = { '.': [entry('README.md'), entry('src', true)], src: [entry('src/main.ts')] };
    Object.assign(services.platform.fs, {
      listDir: async (_root: string, path: string) => {
        calls.push(path);
        return files[path] ?? [];
      },
    });
    const threadId = services.chat.getState().createThread();
    const user = userEvent.setup();
    render(
      <ServicesProvider services={services}>
        <FileTree root="/w/site" />
      </ServicesProvider>,
    );
    expect(calls).toEqual([]);
    await user.click(screen.getByTestId('file-tree-toggle'));
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(screen.getAllByTestId(/file-tree-(file|folder)/).map((e) => e.textContent)).toEqual(['src', 'README.md']);

    await user.click(screen.getByRole('button', { name: 'src' }));
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(screen.getByRole('button', { name: 'main.ts' })).toHaveProperty('title', 'src/main.ts — double-clic pour mentionner');

    await user.click(screen.getByRole('button', { name: 'main.ts' }));
    expect(services.layout.getState().right).toEqual({ kind: 'file', path: 'src/main.ts' });
    expect(screen.getByRole('button', { name: 'main.ts' }).className).toContain('active');

    await user.dblClick(screen.getByRole('button', { name: 'README.md' }));
    expect(services.layout.getState().composerFill).toMatchObject({ threadId, text: '@README.md ', append: true });

    // A refresh lists the top level and the open folder again.
    calls.length = 0;
    await user.click(screen.getByTestId('file-tree-refresh'));
    expect(calls.sort()).toEqual(['.', 'src']);
  });

  it('lists the shown tree again after a call of the agent that may have changed files', async () => {
    const services = testServices();
    services.settings.getState().set({ language: 'fr' });
    const files: DirEntry[] = [entry('README.md')];
    Object.assign(services.platform.fs, { listDir: async () => [...files] });
    const user = userEvent.setup();
    render(
      <ServicesProvider services={services}>
        <FileTree root="/w/site" />
      </ServicesProvider>,
    );
    await user.click(screen.getByTestId('file-tree-toggle'));
    await act(() => new Promise((r) => setTimeout(r, 0)));
    files.push(entry('index.html'));
    act(() => services.layout.getState().filesChanged());
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(screen.getAllByTestId('file-tree-file').map((e) => e.textContent)).toEqual(['index.html', 'README.md']);
  });

  it('in the browser preview, asks again for a granted folder whose access lapsed, then lists it', async () => {
    let granted = false;
    const asked: string[] = [];
    const services = testServices({ web: { grantAgain: async (root) => (asked.push(root), (granted = true)) } });
    services.settings.getState().set({ language: 'fr' });
    Object.assign(services.platform.fs, {
      listDir: async () => {
        if (!granted) throw new Error('Accès au dossier à autoriser de nouveau.');
        return [entry('a.ts')];
      },
    });
    const user = userEvent.setup();
    render(
      <ServicesProvider services={services}>
        <FileTree root="web://src" />
      </ServicesProvider>,
    );
    await user.click(screen.getByTestId('file-tree-toggle'));
    await user.click(await screen.findByRole('button', { name: 'Autoriser l’accès' }));
    await screen.findByRole('button', { name: 'a.ts' });
    expect(asked).toEqual(['web://src']);
    expect(screen.queryByRole('button', { name: 'Autoriser l’accès' })).toBeNull();
  });
});
