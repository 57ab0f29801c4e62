// The composer in the real window: typing and sending with the keyboard, files dropped on the
// window (a synthetic drop event carrying File objects made in the page), their chips and the
// text the model receives, and one draft per Thread. Screenshots go to SKERROW_SHOTS when set.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import * as fx from '../frontend/ui/composer/attachments/testFixtures';
import { textReply, type OpenAIServer, type ScriptedReply } from './peers/openai-server';
import { startScriptedModel, useScriptedModel } from './support/scripted';
import { WebDriver, type AppSession } from './support/webdriver';
import { until } from './support/until';
import { takeShots } from './support/shots';



const b64 = (bytes: Uint8Array) => Buffer.from(bytes).toString('base64');

/** Drops files made in the page from base64 bytes on the window, as the system would. */
const DROP = `async (files) => {
  const list = files.map((f) => new File([Uint8Array.from(atob(f.data), (c) => c.charCodeAt(0))], f.name, { type: f.type }));
  const dt = new DataTransfer();
  for (const file of list) dt.items.add(file);
  const target = document.querySelector('[data-testid="composer-box"]');
  target.dispatchEvent(new DragEvent('dragenter', { bubbles: true, cancelable: true, dataTransfer: dt }));
  target.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: dt }));
  await new Promise((r) => setTimeout(r, 100));
  const overlay = Boolean(document.querySelector('[data-testid="drop-overlay"]'));
  target.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
  return overlay;
}`;

