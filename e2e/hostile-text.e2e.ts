// Text a model writes that is built to defeat the chat view, in the real window: an answer of
// thousands of nested list markers shows as text, and the window stays usable, then and after
// a restart that restores the conversation.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { textReply, type OpenAIServer, type ScriptedReply } from './peers/openai-server';
import { startScriptedModel, useScriptedModel } from './support/scripted';
import { WebDriver, type AppSession } from './support/webdriver';
import { until } from './support/until';

const HOSTILE = '- '.repeat(6000) + 'fin';

describe('hostile model text', { timeout: 300_000 }, () => {
  let driver: WebDriver;
  let app: AppSession;
  let server: OpenAIServer;
  const steps: ScriptedReply[] = [];
  const dataDir = mkdtempSync(join(tmpdir(), 'skerrow-hostile-'));

  const q = (testId: string) => `[data-testid="${testId}"]`;
  const count = (selector: string) => app.run<number>('async (s) => document.querySelectorAll(s).length', selector);
  const textOf = (selector: string) => app.run<string>('async (s) => [...document.querySelectorAll(s)].map((e) => e.textContent).join("\\n")', selector);
  const idle = () => app.run<boolean>('async () => Object.keys(window.skerrow.runs.getState().running).length === 0');

  /** Types a message in the composer and sends it with Enter, as a person does. */
  async function sendByKeyboard(text: string, answer: string) {
    await app.click(q('composer-input'));
    await app.typeKeys(text);
    await app.press([], 'Enter');
    await until(`the answer « ${answer} »`, async () => (await textOf(q('assistant-message'))).includes(answer) && (await idle()));
  }

  beforeAll(async () => {
    server = await startScriptedModel(steps, 'Texte hostile');
    driver = await WebDriver.start();
    app = await driver.launch({ dataDir });
    await useScriptedModel(app, server.baseUrl);
    await app.run(`async () => {
      const { settings, chat } = window.skerrow;
      settings.getState().set({ onboarded: true, language: 'fr' });
      const c = chat.getState();
      c.setActiveThread(c.createThread({ projectId: null }));
    }`);
    await until('the composer', () => count(q('composer-input')));
  });

  afterAll(async () => {
    await app?.close();
    await driver?.stop();
    await server?.close();
  });

  it('shows 6,000 nested list markers as text, and the composer still types and sends, before and after a restart', async () => {
    steps.push(textReply(HOSTILE, { size: 500 }));
    await sendByKeyboard('Bonjour', 'fin');
    expect(await textOf(q('md-as-text'))).toBe(HOSTILE);
    expect(await count('#root *')).toBeGreaterThan(0);

    steps.push(textReply('Deuxième réponse.'));
    await sendByKeyboard('Encore', 'Deuxième réponse.');
    expect(await textOf(q('user-message'))).toContain('Encore');

    await app.run('async () => window.skerrow.chat.getState().flush()');
    await app.close();

    app = await driver.launch({ dataDir });
    await until('the restored conversation', async () => (await textOf(q('md-as-text'))) === HOSTILE);
    expect(await textOf(q('assistant-message'))).toContain('Deuxième réponse.');
    steps.push(textReply('Troisième réponse.'));
    await sendByKeyboard('Et après le redémarrage ?', 'Troisième réponse.');
  });
});
