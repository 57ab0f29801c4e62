// The window comes back when its page's process goes: killed from outside, or stuck in an
// artifact's endless loop (the page's process is then ended by the host). Each time the page
// is loaded again, the conversations are still there, the notice says what happened and the
// composer sends. Screenshots of the recovered window go to SKERROW_SHOTS when set.
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { textReply, type OpenAIServer, type ScriptedReply } from './peers/openai-server';
import { processTree } from './support/process';
import { startScriptedModel, toolCall, useScriptedModel } from './support/scripted';
import { takeShots } from './support/shots';
import { until } from './support/until';
import { AttachableApp, type AppSession } from './support/webdriver';

/** The page's process of the app: a WebKitWebProcess below the app's own process. */
function webProcesses(appProcess: number): number[] {
  return processTree(appProcess).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('WebKitWebProcess');
    } catch {
      return false;
    }
  });
}

/** An HTML artifact that runs a moment, then never yields its thread again. */
const FREEZING_PAGE = '<!doctype html><h1>Boucle</h1><script>setTimeout(() => { for (;;) {} }, 300);</script>';

describe('a page whose process goes', { timeout: 300_000 }, () => {
  // The driver ends its session when the page crashes or hangs: the test opens another one
  // on the same running app.
  let target: AttachableApp;
  let app: AppSession;
  let server: OpenAIServer;
  let pid = 0;
  const steps: ScriptedReply[] = [];

  /** Runs in the page; null while the page is gone or stuck (then with a new session). */
  const probe = async <T>(body: string): Promise<T | null> => {
    try {
      return await app.run<T>(body);
    } catch (error) {
      if (/invalid session id/.test(String(error))) app = await target.attach();
      return null;
    }
  };
  const toastText = () => probe<string>(`async () => [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.innerText).join('\\n')`);
  const messages = () => probe<string>(`async () => document.querySelector('[data-testid="app-shell"] main')?.innerText ?? ''`);

  /** Sends a message with the keyboard and waits for the scripted answer. */
  async function send(text: string, answer: string): Promise<void> {
    await app.click('[data-testid="composer-input"]');
    await app.typeKeys(text);
    await app.press([], 'Enter');
    await until(`the answer « ${answer} »`, async () => (await messages())?.includes(answer));
  }

  /** The page that comes back: new process, the notice, the stored conversation. */
  async function recovered(notice: RegExp, before: number[]): Promise<void> {
    await until('a new page process', async () => {
      const now = webProcesses(pid);
      return now.length > 0 && now.every((p) => !before.includes(p));
    }, 60_000);
    await until('the notice', async () => notice.test((await toastText()) ?? ''), 60_000);
  }

  beforeAll(async () => {
    server = await startScriptedModel(steps, 'Reprise');
    target = await AttachableApp.start();
    pid = target.child.pid!;
    app = await target.attach();
    await app.run("async () => window.skerrow.settings.getState().set({ onboarded: true, language: 'fr' })");
    await useScriptedModel(app, server.baseUrl);
    await app.findText('[data-testid="composer-input"]');
  }, 120_000);
  afterAll(async () => {
    await app?.close();
    await target?.stop();
    await server?.close();
  });

  it('killed from outside, comes back with its conversations, says so, and sends again', async () => {
    steps.push(textReply('Première réponse, gardée.'));
    await send('Avant la panne', 'Première réponse, gardée.');
    await app.run('async () => globalThis.__skerrowBeforeClose()');
    const before = webProcesses(pid);
    expect(before.length).toBeGreaterThan(0);
    for (const p of before) process.kill(p, 'SIGKILL');

    await recovered(/La page de l’application s’est arrêtée/, before);
    await until('the stored conversation', async () => (await messages())?.includes('Première réponse, gardée.'));
    steps.push(textReply('Réponse après la reprise.'));
    await send('Après la panne', 'Réponse après la reprise.');
    await takeShots(app, 'recovered-crash');
  });

  it('stuck in an artifact’s endless loop, is ended and comes back with the side panel closed', async () => {
    await app.run(`async () => { for (const t of window.skerrow.layout.getState().toasts) window.skerrow.layout.getState().dismissToast(t.id); }`);
    steps.push(toolCall('create_artifact', { id: 'boucle', title: 'Boucle', type: 'html', content: FREEZING_PAGE }));
    steps.push(textReply('Voici la page.'));
    const before = webProcesses(pid);
    await send('Fais une page qui boucle', 'Voici la page.');
    // Opened by the user from its card (the tool's details first), unless it opened by itself;
    // never again once the page has been ended.
    await until('the artifact to open', async () => {
      if (!webProcesses(pid).every((p) => before.includes(p))) return true;
      const state = await probe<string>(`async () => document.querySelector('[data-testid="side-panel"]') ? 'open'
        : document.querySelector('[data-testid="artifact-open"]') ? 'card' : 'closed'`);
      if (state === 'open') return true;
      if (state === 'card') await app.click('[data-testid="artifact-open"]').catch(() => undefined);
      if (state === 'closed') await app.click('[data-testid="tool-head"]').catch(() => undefined);
      return false;
    }, 120_000);

    await recovered(/La fenêtre ne répondait plus/, before);
    expect(await probe<boolean>(`async () => !document.querySelector('[data-testid="side-panel"]')`)).toBe(true);
    // The artifact is kept, with the conversation; it runs again only when opened again.
    await until('the artifact kept', async () =>
      (await probe<string>(`async () => document.querySelector('[data-testid="artifacts-toggle"]')?.getAttribute('aria-label') ?? ''`)) === 'Artefacts · 1',
    );
    steps.push(textReply('Toujours là.'));
    await send('Encore là ?', 'Toujours là.');
    await takeShots(app, 'recovered-artifact');
  });
});
