import { cleanup, render } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { ServicesProvider } from '../../../app/ServicesProvider';
import { testServices } from '../../testServices';
import { MarkdownView, loadMarkdown } from './MarkdownView';

// The renderer is a chunk of its own; these cases are about what it draws.
// Loading the renderer chunk can take a while on a busy machine.
beforeAll(() => loadMarkdown(), 60_000);
afterEach(cleanup);

function show(text: string) {
  const services = testServices();
  services.settings.getState().set({ language: 'fr' });
  const opened: string[] = [];
  const fetched: string[] = [];
  services.platform.openExternal = async (url) => void opened.push(url);
  services.platform.fetch = async (url) => {
    fetched.push(url);
    throw new Error('no network in tests');
  };
  const { container } = render(
    <ServicesProvider services={services}>
      <MarkdownView text={text} />
    </ServicesProvider>,
  );
  return { container, opened, fetched };
}

/** Nothing that runs script, loads a page, or fetches by itself. */
function expectInert(container: HTMLElement) {
  expect(container.querySelectorAll('script, iframe, object, embed, style, frame, link, meta, form').length).toBe(0);
  for (const el of container.querySelectorAll('*')) {
    for (const attr of el.attributes) expect(attr.name.startsWith('on'), `${el.tagName} ${attr.name}`).toBe(false);
  }
  for (const a of container.querySelectorAll('a')) expect(a.getAttribute('href') ?? '').toMatch(/^(https?:|mailto:)/);
  for (const img of container.querySelectorAll('img')) expect(img.getAttribute('src') ?? '').toMatch(/^(data:image\/|blob:)/);
}