describe('composer', { timeout: 300_000 }, () => {
  let driver: WebDriver;
  let app: AppSession;
  let server: OpenAIServer;
  const steps: ScriptedReply[] = [];

  const page = <T>(body: string, ...args: unknown[]) => app.run<T>(body, ...args);
  const value = () => page<string>('async () => document.querySelector(\'[data-testid="composer-input"]\').value');
  const count = (testId: string) => page<number>(`async () => document.querySelectorAll('[data-testid="${testId}"]').length`);
  const shot = (name: string, prepare?: () => Promise<void>) => takeShots(app, name, prepare);

  beforeAll(async () => {
    server = await startScriptedModel(steps, 'Pièces jointes');
    driver = await WebDriver.start();
    app = await driver.launch({ dataDir: mkdtempSync(join(tmpdir(), 'skerrow-composer-')) });
    await page("async () => window.skerrow.settings.getState().set({ onboarded: true, language: 'fr' })");
    await app.findText('[data-testid="composer-input"]');
  });
  afterAll(async () => {
    await app?.close();
    await driver?.stop();
    await server?.close();
  });

  it('shows the command menu, the options and the permission modes', async () => {
    await shot('empty');
    await app.click('[data-testid="composer-input"]');
    await app.typeKeys('/');
    await until('the command list', async () => (await count('composer-suggestion')) > 5);
    await shot('commands');
    await app.press([], 'Escape');
    expect(await value()).toBe('');
    await app.click('[data-testid="composer-options"]');
    await until('the options menu', async () => (await count('option-thinking')) === 1);
    await app.press([], 'Escape');
    await app.click('[data-testid="composer-mode"]');
    await until('the mode menu', async () => (await count('mode-plan')) === 1);
    await app.press([], 'Escape');
  });

  it('types with Shift+Enter for a new line', async () => {
    await app.click('[data-testid="composer-input"]');
    await app.typeKeys('Bonjour');
    await app.press(['Shift'], 'Enter');
    await app.typeKeys('voici deux fichiers');
    expect(await value()).toBe('Bonjour\nvoici deux fichiers');
    await page(`async (text) => {
      const el = document.querySelector('[data-testid="composer-input"]');
      const before = el.value;
      const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
      set.call(el, before + text);
      el.dispatchEvent(new Event('input', { bubbles: true }));
      window.__draftBefore = before;
      el.scrollTop = el.scrollHeight;
      el.blur();
    }`, '\n' + 'Une longue demande qui prend plusieurs lignes pour voir la zone grandir puis défiler. '.repeat(20));
    await shot('long-text');
    await page(`async () => {
      const el = document.querySelector('[data-testid="composer-input"]');
      const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
      set.call(el, window.__draftBefore);
      el.dispatchEvent(new Event('input', { bubbles: true }));
    }`);
    expect(await value()).toBe('Bonjour\nvoici deux fichiers');
  });

  it('reads a dropped PDF and spreadsheet into chips, and a broken file into an error chip', async () => {
    const files = [
      { name: 'rapport.pdf', type: 'application/pdf', data: b64(fx.pdf(['Bonjour depuis le PDF', 'Seconde page du rapport'])) },
      { name: 'ventes.xlsx', type: '', data: b64(await fx.xlsx({ Ventes: [['Produit', 'Total'], ['Pommes', 42]] })) },
      { name: 'faux.docx', type: '', data: b64(fx.text('<html>pas un document</html>')) },
    ];
    expect(await page<boolean>(DROP, files)).toBe(true);
    // Page pictures of this short PDF come with its text: four chips in all. Reading may be slow on a busy machine.
    await until('the chips and one error', async () => (await count('attachment-chip')) === 4 && (await count('attachment-error')) === 1, 90_000);
    const chips = await page<string[]>('async () => [...document.querySelectorAll(\'[data-testid="attachment-chip"], [data-testid="attachment-error"]\')].map((e) => e.innerText)');
    expect(chips[0]).toContain('rapport.pdf (2 pages)');
    expect(chips[3]).toContain('ventes.xlsx (1 feuille)');
    expect(chips[4]).toContain('faux.docx : document Word illisible.');
    const toasts = await page<string>('async () => document.body.innerText');
    expect(toasts).toContain('Ignoré : faux.docx : document Word illisible.');
    // The rest of the draft is untouched.
    expect(await value()).toBe('Bonjour\nvoici deux fichiers');
    await shot('attachments');
  });

  it('sends with Enter, and the model receives the text of both files', async () => {
    // The model is configured only now, after the screenshots of the states above.
    await useScriptedModel(app, server.baseUrl);
    steps.push(textReply('Bien reçu.'));
    const before = server.requests.length;
    await app.click('[data-testid="composer-input"]');
    await app.press([], 'Enter');
    const body = await until('the chat request', async () =>
      server.requests.slice(before).map((r) => JSON.stringify(r.body)).find((b) => b.includes('Bonjour depuis le PDF')),
    );
    expect(body).toContain('Bonjour\\nvoici deux fichiers');
    expect(body).toContain('--- Page 2 ---\\nSeconde page du rapport');
    expect(body).toContain('--- Feuille « Ventes » (2 lignes) ---\\nProduit\\tTotal\\nPommes\\t42');
    expect(body).not.toContain('pas un document');
    await until('the draft to empty', async () => (await value()) === '' && (await count('attachment-chip')) === 0 && (await count('attachment-error')) === 0);
  });

  it('keeps each Thread’s draft when switching', async () => {
    const first = await page<string>('async () => window.skerrow.chat.getState().activeThreadId');
    await app.click('[data-testid="composer-input"]');
    await app.typeKeys('brouillon un');
    await page(DROP, [{ name: 'notes.md', type: 'text/markdown', data: b64(fx.text('# Notes')) }]);
    await until('the notes chip', async () => (await count('attachment-chip')) === 1);
    await app.click('[data-testid="new-conversation"]');
    const second = await until('a second Thread', async () => {
      const id = await page<string>('async () => window.skerrow.chat.getState().activeThreadId');
      return id !== first ? id : undefined;
    });
    await until('an empty draft', async () => (await value()) === '');
    await app.click('[data-testid="composer-input"]');
    await app.typeKeys('brouillon deux ');
    await app.click(`[data-thread-id="${first}"]`);
    await until('the first draft', async () => (await value()) === 'brouillon un' && (await count('attachment-chip')) === 1);
    await app.click(`[data-thread-id="${second}"]`);
    await until('the second draft', async () => (await value()) === 'brouillon deux ' && (await count('attachment-chip')) === 0);
  });

});
