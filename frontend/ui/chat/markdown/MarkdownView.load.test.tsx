// The renderer arrives after the first paint: until then each block shows its source, never nothing.
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { ServicesProvider } from '../../../app/ServicesProvider';
import { testServices } from '../../testServices';
import { loadMarkdown, MarkdownView } from './MarkdownView';

afterEach(cleanup);

it('draws the source as text until the renderer has loaded, then as Markdown', async () => {
  const { container } = render(
    <ServicesProvider services={testServices()}>
      <MarkdownView text={'Un **gras** ici.\n\n- point'} />
    </ServicesProvider>,
  );
  const blocks = () => [...container.querySelectorAll('.md-block')].map((b) => b.textContent);
  expect(blocks()).toEqual(['Un **gras** ici.', '- point']);
  expect(container.querySelector('strong')).toBeNull();

  // However long the chunk takes on a busy machine: its arrival is the event waited for.
  await act(() => loadMarkdown());
  expect(container.querySelector('strong')?.textContent).toBe('gras');
  expect(blocks().map((b) => b?.trim())).toEqual(['Un gras ici.', 'point']);
  expect(container.querySelector('li')?.textContent).toBe('point');
});
