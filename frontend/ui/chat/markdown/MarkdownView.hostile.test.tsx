// Text a model writes can be built to defeat the parser or the renderer: the view shows such a
// block as its source, keeps drawing the others, and never throws out of the message.
import { cleanup, render } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { ServicesProvider } from '../../../app/ServicesProvider';
import { testServices } from '../../testServices';
import { MarkdownView, loadMarkdown } from './MarkdownView';

// A code block whose drawing fails, as a renderer bug would.
vi.mock('../displays/CodeBlock', () => ({
  CodeBlock: ({ code }: { code: string }) => {
    if (code === 'boom') throw new RangeError('Maximum call stack size exceeded');
    return <pre>{code}</pre>;
  },
}));

// Loading the renderer chunk can take a while on a busy machine.
beforeAll(() => loadMarkdown(), 60_000);
afterEach(cleanup);

function show(text: string) {
  return render(
    <ServicesProvider services={testServices()}>
      <MarkdownView text={text} />
    </ServicesProvider>,
  ).container;
}

describe('MarkdownView with hostile structure', () => {
  it.each([
    ['6,000 nested bullets', '- '.repeat(6000) + 'fin'],
    ['5,000 nested quotes', '>'.repeat(5000) + 'fin'],
    ['emphasis nested 200 deep', '*'.repeat(400) + 'fin' + '*'.repeat(400)],
  ])('shows %s as its source text', (_name, text) => {
    const container = show(`Avant.\n\n${text}\n\nAprès **gras**.`);
    const asText = container.querySelectorAll('[data-testid="md-as-text"]');
    expect(asText).toHaveLength(1);
    expect(asText[0]!.textContent).toBe(text);
    expect(container.querySelector('strong')?.textContent).toBe('gras');
    expect(container.querySelectorAll('li, blockquote')).toHaveLength(0);
  });

  it('shows a block whose drawing fails as its source, and draws the blocks around it', () => {
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const container = show('Un *mot*.\n\n```\nboom\n```\n\n- point');
    quiet.mockRestore();
    const blocks = [...container.querySelectorAll('.md-block')];
    expect(blocks[0]!.querySelector('em')?.textContent).toBe('mot');
    expect(blocks[1]!.textContent).toBe('```\nboom\n```');
    expect(blocks[2]!.querySelector('li')?.textContent).toBe('point');
  });
});
