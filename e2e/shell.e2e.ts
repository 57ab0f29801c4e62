// The application frame in the real window: onboarding, sidebar, palette, toasts, window
// buttons, and what a restart keeps. Screenshots of each state go to SKERROW_SHOTS when set.
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { WebDriver, type AppSession } from './support/webdriver';
import { until } from './support/until';
import { takeShots } from './support/shots';



describe('application frame', () => {
  let driver: WebDriver;
  let app: AppSession;
  const dataDir = mkdtempSync(join(tmpdir(), 'skerrow-shell-'));

  const state = <T>(body: string) => app.run<T>(body);
  /** The element's text once it holds the given words (it may be fading in). */
  const textOf = (selector: string, words: string) =>
    until(`${words} in ${selector}`, async () => {
      const text = await app.run<string | null>('async (s) => document.querySelector(s)?.innerText ?? null', selector);
      return text?.includes(words) ? text : undefined;
    });
  const shot = (name: string) => takeShots(app, name);

  beforeAll(async () => {
    driver = await WebDriver.start();
    app = await driver.launch({ dataDir });
  });
  afterAll(async () => {
    await app?.close();
    await driver?.stop();
  });

  it('first start shows the language step, and choosing German switches the interface', async () => {
    await textOf('[data-testid="onboarding"]', 'Choose your language');
    await shot('onboarding-language');
    await app.click('[data-testid="language-de"]');
    await textOf('[data-testid="onboarding"]', 'Willkommen bei Skerrow');
    await shot('onboarding-welcome-de');
    await app.click('[data-testid="onb-provider"]');
    await textOf('[data-testid="onboarding"]', 'Anbieter');
    await shot('onboarding-provider-de');
    await app.click('[data-testid="onb-skip"]');
    await until('the onboarding to close', () => state<boolean>('async () => !document.querySelector(\'[data-testid="onboarding"]\')'));
    expect(await state('async () => { const s = window.skerrow.settings.getState(); return [s.onboarded, s.language]; }')).toEqual([true, 'de']);
    await until('the German sidebar', () => state<boolean>('async () => document.querySelector(\'[data-testid="new-conversation"]\').textContent.includes("Neue Unterhaltung")'));
    await state("async () => window.skerrow.settings.getState().set({ language: 'fr' })");
    await shot('empty');
  });

  it('has the window buttons and a header that is the drag region', async () => {
    const buttons = await state<string[]>(
      'async () => [...document.querySelectorAll(\'[data-testid="window-buttons"] button\')].map((b) => b.getAttribute("aria-label"))',
    );
    expect(buttons).toEqual(['Réduire', 'Agrandir', 'Fermer']);
    expect(await state('async () => document.querySelector(\'[data-testid="titlebar"]\').classList.contains("drag-region")')).toBe(true);
    // The drag area moves the window; a control inside the header keeps its click.
    const drags = await state<string[]>(`async () => {
      const win = window.skerrow.platform.window;
      const seen = [];
      const original = win.startDragging;
      win.startDragging = async () => void seen.push('drag');
      const press = (el) => el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1 }));
      press(document.querySelector('.header-drag'));
      press(document.querySelector('[data-testid="titlebar"] button'));
      win.startDragging = original;
      return seen;
    }`);
    expect(drags).toEqual(['drag']);
  });

  it('creates, renames, finds and deletes a conversation; the newest of its project takes its place', async () => {
    const ids = async () => state<string[]>('async () => Object.keys(window.skerrow.chat.getState().summaries)');
    const active = () => state<string>('async () => window.skerrow.chat.getState().activeThreadId');
    // An older conversation that has a message, so that a new one is really made.
    await state("async () => { const c = window.skerrow.chat.getState(); c.appendUser(c.activeThreadId, { text: 'bonjour', attachments: [] }); }");
    const first = await active();
    await app.click('[data-testid="new-conversation"]');
    const second = await until('a new conversation', async () => ((await active()) !== first ? active() : undefined));
    expect(await ids()).toHaveLength(2);

    await app.click(`[data-thread-id="${second}"]`);
    await app.press([], 'F2');
    await app.findText('[data-testid="inline-rename"]');
    await app.typeKeys('Plan de migration');
    await app.press([], 'Enter');
    await until('the new title', () =>
      state<boolean>(`async () => window.skerrow.chat.getState().summaries['${second}'].title === 'Plan de migration'`),
    );

    await app.press(['Control'], 'k');
    await app.type('[data-testid="palette-input"]', 'migration');
    await textOf('[data-testid="palette"]', 'Plan de migration');
    await shot('palette-search');
    await app.press([], 'Escape');
    await until('the palette to close', () => state<boolean>('async () => !window.skerrow.layout.getState().paletteOpen'));

    await app.click(`[data-thread-id="${second}"]`);
    await app.press([], 'Delete');
    await app.findText('[data-testid="confirm-delete"]');
    await shot('confirm-delete');
    await app.click('[data-testid="confirm-delete-button"]');
    await until('the deletion', async () => !(await ids()).includes(second));
    expect(await active()).toBe(first);
  });

  it('opens the palette with Ctrl+K and runs an action from it', async () => {
    await app.press(['Control'], 'k');
    await app.findText('[data-testid="palette"]');
    await shot('palette-open');
    await app.type('[data-testid="palette-input"]', 'barre latérale');
    await app.press([], 'Enter');
    await until('the sidebar to close', () => state<boolean>('async () => !window.skerrow.layout.getState().sidebarOpen'));
    expect(await state('async () => window.skerrow.layout.getState().paletteOpen')).toBe(false);
    await shot('sidebar-hidden');
    await app.press(['Control'], 'b');
    await until('the sidebar to open', () => state<boolean>('async () => window.skerrow.layout.getState().sidebarOpen'));
  });

  it('shows a toast that leaves by itself', async () => {
    await state("async () => { window.skerrow.layout.getState().toast('Dossier ouvert : démonstration', 'ok'); window.skerrow.layout.getState().toast('Compaction impossible : le fournisseur a refusé la requête parce que la clé est invalide', 'error'); }");
    await textOf('[data-testid="toasts"]', 'Dossier ouvert : démonstration');
    await shot('toasts');
    await until('the toasts to leave', () => state<boolean>('async () => document.querySelectorAll(\'[data-testid="toast"]\').length === 0'), 20_000);
  });

  it('lists many conversations with long names and projects', async () => {
    await state(`async () => {
      const c = window.skerrow.chat.getState();
      const p = c.createProject('un-projet-au-nom-vraiment-très-long-pour-voir-la-coupure', '/tmp/un-projet-au-nom-vraiment-très-long');
      c.createProject('site', '/tmp/site');
      for (let i = 0; i < 400; i++) {
        const id = c.createThread({ projectId: i % 10 === 0 ? p : null });
        c.renameThread(id, i % 7 === 0 ? 'Une conversation dont le titre est beaucoup trop long pour tenir sur une seule ligne ' + i : 'Conversation ' + i);
        if (i % 13 === 0) c.toggleStar(id);
      }
    }`);
    const rows = await state<number>('async () => document.querySelectorAll(\'[data-testid="thread-row"]\').length');
    // Virtualised: only what is on screen is drawn.
    expect(rows).toBeGreaterThan(5);
    expect(rows).toBeLessThan(80);
    await shot('full');
    await state("async () => window.skerrow.layout.getState().openRight({ kind: 'file', path: 'README.md' })");
    await shot('side-panel');
    await state('async () => window.skerrow.layout.getState().openRight(null)');
  });

  it('shows a project’s files; a file opens in the side panel and can be mentioned', async () => {
    const root = mkdtempSync(join(tmpdir(), 'skerrow-files-'));
    mkdirSync(join(root, 'src'));
    writeFileSync(join(root, 'README.md'), '# Bienvenue\n\nUn petit projet.\n');
    writeFileSync(join(root, 'src', 'main.ts'), 'export const answer = 42;\n');
    const threadId = await state<string>(`async () => {
      const c = window.skerrow.chat.getState();
      const p = c.createProject('fichiers', ${JSON.stringify(root)});
      c.setActiveProject(p);
      return c.createThread({ projectId: p });
    }`);
    await app.click('[data-testid="file-tree-toggle"]');
    await textOf('[data-testid="file-tree"]', 'README.md');
    await app.click('[data-testid="file-tree-folder"]');
    await textOf('[data-testid="file-tree"]', 'main.ts');
    await shot('file-tree');
    await app.run("async () => [...document.querySelectorAll('[data-testid=\"file-tree-file\"]')].find((e) => e.textContent === 'main.ts').click()");
    await textOf('[data-testid="side-panel"]', 'answer = 42');
    await shot('file-view');
    await app.type('[data-testid="composer-input"]', 'voir');
    await app.click('[data-testid="file-mention"]');
    await until('the mention in the draft', async () =>
      (await state<string>('async () => document.querySelector(\'[data-testid="composer-input"]\').value')) === 'voir @src/main.ts ' || undefined,
    );
    expect(await state<string>('async () => window.skerrow.chat.getState().activeThreadId')).toBe(threadId);
    await state('async () => window.skerrow.layout.getState().openRight(null)');
  });

  it('keeps the sidebar state and the conversations across a restart', async () => {
    await app.press(['Control'], 'b');
    await state('async () => { window.skerrow.layout.getState().setRightWidth(611.4); await window.skerrow.chat.getState().flush(); }');
    const before = await state<number>('async () => Object.keys(window.skerrow.chat.getState().summaries).length');
    await app.close();
    app = await driver.launch({ dataDir });
    await app.findText('[data-testid="app-shell"]');
    expect(await state('async () => { const l = window.skerrow.layout.getState(); return [l.sidebarOpen, l.rightWidth, l.view]; }')).toEqual([false, 611, 'chat']);
    expect(await state('async () => !!document.querySelector(\'[data-testid="show-sidebar"]\')')).toBe(true);
    expect(await state<number>('async () => Object.keys(window.skerrow.chat.getState().summaries).length')).toBe(before);
    expect(await state('async () => !!document.querySelector(\'[data-testid="onboarding"]\')')).toBe(false);
  });
});
