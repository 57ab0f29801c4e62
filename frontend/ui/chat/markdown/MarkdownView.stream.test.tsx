import { cleanup, render } from '@testing-library/react';
import type { ComponentProps } from 'react';
import { afterEach, beforeAll, expect, it, vi } from 'vitest';
import { ServicesProvider } from '../../../app/ServicesProvider';
import { testServices } from '../../testServices';
import { MarkdownView, loadMarkdown } from './MarkdownView';

// Counts how often a block is drawn, and which sources are parsed (a draw takes an empty
// document and replaces its tree with the parsed one).
const rendered: string[] = [];
const parsed: string[] = [];
vi.mock('react-markdown', async (original) => {
  const real = await original<typeof import('react-markdown')>();
  const Counted = (props: ComponentProps<typeof real.default>) => {
    if (props.children) parsed.push(String(props.children));
    else rendered.push('draw');
    return real.default(props);
  };
  return { ...real, default: Counted };
});

// Loading the renderer chunk can take a while on a busy machine.
beforeAll(() => loadMarkdown(), 60_000);
afterEach(cleanup);

it('re-renders only the growing last block while text streams', () => {
  const answer =
    '# Plan\n\nVoici **trois** étapes :\n\n1. lire\n2. écrire\n\n```ts\nconst a = 1;\nconst b = 2;\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nFin du message.';
  const services = testServices();
  const view = (text: string, streaming: boolean) => (
    <ServicesProvider services={services}>
      <MarkdownView text={text} streaming={streaming} />
    </ServicesProvider>
  );
  const { rerender } = render(view('', true));
  const perFrame: number[] = [];
  // Three characters per display frame, as the store receives them.
  for (let end = 3; end < answer.length + 3; end += 3) {
    rendered.length = 0;
    parsed.length = 0;
    rerender(view(answer.slice(0, end), true));
    perFrame.push(rendered.length);
    // Only the growing block is parsed again; the others are known by their text.
    expect(parsed.length).toBeLessThanOrEqual(1);
  }
  // One block per frame; two in the frames where a new block begins (the old one loses its caret).
  expect(Math.max(...perFrame)).toBeLessThanOrEqual(2);
  expect(perFrame.filter((n) => n === 2).length).toBeLessThanOrEqual(6);
  rendered.length = 0;
  parsed.length = 0;
  rerender(view(answer, false));
  // The end of the stream draws only the last block again, and parses nothing again.
  expect(rendered).toEqual(['draw']);
  expect(parsed).toEqual([]);
});