describe('MarkdownView with hostile text', () => {
  it.each([
    ['<img src=x onerror="alert(1)">'],
    ['<script>alert(1)</script>'],
    ['<iframe src="https://evil.example/"></iframe>'],
    ['Bonjour <b onclick="alert(1)">gras</b> <a href="javascript:alert(1)">lien</a>'],
    ['<svg onload="alert(1)"><circle r="4"/></svg>'],
    ['<style>body{display:none}</style>'],
    ['<form action="http://127.0.0.1:9/"><input name=a></form>'],
  ])('shows raw HTML as text: %s', (html) => {
    const { container } = show(html);
    expectInert(container);
    expect(container.textContent).toContain(html.replace(/\n/g, ''));
  });

  it.each([
    ['[a](javascript:alert(1))', 'javascript:alert(1)'],
    ['[a](JaVaScRiPt:alert(1))', 'JaVaScRiPt:alert(1)'],
    ['[a](jav&#x61;script:alert(1))', 'javascript:alert(1)'],
    ['[a](&#106;avascript:alert(1))', 'javascript:alert(1)'],
    ['[a](<\tjavascript:alert(1)>)', '%09javascript:alert(1)'],
    ['[a](<java\tscript:alert(1)>)', 'java%09script:alert(1)'],
    ['[a](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)', 'data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg=='],
    ['[a](DATA:text/html,x)', 'DATA:text/html,x'],
    ['[a](file:///etc/passwd)', 'file:///etc/passwd'],
    ['[a](FiLe://C:/Windows/calc.exe)', 'FiLe://C:/Windows/calc.exe'],
    ['[a](app://localhost/index.html)', 'app://localhost/index.html'],
    ['[a](vbscript:msgbox)', 'vbscript:msgbox'],
    ['[a](/relative/path)', '/relative/path'],
    ['[a](#section)', '#section'],
    ['<javascript:alert(1)>', 'javascript:alert(1)'],
    ['[a][r]\n\n[r]: javascript:alert(1)', 'javascript:alert(1)'],
  ])('leaves the link inert: %s', async (md, address) => {
    const { container, opened } = show(md);
    expectInert(container);
    expect(container.querySelector('a')).toBeNull();
    const inert = container.querySelector<HTMLElement>('[data-testid="md-link-inert"]')!;
    expect(inert.title).toBe(address);
    await userEvent.click(inert);
    expect(opened).toEqual([]);
  });

  it.each([
    ['[site](https://example.org/a?b=1)', 'https://example.org/a?b=1'],
    ['[site](HTTP://Example.org)', 'http://example.org/'],
    ['https://example.org/x', 'https://example.org/x'],
    ['www.example.org', 'http://www.example.org/'],
    ['<https://example.org/y>', 'https://example.org/y'],
    ['écrire à ana@example.org', 'mailto:ana@example.org'],
  ])('opens web and mail links through the system: %s', async (md, url) => {
    const { container, opened } = show(md);
    expectInert(container);
    const link = container.querySelector('a')!;
    expect(link.title.length).toBeGreaterThan(0);
    await userEvent.click(link);
    expect(opened).toEqual([url]);
  });

  it('shows HTML inside a code fence as code', () => {
    const { container } = show('```html\n<script>alert(1)</script>\n<img src=x onerror=alert(2)>\n```');
    expectInert(container);
    const block = container.querySelector('[data-testid="code-block"] pre')!;
    expect(block.textContent).toBe('<script>alert(1)</script>\n<img src=x onerror=alert(2)>');
  });

  it.each([
    ['![pixel](https://tracker.example/p.gif?u=1)', 'tracker.example', true],
    ['![x](http://127.0.0.1:8080/x.png)', '127.0.0.1:8080', true],
    ['<img src="https://tracker.example/raw.gif">', null, false],
    ['![x](file:///etc/a.png)', null, true],
    ['![x](app://localhost/icon.png)', null, true],
    ['![x](/icon.png)', null, true],
  ])('never fetches an image by itself: %s', (md, host, placeholder) => {
    const { container, fetched } = show(md);
    expectInert(container);
    expect(container.querySelector('img')).toBeNull();
    expect(fetched).toEqual([]);
    const box = container.querySelector<HTMLButtonElement>('[data-testid="md-image-placeholder"]');
    expect(box !== null).toBe(placeholder);
    if (host) expect(box!.textContent).toContain(`Charger l’image de ${host}`);
    if (placeholder && !host) expect(box!.disabled).toBe(true);
  });

  it('loads a web image only when its placeholder is clicked', async () => {
    const { container, fetched } = show('![pixel](https://tracker.example/p.gif)');
    await userEvent.click(container.querySelector('[data-testid="md-image-placeholder"]')!);
    expect(fetched).toEqual(['https://tracker.example/p.gif']);
  });

  it('draws an embedded image at once', () => {
    const { container } = show('![point](data:image/png;base64,iVBORw0KGgo=)');
    expect(container.querySelector('img')!.getAttribute('src')).toBe('data:image/png;base64,iVBORw0KGgo=');
  });
});

describe('MarkdownView rendering', () => {
  it('draws tables in a scrolling box, task squares and code blocks with their language', () => {
    const { container } = show('| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] fait\n- [ ] à faire\n\n```ts\nconst a = 1;\n\n```');
    expect(container.querySelector('.md-table-scroll > table')).not.toBeNull();
    expect([...container.querySelectorAll('.md-task')].map((e) => e.classList.contains('checked'))).toEqual([true, false]);
    expect(container.querySelector('input')).toBeNull();
    expect(container.querySelector('.code-card-lang')!.textContent).toBe('ts');
    expect(container.querySelector('[data-testid="code-block"] pre')!.textContent).toBe('const a = 1;\n');
  });

  it('shows the caret only while streaming', () => {
    const services = testServices();
    const view = (streaming: boolean) => (
      <ServicesProvider services={services}>
        <MarkdownView text="Bonjour" streaming={streaming} />
      </ServicesProvider>
    );
    const { container, rerender } = render(view(true));
    expect(container.querySelector('.md-streaming')).not.toBeNull();
    rerender(view(false));
    expect(container.querySelector('.md-streaming')).toBeNull();
  });
});
