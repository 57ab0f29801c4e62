// A newcomer's first hour in the settings, in the real window: the offline step offers one way
// back, the header names the dialog like the sidebar, a custom provider's mistaken model is
// removed and its context follows the server, deleting it asks first, the local models tab says
// what it is, the appearance grid draws every shape, updates say they are not configured, the
// shortcuts list only what works and the palette keeps unrelated commands out.
// Screenshots of every screen go to SKERROW_SHOTS when set.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startOpenAIServer, type OpenAIServer } from './peers/openai-server';
import { takeShots } from './support/shots';
import { until } from './support/until';
import { WebDriver, type AppSession } from './support/webdriver';

describe('settings in the first hour', () => {
  let driver: WebDriver;
  let app: AppSession;
  let model: OpenAIServer;
  const dataDir = mkdtempSync(join(tmpdir(), 'skerrow-first-hour-'));

  const state = <T>(body: string, ...args: unknown[]) => app.run<T>(body, ...args);
  const textOf = (selector: string, words: string) =>
    until(`${words} in ${selector}`, async () => {
      const text = await app.run<string | null>('async (s) => document.querySelector(s)?.innerText ?? null', selector);
      return text?.includes(words) ? text : undefined;
    });
  const gone = (selector: string) =>
    until(`${selector} to go`, () => state<boolean>('async (s) => !document.querySelector(s) || undefined', selector));
  const shot = (name: string, prepare?: () => Promise<unknown>) => takeShots(app, name, prepare && (async () => void (await prepare())));
  const openTab = async (tab: string) => {
    await app.click(`[data-testid="settings-tab-${tab}"]`);
    await app.findText(`[data-testid="settings-page-${tab}"]`);
  };

  beforeAll(async () => {
    model = await startOpenAIServer({ models: [{ id: 'qwen-coder', object: 'model', context_length: 131072 }] });
    driver = await WebDriver.start();
    app = await driver.launch({ dataDir });
  });
  afterAll(async () => {
    await app?.close();
    await driver?.stop();
    await model?.close();
  });

  it('the offline step offers one way back, and says what the install downloads before it starts', async () => {
    await app.click('[data-testid="language-fr"]');
    await app.click('[data-testid="onb-ollama"]');
    const step = await textOf('[data-testid="onboarding"]', 'Mode 100 % hors ligne');
    expect(step).not.toContain('Plus tard');
    expect(step.match(/Retour/g)).toHaveLength(1);
    const note = await until('the install note', () =>
      state<string | null>('async () => document.querySelector(\'[data-testid="local-install-note"]\')?.innerText ?? null'),
    );
    expect(note).toMatch(/^Téléchargement d’environ 2 Go depuis ollama\.com, installé dans .+\/ollama\.$/);
    await shot('first-hour-onboarding-offline');
    await app.click('[data-testid="onb-back"]');
    await app.click('[data-testid="onb-explore"]');
    await gone('[data-testid="onboarding"]');
  });

  it('the header button is named like the sidebar entry and opens the settings', async () => {
    const name = (selector: string) => state<string>('async (s) => document.querySelector(s).textContent', selector);
    expect(await name('[data-testid="header-settings"]')).toBe('Paramètres');
    expect(await name('[data-testid="open-settings"]')).toBe('Paramètres');
    await app.click('[data-testid="header-settings"]');
    await app.findText('[data-testid="settings-page-providers"]');
  });

  it('a custom provider comes first; a mistaken model chip goes; sync takes the server’s context; removal asks first', async () => {
    const first = await state<string>(
      `async () => document.querySelector('[data-testid="settings-page-providers"] [data-testid="custom-provider-open"], [data-testid="settings-page-providers"] [data-testid^="provider-head-"]').getAttribute('data-testid')`,
    );
    expect(first).toBe('custom-provider-open');
    await shot('first-hour-providers');
    await app.click('[data-testid="custom-provider-open"]');
    await app.type('[data-testid="custom-name"]', 'Atelier');
    await app.type('[data-testid="custom-url"]', model.baseUrl);
    await app.type('[data-testid="custom-models"]', 'qwen-coder');
    await app.press([], 'Enter');
    await app.typeKeys('qwen-codr');
    await app.click('[data-testid="custom-create"]');
    const id = await until('the custom provider', () => state<string | undefined>('async () => window.skerrow.settings.getState().customProviders[0]?.id'));
    const card = `[data-testid="provider-${id}"]`;
    const chips = () => state<string[]>(`async () => [...document.querySelectorAll('${card} [data-testid="model-chip"]')].map((c) => c.innerText.replace(/\\s+/g, ' ').trim())`);
    await until('two chips', async () => ((await chips()).length === 2 ? true : undefined));
    const show = (selector: string) => state(`async (s) => document.querySelector(s).scrollIntoView({ block: 'center' })`, selector);
    await shot('first-hour-provider-chips', () => show(`${card} [data-testid="model-chip"]`));

    await app.click(`${card} [aria-label="Retirer le modèle qwen-codr"]`);
    await until('the mistaken chip to go', async () => ((await chips()).length === 1 ? true : undefined));
    expect(await chips()).toEqual(['qwen-coder 33k']);

    await app.click(`${card} [data-testid="sync-models"]`);
    await until('the reported context', async () => ((await chips())[0] === 'qwen-coder 131k' ? true : undefined));

    await app.click(`${card} [data-testid="remove-provider"]`);
    await textOf(card, 'Supprimer ce fournisseur et ses clés ?');
    expect(await state<number>('async () => window.skerrow.settings.getState().customProviders.length')).toBe(1);
    await shot('first-hour-provider-remove-confirm', () => show(`${card} [data-testid="remove-provider-confirm"]`));
    await app.click(`${card} [data-testid="remove-provider-confirm"]`);
    await gone(card);
    expect(await state<number>('async () => window.skerrow.settings.getState().customProviders.length')).toBe(0);
  });

  it('the local models tab has its heading and description', async () => {
    await openTab('local');
    await textOf('[data-testid="settings-page-local"]', 'Ollama fait tourner des modèles directement sur votre PC, sans internet.');
    expect(await app.findText('[data-testid="settings-page-local"] h2')).toBe('Modèles locaux');
    await shot('first-hour-local');
  });

  it('the appearance grid draws each shape on its own tile', async () => {
    await openTab('appearance');
    const shapes = await state<string[]>(
      `async () => [...document.querySelectorAll('[data-testid^="shape-"] canvas')].map((c) => c.getAttribute('data-shape'))`,
    );
    expect(new Set(shapes).size).toBe(18);
    // Bodies are baked in idle time: wait until the preview and every tile have drawn.
    await until(
      'every figure drawn',
      () =>
        state<boolean>(`async () => [...document.querySelectorAll('[data-testid="settings-page-appearance"] canvas')].every((c) => {
          const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
          for (let i = 3; i < d.length; i += 4) if (d[i] !== 0) return true;
          return false;
        }) || undefined`),
      120_000,
    );
    await shot('first-hour-appearance');
    await app.click('[data-testid="shape-ghost"]');
    await shot('first-hour-appearance-ghost');
  });

  it('the general tab says plainly that updates are not configured, with nothing to retry', async () => {
    await openTab('general');
    await app.click('[data-testid="update-button"]');
    const label = await textOf('[data-testid="update-button"]', 'Mises à jour non configurées dans cette version');
    expect(label).not.toContain('Réessayer');
    expect(await state<string>('async () => document.querySelector(\'[data-testid="update-button"]\').tagName')).not.toBe('BUTTON');
    await shot('first-hour-general');
  });

  it('the shortcuts tab lists only what the window handles', async () => {
    await openTab('shortcuts');
    const list = await textOf('[data-testid="settings-page-shortcuts"]', 'Palette de commandes');
    expect(list).not.toMatch(/onglet/i);
    expect(list).toContain('Conversation suivante');
    await shot('first-hour-shortcuts');
    await app.press([], 'Escape');
    await gone('[data-testid="settings-dialog"]');
  });

  it('the palette keeps commands unrelated to the search out', async () => {
    await app.press(['Control'], 'k');
    await app.findText('[data-testid="palette"]');
    await app.type('[data-testid="palette-input"]', 'trier');
    const shown = await until('the palette to filter', async () => {
      const labels = await state<string[]>(`async () => [...document.querySelectorAll('[data-testid="palette-item"]')].map((i) => i.innerText)`);
      return labels.some((l) => l.includes('/fix')) ? undefined : labels;
    });
    expect(shown.join('\n')).not.toMatch(/\/(fix|test|compact)\b/);
    await shot('first-hour-palette');
    await app.press([], 'Escape');
  });
});
