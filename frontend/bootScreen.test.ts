// The entry document paints the waiting screen by itself: the canvas colour and a still mascot,
// before any script has run.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const html = readFileSync(join(import.meta.dirname, 'index.html'), 'utf8');

describe('the entry document', () => {
  it('holds a waiting screen drawn by its own style and picture, inside the root the app replaces', () => {
    const doc = new DOMParser().parseFromString(html, 'text/html');
    const style = [...doc.querySelectorAll('head style')].map((s) => s.textContent).join('\n');
    expect(style).toMatch(/html,\s*body\s*\{[^}]*background:\s*#0b0b0c/);
    const boot = doc.querySelector('#root > .boot');
    expect(style).toMatch(/\.boot\s*\{[^}]*place-items:\s*center/);
    const picture = boot?.querySelector('img');
    expect(picture?.getAttribute('src')).toMatch(/^data:image\/svg\+xml,/);
    expect([picture?.getAttribute('width'), picture?.getAttribute('height'), picture?.getAttribute('alt')]).toEqual(['72', '72', 'Skerrow']);
    // Nothing in it waits for a script or the network.
    expect(doc.querySelectorAll('#root script, #root link, head link[rel="stylesheet"]')).toHaveLength(0);
  });
});
