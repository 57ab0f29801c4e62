import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { ServicesProvider } from '../../app/ServicesProvider';
import { testServices } from '../testServices';
import { SidePanel } from './SidePanel';

afterEach(cleanup);

async function showFile(path: string, read: (root: string, path: string) => Promise<string>) {
  const services = testServices();
  services.settings.getState().set({ language: 'fr' });
  const c = services.chat.getState();
  const projectId = c.createProject('site', '/w/site');
  const threadId = c.createThread({ projectId });
  Object.assign(services.platform.fs, { readFile: read });
  render(
    <ServicesProvider services={services}>
      <SidePanel target={{ kind: 'file', path }} />
    </ServicesProvider>,
  );
  await act(() => new Promise((r) => setTimeout(r, 0)));
  return { services, threadId, user: userEvent.setup() };
}

describe('file view', () => {
  it('reads the file in the Thread’s folder; a Markdown file switches between preview and source', async () => {
    const reads: string[] = [];
    const { user } = await showFile('docs/guide.md', async (root, path) => {
      reads.push(`${root}|${path}`);
      return '# Guide';
    });
    expect(reads).toEqual(['/w/site|docs/guide.md']);
    expect(screen.getByRole('button', { name: 'Aperçu' }).getAttribute('aria-pressed')).toBe('true');
    expect(document.querySelector('.prose-tolva')?.textContent).toContain('Guide');
    await user.click(screen.getByRole('button', { name: 'Source' }));
    expect(document.querySelector('.prose-tolva')).toBeNull();
    expect(screen.getByText('# Guide', { exact: false })).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Recharger' }));
    expect(reads).toHaveLength(2);
  });

  it('mentions the file in the Thread’s draft, and shows a read error instead of the text', async () => {
    const { services, threadId, user } = await showFile('src/a.ts', () => Promise.reject(new Error('Fichier introuvable : src/a.ts')));
    expect(screen.queryByRole('button', { name: 'Aperçu' })).toBeNull();
    expect(screen.getByText('Fichier introuvable : src/a.ts')).toBeTruthy();
    expect(screen.queryByTestId('file-copy')).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Mentionner dans le message' }));
    expect(services.layout.getState().composerFill).toMatchObject({ threadId, text: '@src/a.ts ', append: true });
  });
});
