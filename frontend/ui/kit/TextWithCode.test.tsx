import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { TextWithCode } from './TextWithCode';

afterEach(cleanup);

describe('TextWithCode', () => {
  it.each([
    ['100 % local, aucune limite. Lancez `ollama serve`.', '100 % local, aucune limite. Lancez <code>ollama serve</code>.'],
    ['`a` et `b`', '<code>a</code> et <code>b</code>'],
    ['sans code', 'sans code'],
    ['un ` seul', 'un ` seul'],
  ])('%s', (text, html) => {
    const { container } = render(<TextWithCode text={text} />);
    expect(container.innerHTML).toBe(html);
  });
});
