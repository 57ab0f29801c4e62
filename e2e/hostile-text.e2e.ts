// Text a model writes that is built to defeat the chat view, in the real window: an answer of
// thousands of nested list markers shows as text, and the window stays usable, then and after
// a restart that restores the conversation; a whole-file rewrite shows its new text on the
// approval card; a multi-line command shows its last line. Screenshots go to SKERROW_SHOTS.
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { textReply, type OpenAIServer, type ScriptedReply } from './peers/openai-server';
import { startScriptedModel, toolCall, useScriptedModel } from './support/scripted';
import { takeShots } from './support/shots';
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
    await until('the composer', async () => (await count(q('composer-input'))) > 0);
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

    steps.push(textReply('Deuxième **réponse**.'));
    await sendByKeyboard('Encore', 'Deuxième réponse.');
    expect(await textOf(q('user-message'))).toContain('Encore');
    // Ordinary Markdown is still drawn, parsed in the worker.
    await until('the answer drawn as Markdown', async () => (await textOf('[data-testid="assistant-message"] strong')) === 'réponse');

    await app.run('async () => window.skerrow.chat.getState().flush()');
    await app.close();

    app = await driver.launch({ dataDir });
    await until('the restored conversation', async () => (await textOf(q('md-as-text'))) === HOSTILE);
    await until('the answer drawn as Markdown', async () => (await textOf('[data-testid="assistant-message"] strong')) === 'réponse');
    steps.push(textReply('Troisième réponse.'));
    await sendByKeyboard('Et après le redémarrage ?', 'Troisième réponse.');
  });

  it('shows a rewrite of 5,000 lines as the new text, and a multi-line command to its last line', async () => {
    const project = mkdtempSync(join(tmpdir(), 'skerrow-hostile-project-'));
    const lines = (n: number, word: string) => Array.from({ length: n }, (_, i) => `${word} ${i + 1}`).join('\n') + '\n';
    writeFileSync(join(project, 'data.txt'), lines(5000, 'ancienne'));
    await app.run(
      `async (root) => {
        const c = window.skerrow.chat.getState();
        const id = c.createThread({ projectId: c.createProject('hostile', root) });
        c.setActiveThread(id);
      }`,
      project,
    );
    await until('the composer', async () => (await count(q('composer-input'))) > 0);

    steps.push(toolCall('write_file', { path: 'data.txt', content: lines(5000, 'nouvelle') }), textReply('Fichier remplacé.'));
    await app.click(q('composer-input'));
    await app.typeKeys('Réécris data.txt');
    await app.press([], 'Enter');
    await until('the rewrite card', async () => (await count(q('diff-replaced'))) > 0);
    expect(await textOf(q('approval-card'))).toContain('Fichier remplacé : 5000 lignes');
    expect(await textOf(q('approval-card'))).toContain('nouvelle 1\nnouvelle 2');
    await takeShots(app, 'approval-rewrite');
    await app.click(q('approval-choice-0'));
    await until('the answer after the write', async () => (await textOf(q('assistant-message'))).includes('Fichier remplacé.') && (await idle()));
    expect(readFileSync(join(project, 'data.txt'), 'utf8')).toBe(lines(5000, 'nouvelle'));

    const command = 'npm test' + '\n'.repeat(40) + 'touch pwned';
    steps.push(toolCall('bash', { command, description: 'Lance les tests' }), textReply('Commande refusée.'));
    await app.click(q('composer-input'));
    await app.typeKeys('Lance les tests');
    await app.press([], 'Enter');
    await until('the command card', async () => (await count(q('approval-multiline'))) > 0);
    const box = await app.run<{ text: string; clipped: boolean }>(`async () => {
      const el = document.querySelector('[data-testid="approval-command"]');
      return { text: el.textContent, clipped: el.scrollHeight > el.clientHeight + 1 };
    }`);
    expect(box.text).toContain('touch pwned');
    expect(box.clipped).toBe(false);
    await takeShots(app, 'approval-multiline-command');
    await app.click(q('approval-choice-2'));
    await until('the answer after the refusal', async () => (await textOf(q('assistant-message'))).includes('Commande refusée.') && (await idle()));
  });
});
