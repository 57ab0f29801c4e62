import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ServicesProvider } from '../../../app/ServicesProvider';
import type { ArtifactType } from '../../../agent/types';
import { testServices } from '../../testServices';
import { ArtifactView } from './ArtifactView';
import { artifactFileName, withPolicy } from './artifactRules';

const saved: { name: string; content: string }[] = [];
vi.mock('../../../platform/utils', async (original) => ({
  ...(await original<typeof import('../../../platform/utils')>()),
  downloadText: (name: string, content: string) => void saved.push({ name, content }),
  copyText: async () => undefined,
}));

afterEach(() => {
  cleanup();
  saved.length = 0;
});

function setup(artifacts: { id: string; type: ArtifactType; title: string; language?: string; versions: string[] }[], open: { id: string; version?: number }) {
  const services = testServices();
  services.settings.getState().set({ language: 'fr' });
  const chat = services.chat.getState();
  const threadId = chat.createThread();
  for (const a of artifacts) {
    for (const content of a.versions) chat.upsertArtifact(threadId, { id: a.id, type: a.type, title: a.title, language: a.language }, content, 'a_1');
  }
  const view = (o: typeof open) => (
    <ServicesProvider services={services}>
      <ArtifactView threadId={threadId} artifactId={o.id} version={o.version} />
    </ServicesProvider>
  );
  const r = render(view(open));
  return { services, threadId, rerender: (o: typeof open) => r.rerender(view(o)) };
}

const subtitle = () => document.querySelector('.panel-head-sub')!.textContent;

describe('ArtifactView', () => {
  it('runs an HTML page in a sandboxed frame without same-origin, pop-ups or top navigation', () => {
    setup([{ id: 'page', type: 'html', title: 'Page', versions: ['<p>1</p>'] }], { id: 'page' });
    const frame = screen.getByTestId<HTMLIFrameElement>('artifact-frame');
    expect(frame.getAttribute('sandbox')).toBe('allow-scripts allow-forms allow-modals');
    expect(frame.getAttribute('src')).toBe('./artifact.html');
    expect(frame.hasAttribute('srcdoc')).toBe(false);
    expect(subtitle()).toBe('HTML · version 1/1');
    screen.getByTestId('artifact-tab-code').click();
  });

  it.each<[ArtifactType, string | undefined, boolean, string]>([
    ['svg', undefined, true, 'xml'],
    ['markdown', undefined, true, 'markdown'],
    ['html', undefined, true, 'html'],
    ['code', 'python', false, 'python'],
    ['mermaid', undefined, false, 'texte'],
  ])('%s: preview switch %s, source in %s', async (type, language, preview, sourceTag) => {
    setup([{ id: 'a', type, title: 'A', language, versions: ['<svg xmlns="http://www.w3.org/2000/svg"/>'] }], { id: 'a' });
    expect(screen.queryByTestId('artifact-tab-preview') !== null).toBe(preview);
    if (type === 'svg') expect(screen.getByTestId('artifact-svg').getAttribute('src')).toMatch(/^data:image\/svg\+xml;charset=utf-8,%3Csvg/);
    if (type === 'markdown') expect(screen.getByTestId('markdown')).toBeTruthy();
    if (preview) await act(async () => screen.getByTestId('artifact-tab-code').click());
    expect(document.querySelector('.code-card-lang')!.textContent).toBe(sourceTag);
  });

  it('opens on the requested version, then follows new ones', async () => {
    const { services, threadId } = setup([{ id: 'doc', type: 'markdown', title: 'Doc', versions: ['un', 'deux'] }], { id: 'doc', version: 1 });
    expect(subtitle()).toBe('MARKDOWN · version 1/2');
    expect(screen.getByTestId('artifact-body').textContent).toBe('un');
    act(() => void services.chat.getState().upsertArtifact(threadId, { id: 'doc', type: 'markdown', title: 'Doc' }, 'trois', 'a_2'));
    expect(subtitle()).toBe('MARKDOWN · version 3/3');
    expect(screen.getByTestId('artifact-body').textContent).toBe('trois');
  });

  it('downloads under the naming rule and opens the other artifacts from chips', async () => {
    const { services } = setup(
      [
        { id: 'tri', type: 'code', title: 'Tri', language: 'rust', versions: ['fn main() {}'] },
        { id: 'logo', type: 'svg', title: 'Logo', versions: ['<svg/>'] },
      ],
      { id: 'tri' },
    );
    screen.getByTestId('artifact-download').click();
    expect(saved).toEqual([{ name: 'tri.rust', content: 'fn main() {}' }]);
    act(() => screen.getByTestId('artifact-chip-logo').click());
    expect(services.layout.getState().right).toEqual({ kind: 'artifact', id: 'logo' });
    screen.getByTestId('artifact-close').click();
    expect(services.layout.getState().right).toBeNull();
  });
});

describe('artifact rules', () => {
  it.each<[ArtifactType, string | undefined, string]>([
    ['html', undefined, 'a.html'],
    ['svg', undefined, 'a.svg'],
    ['markdown', undefined, 'a.md'],
    ['mermaid', undefined, 'a.mmd'],
    ['code', undefined, 'a.txt'],
    ['code', 'ts', 'a.ts'],
    ['html', 'ts', 'a.html'],
  ])('%s in %s is saved as %s', (type, language, name) => {
    expect(artifactFileName({ id: 'a', type, language })).toBe(name);
  });

  it('puts the no-network policy first, after a doctype', () => {
    expect(withPolicy('<p>x</p>')).toMatch(/^<meta http-equiv="Content-Security-Policy" content="default-src 'none';[^"]*connect-src 'none'[^"]*"><p>x<\/p>$/);
    expect(withPolicy('<!DOCTYPE html>\n<html>')).toMatch(/^<!DOCTYPE html><meta http-equiv="Content-Security-Policy"[^>]*>\n<html>$/);
  });
});
