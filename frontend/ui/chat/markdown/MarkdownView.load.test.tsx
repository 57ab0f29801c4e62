// The renderer arrives after the first paint: until then each block shows its source, never nothing.
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { ServicesProvider } from '../../../app/ServicesProvider';
import { testServices } from '../../testServices';
import { MarkdownView } from './MarkdownView';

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

  expect((await screen.findByText('gras')).tagName).toBe('STRONG');
  expect(blocks().map((b) => b?.trim())).toEqual(['Un gras ici.', 'point']);
  expect(container.querySelector('li')?.textContent).toBe('point');
});
