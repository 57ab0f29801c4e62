import { describe, expect, it } from 'vitest';
import { pageText, resultsFromMarkdown } from './webReader';

describe('web reading from the browser', () => {
  it('takes the search results out of the results page, real URLs first-come, engine links skipped', () => {
    const md = [
      '[DuckDuckGo](https://duckduckgo.com/about)',
      '[Vitest guide](https://duckduckgo.com/l/?uddg=https%3A%2F%2Fvitest.dev%2Fguide%2F&rut=x) Next generation [x](https://a.b) testing framework.',
      '[Vitest guide again](https://vitest.dev/guide/)',
      '[ab](https://short.example/)',
      '[Vite](https://vite.dev/) Build tool.',
    ].join('\n');
    expect(resultsFromMarkdown(md, 5)).toEqual([
      { title: 'Vitest guide', url: 'https://vitest.dev/guide/', snippet: 'Next generation testing framework. Build tool.' },
      { title: 'Vite', url: 'https://vite.dev/', snippet: 'Build tool.' },
    ]);
    expect(resultsFromMarkdown(md, 1)).toHaveLength(1);
  });

  it('keeps the visible text of a page without scripts or styles', () => {
    const page = pageText('<html><head><title>T</title><style>p{}</style></head><body><p>Un</p><script>bad()</script>\n\n\n\n<p>Deux</p></body></html>', 'https://x.org');
    expect(page.title).toBe('T');
    expect(page.text).not.toContain('bad()');
    expect(page.text).not.toMatch(/\n{3}/);
    expect(page.text).toContain('Deux');
  });
});
