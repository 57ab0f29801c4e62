import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ServicesProvider } from '../../../app/ServicesProvider';
import { testServices } from '../../testServices';
import { CodeBlock, splitHighlighted } from './CodeBlock';
import type { HighlightedLanguage } from './highlight/languages';

const asked: { code: string; language: HighlightedLanguage }[] = [];
vi.mock('./highlight/highlightClient', () => ({
  highlight: async (code: string, language: HighlightedLanguage) => {
    asked.push({ code, language });
    if (code.includes('ÉCHEC')) return null;
    return code.split('\n').map((line) => [{ text: line, color: '#c8a2e0' }]);
  },
}));
const saved: { name: string; content: string }[] = [];
const copied: string[] = [];
vi.mock('../../../platform/utils', async (original) => ({
  ...(await original<typeof import('../../../platform/utils')>()),
  downloadText: (name: string, content: string) => void saved.push({ name, content }),
  copyText: async (text: string) => void copied.push(text),
}));

beforeEach(() => {
  asked.length = 0;
  saved.length = 0;
  copied.length = 0;
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function show(props: { code: string; language?: string; streaming?: boolean }) {
  const services = testServices();
  services.settings.getState().set({ language: 'fr' });
  const view = (p: typeof props) => (
    <ServicesProvider services={services}>
      <CodeBlock {...p} />
    </ServicesProvider>
  );
  const r = render(view(props));
  return { ...r, update: (p: typeof props) => r.rerender(view(p)) };
}

const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
const body = () => document.querySelector('[data-testid="code-block"] pre')!;

describe('CodeBlock', () => {
  it('names the language, or "texte", and leaves an unknown language plain', async () => {
    show({ code: 'x', language: 'Brainfuck' });
    await settle();
    expect(document.querySelector('.code-card-lang')!.textContent).toBe('brainfuck');
    expect(asked).toEqual([]);
    cleanup();
    show({ code: 'x' });
    expect(document.querySelector('.code-card-lang')!.textContent).toBe('texte');
  });

  it('highlights a finished block at once, through the language alias', async () => {
    show({ code: 'let a = 1', language: 'ts' });
    await settle();
    expect(asked).toEqual([{ code: 'let a = 1', language: 'typescript' }]);
    expect(body().getAttribute('data-highlighted')).toBe('true');
    expect(body().querySelector('span')!.style.color).toBe('#c8a2e0');
    expect(body().textContent).toBe('let a = 1');
  });

  it('keeps the plain text when highlighting fails', async () => {
    show({ code: 'ÉCHEC', language: 'py' });
    await settle();
    expect(asked).toHaveLength(1);
    expect(body().getAttribute('data-highlighted')).toBeNull();
    expect(body().textContent).toBe('ÉCHEC');
  });

  it('waits 250 ms after the last change of a streaming block', async () => {
    const { update } = show({ code: 'a', language: 'js', streaming: true });
    await act(async () => void (await vi.advanceTimersByTimeAsync(200)));
    update({ code: 'a\nb', language: 'js', streaming: true });
    await act(async () => void (await vi.advanceTimersByTimeAsync(249)));
    expect(asked).toEqual([]);
    await act(async () => void (await vi.advanceTimersByTimeAsync(1)));
    expect(asked).toEqual([{ code: 'a\nb', language: 'javascript' }]);
    // Text that arrives later shows plain after the lines already highlighted.
    update({ code: 'a\nb2\nc', language: 'js', streaming: true });
    expect(body().textContent).toBe('a\nb2\nc');
    expect(body().querySelectorAll('span')).toHaveLength(1);
  });

  it('copies ("Copié" for 1,400 ms) and downloads as a snippet file', async () => {
    show({ code: 'print(1)', language: 'py' });
    await act(async () => screen.getByTestId('code-copy').click());
    expect(copied).toEqual(['print(1)']);
    expect(screen.getByTestId('code-copy').getAttribute('aria-label')).toBe('Copié');
    await act(async () => void (await vi.advanceTimersByTimeAsync(1399)));
    expect(screen.getByTestId('code-copy').getAttribute('aria-label')).toBe('Copié');
    await act(async () => void (await vi.advanceTimersByTimeAsync(1)));
    expect(screen.getByTestId('code-copy').getAttribute('aria-label')).toBe('Copier');
    screen.getByTestId('code-download').click();
    expect(saved).toEqual([{ name: 'snippet.py', content: 'print(1)' }]);
  });
});

describe('splitHighlighted', () => {
  const done = { code: 'a\nb', lines: [[{ text: 'a' }], [{ text: 'b' }]] };
  it.each([
    ['the same code', 'a\nb', 2, ''],
    ['a grown last line', 'a\nbc', 1, 'bc'],
    ['new lines', 'a\nb\nc', 1, 'b\nc'],
    ['changed code', 'x\nb', 0, 'x\nb'],
  ])('%s', (_name, code, kept, rest) => {
    const out = splitHighlighted(code, done);
    expect(out.lines).toHaveLength(kept);
    expect(out.rest).toBe(rest);
  });
});
