// A newcomer's first hour in the real window, with the scripted model: what the agent makes is
// seen (an artifact in the side panel and the header's toggle, the file tree after a write, the
// toasts of a memory note, an opened project and an export), an approval card takes the keys,
// an image the model cannot see is flagged, "--" is drawn as two hyphens, and at 980 × 640
// nothing is cut or overflowing. Screenshots of each state go to SKERROW_SHOTS when set.
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { textReply, type OpenAIServer, type ScriptedReply } from './peers/openai-server';
import { startScriptedModel, toolCall, useScriptedModel } from './support/scripted';
import { SHOTS, takeShots } from './support/shots';
import { until } from './support/until';
import { WebDriver, type AppSession } from './support/webdriver';

// A 1 × 1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64');

describe("a newcomer's first hour", () => {
  let driver: WebDriver;
  let app: AppSession;
  let server: OpenAIServer;
  const steps: ScriptedReply[] = [];
  const project = mkdtempSync(join(tmpdir(), 'skerrow-first-hour-'));
  const other = mkdtempSync(join(tmpdir(), 'skerrow-other-project-'));
  let threadId = '';

  const q = (testId: string) => `[data-testid="${testId}"]`;
  const count = (selector: string) => app.run<number>('async (s) => document.querySelectorAll(s).length', selector);
  const textOf = (selector: string) => app.run<string>('async (s) => [...document.querySelectorAll(s)].map((e) => e.textContent).join("\\n")', selector);
  const toasts = () => textOf(q('toast'));
  const focused = () => app.run<string | null>('async () => document.activeElement?.dataset.testid ?? null');
  const composerText = () => app.run<string>('async () => document.querySelector(\'[data-testid="composer-input"]\').value');
  const runDone = () => app.run('async (id) => { while (id in window.skerrow.runs.getState().running) await new Promise((r) => setTimeout(r, 50)); }', threadId);
  /** Types into the composer and presses Enter, as the user sends a message. */
  const say = async (text: string) => {
    await app.click(q('composer-input'));
    await app.typeKeys(text);
    await app.press([], 'Enter');
  };
  const shot = (name: string) => takeShots(app, name);

  beforeAll(async () => {
    server = await startScriptedModel(steps, 'Premier pas');
    driver = await WebDriver.start();
    app = await driver.launch({ dataDir: mkdtempSync(join(tmpdir(), 'skerrow-first-hour-data-')) });
    await useScriptedModel(app, server.baseUrl);
    threadId = await app.run<string>(
      `async (root) => {
        const { settings, chat } = window.skerrow;
        settings.getState().set({ onboarded: true, language: 'fr' });
        const c = chat.getState();
        const id = c.createThread({ projectId: c.createProject('premier-pas', root) });
        c.setActiveThread(id);
        return id;
      }`,
      project,
    );
    await until('the composer', () => count(q('composer-input')));
  });

  afterAll(async () => {
    await app?.close();
    await driver?.stop();
    await server?.close();
  });

  it('keeps a memory note and says so', async () => {
    await say('# les tests passent par npm test');
    await until('the memory toast', async () => (await toasts()).includes('Ajouté à .agentrules'));
    expect(readFileSync(join(project, '.agentrules'), 'utf8')).toBe('# Mémoire du projet\n- les tests passent par npm test\n');
  });

  it('approves a write with the key "1" on the card, which took the focus, and lists the new file', async () => {
    // The project's files, shown in the sidebar before the agent writes.
    await app.click(`${q('project-row')}[aria-expanded="false"]`).catch(() => undefined);
    await app.click(q('file-tree-toggle'));
    await until('the file tree', () => count(q('file-tree-file')));
    expect(await textOf(q('file-tree-file'))).not.toContain('index.html');

    steps.push(toolCall('write_file', { path: 'index.html', content: '<h1>Bonjour</h1>\n' }), textReply('Page écrite.'));
    await say('Écris une page');
    await until('the approval card', () => count(q('approval-card')));
    await until('the focus on the first choice', async () => (await focused()) === 'approval-choice-0');
    expect(await composerText()).toBe('');
    await shot('approval-focused');
    // In a low window the card still shows its title above the composer.
    await app.resize(980, 640);
    try {
      // Once the list rests at its end (the same scroll two frames apart), the title is in view.
      const atRest = () =>
        app.run<{ titleInView: boolean } | null>(`async () => {
          const list = document.querySelector('[data-testid="message-list"]');
          const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          const before = list.scrollTop;
          await frame();
          if (list.scrollTop !== before || list.scrollHeight - list.scrollTop - list.clientHeight > 1) return null;
          const title = document.querySelector('[data-testid="approval-card"] h3').getBoundingClientRect();
          const view = list.getBoundingClientRect();
          return { titleInView: title.top >= view.top && title.bottom <= view.bottom };
        }`);
      expect(await until('the list at rest at 980 × 640', atRest)).toEqual({ titleInView: true });
      if (SHOTS) writeFileSync(join(SHOTS, 'approval-title-980x640.png'), await app.screenshot());
    } finally {
      await app.resize(1380, 900);
    }
    await app.typeKeys('1');
    await until('the answer after the write', async () => (await textOf(q('assistant-message'))).includes('Page écrite.'));
    await runDone();
    expect(readFileSync(join(project, 'index.html'), 'utf8')).toBe('<h1>Bonjour</h1>\n');
    // The "1" went to the card, not into the composer, and the composer has the focus back.
    expect(await composerText()).toBe('');
    expect(await focused()).toBe('composer-input');
    await until('the new file in the tree', async () => (await textOf(q('file-tree-file'))).includes('index.html'));
  });

  it('opens the artifact the model makes in the side panel, with the header toggle "Artefacts · 1"', async () => {
    steps.push(
      toolCall('create_artifact', { id: 'carte', type: 'html', title: 'Carte de visite', content: '<!doctype html><h1>Ana</h1>' }),
      textReply('Voici la carte.'),
    );
    await say('Fais-moi une carte de visite');
    await until('the artifact in the side panel', async () => (await textOf(q('artifact-title'))).includes('Carte de visite'));
    await runDone();
    const toggle = `${q('artifacts-toggle')}`;
    expect(await app.run('async (s) => document.querySelector(s).getAttribute("aria-label")', toggle)).toBe('Artefacts · 1');
    expect(await app.run('async (s) => document.querySelector(s + " .header-label").innerText', toggle)).toBe('Artefacts · 1');
    expect(await app.run('async (s) => document.querySelector(s).getAttribute("aria-pressed")', toggle)).toBe('true');
    await shot('artifact-opened');
    await app.click(toggle);
    await until('the panel to close', async () => (await count(q('artifact-view'))) === 0);
    await app.click(toggle);
    await until('the panel again', () => count(q('artifact-view')));
  });

  it('says when a project is opened for the conversation', async () => {
    steps.push(toolCall('open_project', { path: other }), textReply('Projet ouvert.'));
    await say('Travaille dans l’autre dossier');
    await until('the approval card', () => count(q('approval-card')));
    await until('the focus on the first choice', async () => (await focused()) === 'approval-choice-0');
    await app.typeKeys('1');
    await until('the project toast', async () => (await toasts()).includes(`Projet ouvert : ${basename(other)}`));
    await runDone();
  });

  it('flags an image the model cannot see before it is sent', async () => {
    const picture = join(tmpdir(), `capture-${Date.now()}.png`);
    writeFileSync(picture, PNG);
    await app.type(q('composer-file-input'), picture);
    await until('the image chip', async () => (await count(`${q('attachment-chip')}[data-kind="image"]`)) === 1);
    expect(await app.run('async (s) => document.querySelector(s).getAttribute("aria-label")', q('image-unseen'))).toBe('Image non vue par Modèle de test');
    expect(await textOf(q('images-unseen-note'))).toContain('Modèle de test ne voit pas les images');
    await shot('image-unseen');
    await app.click(q('attachment-remove'));
    await until('the chip to go', async () => (await count(q('attachment-chip'))) === 0);
  });

  it('draws "--" as two hyphens: no ligature or contextual alternate in text, code, terminal, diff and fields', async () => {
    await app.run(
      `async (id) => {
        const c = window.skerrow.chat.getState();
        const u = c.appendUser(id, { text: 'npm install --save-dev vitest', attachments: [] });
        const a = c.startAssistant(id, u);
        c.addPart(id, a, { id: 'p_lig1', step: 0, type: 'text', text: 'Lancez npm install --save-dev puis git push --force :\\n\\n\`\`\`sh\\ngit push --force\\n\`\`\`' });
        c.addPart(id, a, { id: 'p_lig2', step: 0, type: 'tool', callId: 'c_lig2', name: 'bash', argsRaw: '{}', args: { command: 'ls -la' }, status: 'done',
          display: { kind: 'terminal', command: 'ls -la', output: '-rw-r--r-- 1 ana ana 12 notes.md', code: 0, durationMs: 10, timedOut: false } });
        c.addPart(id, a, { id: 'p_lig3', step: 0, type: 'tool', callId: 'c_lig3', name: 'edit_file', argsRaw: '{}', args: { path: 'a.sh' }, status: 'done',
          display: { kind: 'diff', path: 'a.sh', before: 'a --b\\n', after: 'a --c\\n', added: 1, removed: 1 } });
        c.patchAssistant(id, a, { status: 'done', finishedAt: Date.now() });
      }`,
      threadId,
    );
    // The finished command's card opens on a click, showing its output.
    await app.click('[data-tool="bash"] [data-testid="tool-head"]');
    await until('the terminal output', async () => (await textOf('body')).includes('-rw-r--r--'));
    await app.click(q('composer-input'));
    await app.typeKeys('git push --force');
    const styles = await app.run<Record<string, [string, string]>>(`async () => {
      const probe = (el) => { if (!el) return null; const s = getComputedStyle(el); return [s.fontVariantLigatures, s.fontFeatureSettings]; };
      const find = (selector, text) => [...document.querySelectorAll(selector)].find((e) => e.textContent.includes(text));
      return {
        message: probe(find('[data-testid="assistant-message"] p', '--save-dev')),
        userMessage: probe(find('[data-testid="user-message"] *', '--save-dev')),
        code: probe(find('pre, code', 'git push --force')),
        terminal: probe(find('[data-testid="assistant-message"] *', '-rw-r--r--')),
        diff: probe(find('.diff-text', '--c')),
        composer: probe(document.querySelector('[data-testid="composer-input"]')),
      };
    }`);
    for (const [where, value] of Object.entries(styles)) {
      expect(value, where).not.toBeNull();
      expect(value[0], where).toBe('none');
      expect(value[1].replace(/\s/g, ''), where).toMatch(/"liga"0.*"calt"0|"calt"0.*"liga"0/);
    }
    await shot('ligatures');
    await app.run('async () => { const el = document.querySelector(\'[data-testid="composer-input"]\'); el.select(); }');
    await app.press([], 'Delete');
  });

  it('exports the conversation and says where the file went', async () => {
    await app.click(q('export-thread'));
    const text = await until('the export toast', async () => {
      const all = await toasts();
      return all.includes('Exporté dans ') ? all : undefined;
    });
    const path = /Exporté dans (\S.*\.md)/.exec(text)![1]!;
    expect(path).toMatch(/\/Downloads\/.+\.md$/);
    await until('the exported file', async () => existsSync(path));
    expect(readFileSync(path, 'utf8')).toContain('## Vous');
    expect(await textOf(q('toast-action'))).toContain('Ouvrir le dossier');
    await shot('export-toast');
  });

  it('at 980 × 640 keeps the document the window’s height and gives the title its room', async () => {
    await app.run(`async (id) => window.skerrow.chat.getState().renameThread(id, 'Refonte du site de la boulangerie')`, threadId);
    await app.resize(980, 640);
    const measure = () =>
      app.run<{ doc: number; body: number; win: number; scrolled: number; title: number; titleFull: number; labels: string[] }>(`async () => {
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const title = document.querySelector('[data-testid="header-thread"]');
        return {
          doc: document.documentElement.scrollHeight, body: document.body.scrollHeight, win: window.innerHeight,
          scrolled: document.scrollingElement.scrollTop + document.body.scrollTop,
          title: title?.clientWidth ?? 0, titleFull: title?.scrollWidth ?? 0,
          labels: [...document.querySelectorAll('.header-label')].filter((e) => e.getClientRects().length > 0).map((e) => e.textContent),
        };
      }`);
    try {
      await until('the small window', async () => (await app.run<number>('async () => window.innerWidth')) < 1000);
      const chat = await measure();
      expect(chat.doc).toBe(chat.win);
      expect(chat.body).toBe(chat.win);
      expect(chat.titleFull).toBe(chat.title);
      expect(chat.labels).toEqual([]);
      // The router view holds hidden live regions: they must not stretch the document either.
      await app.run('async () => window.skerrow.layout.getState().setView("router")');
      await until('the router view', () => count(q('chain-announce')));
      const router = await measure();
      expect([router.doc, router.body, router.scrolled]).toEqual([router.win, router.win, 0]);
      await app.run('async () => window.skerrow.layout.getState().setView("chat")');
    } finally {
      await app.resize(1380, 900);
    }
    await shot('header-narrow');
  });
});
