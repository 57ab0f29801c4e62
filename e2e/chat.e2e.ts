// The chat view in the real window with the scripted model: a streamed answer with its caret,
// a tool call approved by a click, a question answered by a click, a regenerated answer and its
// versions, and the Markdown export. Screenshots of every Part kind and card go to SKERROW_SHOTS.
import { existsSync, mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { textReply, type OpenAIServer, type ScriptedReply } from './peers/openai-server';
import { startScriptedModel, toolCall, useScriptedModel } from './support/scripted';
import { WebDriver, type AppSession } from './support/webdriver';
import { until } from './support/until';
import { takeShots } from './support/shots';



describe('chat view', () => {
  let driver: WebDriver;
  let app: AppSession;
  let server: OpenAIServer;
  let threadId: string;
  const steps: ScriptedReply[] = [];
  const project = mkdtempSync(join(tmpdir(), 'skerrow-chat-project-'));

  const q = (testId: string) => `[data-testid="${testId}"]`;
  const count = (selector: string) => app.run<number>('async (s) => document.querySelectorAll(s).length', selector);
  const textOf = (selector: string) => app.run<string>('async (s) => [...document.querySelectorAll(s)].map((e) => e.textContent).join("\\n")', selector);
  const shot = (name: string) => takeShots(app, name);
  /** Sends as the composer does once its text is submitted. */
  const send = (text: string) => app.run('async (id, text) => { window.__run = window.skerrow.agent.send(id, text); }', threadId, text);
  const runDone = () => app.run('async () => { await window.__run; }');

  beforeAll(async () => {
    server = await startScriptedModel(steps, 'Essai du chat');
    driver = await WebDriver.start();
    app = await driver.launch({ dataDir: mkdtempSync(join(tmpdir(), 'skerrow-chat-')) });
    await useScriptedModel(app, server.baseUrl);
    threadId = await app.run<string>(
      `async (root) => {
        const { settings, chat } = window.skerrow;
        settings.getState().set({ onboarded: true, language: 'fr' });
        const c = chat.getState();
        const p = c.createProject('demo', root);
        const id = c.createThread({ projectId: p });
        c.setActiveThread(id);
        return id;
      }`,
      project,
    );
    await until('the start screen', () => count(q('empty-state')));
    await shot('empty-project');
  });

  afterAll(async () => {
    await app?.close();
    await driver?.stop();
    await server?.close();
  });

  it('streams an answer token by token with the caret, which goes when it ends', async () => {
    const words = Array.from({ length: 60 }, (_, i) => `mot${i}`).join(' ');
    steps.push(textReply(`Voici la réponse : ${words}. Fin du texte.`, { size: 6, delayMs: 40 }));
    await send('Bonjour');
    await until('the caret', () => count(q('streaming-text')));
    const early = await textOf(q('assistant-message'));
    await shot('streaming');
    await until('the answer to end', async () => (await count(q('streaming-text'))) === 0 && (await textOf(q('assistant-message'))).includes('Fin du texte.'));
    await runDone();
    expect(early.length).toBeLessThan((await textOf(q('assistant-message'))).length);
    expect(early).not.toContain('Fin du texte.');
    expect(await textOf(q('user-message'))).toContain('Bonjour');
  });

  it('shows the tool card, takes the approval by a click and continues the run', async () => {
    steps.push(toolCall('write_file', { path: 'notes.md', content: '# Notes\n\n- une\n- deux\n' }), textReply('Fichier écrit.'));
    await send('Écris notes.md');
    await until('the approval card', async () => (await textOf(q('approval-card'))).includes('Écrire ce fichier ?'));
    expect(existsSync(join(project, 'notes.md'))).toBe(false);
    await shot('approval-card');
    await app.click(q('approval-choice-0'));
    await until('the answer after the tool', async () => (await textOf(q('assistant-message'))).includes('Fichier écrit.'));
    await runDone();
    expect(readFileSync(join(project, 'notes.md'), 'utf8')).toBe('# Notes\n\n- une\n- deux\n');
    expect(await app.run<string>('async () => document.querySelector(\'[data-tool="write_file"]\').dataset.status')).toBe('done');
  });

  it('answers an ask_user question by clicking an option', async () => {
    steps.push(toolCall('ask_user', { question: 'Quel style ?', options: ['Sobre', 'Coloré'] }), textReply('Va pour coloré.'));
    await send('Propose un style');
    await until('the question card', () => count(q('question-card')));
    await shot('question-card');
    await app.click(q('question-option-1'));
    await until('the answer after the question', async () => (await textOf(q('assistant-message'))).includes('Va pour coloré.'));
    await runDone();
    const last = server.requests.filter((r) => r.path === '/chat/completions').at(-1)!;
    expect(JSON.stringify(last.body!.messages)).toContain('The user answered: Coloré');
  });

  it('regenerates the last answer as a new version and moves between the versions', async () => {
    steps.push(textReply('Autre version.'));
    const regen = await app.run<number>('async () => document.querySelectorAll(\'[data-testid="regenerate"]\').length');
    expect(regen).toBeGreaterThan(0);
    await app.run('async () => { const all = document.querySelectorAll(\'[data-testid="regenerate"]\'); all[all.length - 1].click(); }');
    await until('the new version', async () => (await textOf(q('assistant-message'))).includes('Autre version.'));
    await until('the switcher 2/2', async () => (await textOf(q('branch-switcher'))).includes('2/2'));
    await shot('branch-switcher');
    await app.click(q('branch-prev'));
    await until('the first version', async () => {
      const text = await textOf(q('assistant-message'));
      return text.includes('Va pour coloré.') && !text.includes('Autre version.');
    });
    expect(await textOf(q('branch-switcher'))).toContain('1/2');
    await app.click(q('branch-next'));
    await until('the second version again', async () => (await textOf(q('assistant-message'))).includes('Autre version.'));
  });

  it('exports the conversation as a Markdown file', async () => {
    await app.run('async (id) => window.skerrow.agent.titleDone(id)', threadId);
    const dir = join(homedir(), 'Downloads');
    const before = new Set(existsSync(dir) ? readdirSync(dir) : []);
    await app.click(q('export-thread'));
    const name = await until('the download', async () => (existsSync(dir) ? readdirSync(dir).find((f) => !before.has(f) && f.endsWith('.md')) : undefined));
    expect(name).toMatch(/^Essai du chat( \(\d+\))?\.md$/);
    const text = await until('the file content', async () => {
      const t = readFileSync(join(dir, name), 'utf8');
      return t.includes('Autre version.') ? t : undefined;
    });
    expect(text.startsWith('# Essai du chat\n\n## Vous\n\nBonjour\n')).toBe(true);
    expect(text).toContain('> Outil `write_file` — done');
  });

  it('keeps the end of a Thread in view when the window is made smaller', async () => {
    const last = await app.run<string>(`async () => {
      const c = window.skerrow.chat.getState();
      const id = c.createThread({ projectId: null });
      c.setActiveThread(id);
      let parent;
      for (let m = 0; m < 12; m++) {
        const u = c.appendUser(id, { text: 'Question ' + m, attachments: [] }, parent);
        const a = c.startAssistant(id, u);
        c.addPart(id, a, { id: 'p' + m, step: 0, type: 'text', text: '## Point ' + m + '\\n\\n' + 'Une phrase assez longue pour passer à la ligne. '.repeat(12) });
        c.patchAssistant(id, a, { status: 'done', finishedAt: 1 });
        parent = a;
      }
      return parent;
    }`);
    const lastInView = () =>
      app.run<boolean>(
        `async (id) => {
          const row = document.querySelector('[data-node-id="' + id + '"]');
          const list = document.querySelector('[data-testid="message-list"]');
          if (!row || !list) return false;
          const r = row.getBoundingClientRect(), l = list.getBoundingClientRect();
          return r.bottom <= l.bottom + 1 && r.bottom > l.top;
        }`,
        last,
      );
    await until('the end of the Thread in view', lastInView);
    await app.resize(980, 640);
    await new Promise((r) => setTimeout(r, 800));
    const afterResize = await lastInView();
    await app.resize(1380, 900);
    expect(afterResize).toBe(true);
  });

  it('draws every Part kind and card (screenshots)', async () => {
    await app.run(
      `async (root) => {
        const { chat } = window.skerrow;
        const c = chat.getState();
        const id = c.createThread({ projectId: null });
        c.setActiveThread(id);
        const long = 'Supercalifragilisticexpialidocious'.repeat(12);
        const code = Array.from({ length: 60 }, (_, i) => 'const value' + i + ' = compute(' + i + ', "' + 'x'.repeat(i * 3) + '");').join('\\n');
        const table = '| ' + Array.from({ length: 14 }, (_, i) => 'Colonne ' + i).join(' | ') + ' |\\n|' + ' --- |'.repeat(14) + '\\n| ' + Array.from({ length: 14 }, (_, i) => 'valeur ' + i).join(' | ') + ' |';
        const u = c.appendUser(id, { text: 'Montre tout ' + long, attachments: [{ id: 'att_1', name: 'rapport-annuel.txt', mime: 'text/plain', size: 10, kind: 'text', text: 'x' }] });
        const a = c.startAssistant(id, u);
        const route = { providerId: 'groq', modelId: 'llama', providerName: 'Groq', modelLabel: 'Llama 3.3 70B' };
        c.patchAssistant(id, a, { route, usage: { input: 1200, output: 340 } });
        let n = 0;
        const add = (p) => c.addPart(id, a, { id: 'p_' + (n++), step: 0, ...p });
        const tool = (name, status, args, display, extra = {}) => add({ type: 'tool', callId: 'c' + n, name, argsRaw: '{}', args, status, display, startedAt: 0, endedAt: 1800, ...extra });
        add({ type: 'thinking', text: 'Je réfléchis à la meilleure approche pour ce projet.', startedAt: 0, endedAt: 4200 });
        add({ type: 'route', from: route, to: { ...route, providerId: 'cerebras', providerName: 'Cerebras', modelLabel: 'Qwen 3' }, reason: 'rate_limit', detail: '429' });
        add({ type: 'wait', ms: 1000, at: 0, detail: 'Groq, Cerebras' });
        add({ type: 'text', text: 'Un mot très long : ' + long + '\\n\\n\`\`\`ts\\n' + code + '\\n\`\`\`\\n\\n' + table });
        tool('read_file', 'done', { path: root + '/src/index.ts' }, { kind: 'file', path: 'src/index.ts', content: code, language: 'typescript', startLine: 1, totalLines: 60 });
        tool('list_directory', 'done', { path: '.' }, { kind: 'tree', text: 'src/\\n  index.ts\\n  ' + long });
        tool('glob', 'done', { pattern: '**/*.ts' }, { kind: 'list', items: ['src/index.ts', 'src/a.ts'], truncated: false });
        tool('grep', 'done', { pattern: 'compute' }, { kind: 'matches', matches: [{ path: 'src/index.ts', line: 3, text: '  const a = compute(1);' }], truncated: false });
        tool('edit_file', 'done', { path: root + '/src/a.ts' }, { kind: 'diff', path: 'src/a.ts', before: 'a\\nb\\nc\\n', after: 'a\\nB\\nc\\nd\\n', added: 2, removed: 1 });
        tool('bash', 'error', { command: 'npm test -- --run ' + long }, { kind: 'terminal', command: 'npm test', output: 'FAIL src/a.test.ts\\n' + long, code: 1, durationMs: 1800, timedOut: false });
        tool('web_search', 'done', { query: 'skerrow' }, { kind: 'search', query: 'skerrow', results: [{ title: 'Skerrow', url: 'https://example.com/skerrow', snippet: 'Un client local.' }] });
        tool('web_fetch', 'done', { url: 'https://www.example.com/page' }, { kind: 'page', url: 'https://www.example.com/page', title: 'Une page', excerpt: 'Extrait de la page, sur plusieurs lignes. ' .repeat(8) });
        tool('todo_write', 'done', { todos: [] }, { kind: 'todos', todos: [{ id: 'td_1', content: 'Lire', status: 'completed' }, { id: 'td_2', content: 'Écrire', status: 'in_progress' }, { id: 'td_3', content: 'Tester', status: 'pending' }] });
        tool('create_artifact', 'done', { title: 'Démo' }, { kind: 'artifact', artifactId: 'demo', title: 'Démo', type: 'html', version: 2 });
        tool('screenshot', 'done', {}, { kind: 'image', dataUrl: 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', width: 1, height: 1 });
        tool('ask_user', 'done', {}, { kind: 'question', question: 'Quel style ?', options: ['Sobre'], answer: 'Sobre' });
        tool('mcp_thing', 'denied', {}, undefined);
        add({ type: 'notice', level: 'error', text: 'Aucune clé API configurée. ' + long, action: 'settings' });
        c.patchAssistant(id, a, { status: 'done', finishedAt: 9000 });
        c.setTodos(id, [{ id: 'td_1', content: 'Lire', status: 'completed' }, { id: 'td_2', content: 'Écrire le code', status: 'in_progress', activeForm: 'Écriture du code' }]);
        c.setCompaction(id, { summary: 'x', throughNodeId: u, at: 1, tokensBefore: 10 });
        const u2 = c.appendUser(id, { text: 'Et les cartes ?', attachments: [] }, a);
        const b = c.startAssistant(id, u2);
        const add2 = (p) => c.addPart(id, b, { id: 'p_' + (n++), step: 0, ...p });
        add2({ type: 'tool', callId: 'x1', name: 'exit_plan_mode', argsRaw: '{}', args: { plan: '1. Lire\\n2. Modifier' }, status: 'awaiting', display: { kind: 'plan', plan: '1. Lire\\n2. Modifier' } });
        add2({ type: 'tool', callId: 'x2', name: 'bash', argsRaw: '{}', args: { command: 'rm -rf build && ' + long, description: 'Nettoyer' }, status: 'awaiting' });
        add2({ type: 'tool', callId: 'x3', name: 'ask_user', argsRaw: '{}', args: {}, status: 'awaiting', display: { kind: 'question', question: 'Quel style ?', options: ['Sobre', 'Coloré'] } });
        c.patchAssistant(id, b, { status: 'stopped', finishedAt: 9000 });
        return id;
      }`,
      project,
    );
    await until('the Parts', () => count(q('tool-card')));
    // Every Part kind of the first answer is drawn (the rows around the view follow the first paint).
    for (const id of ['thinking-block', 'route-notice', 'wait-notice', 'notice-card', 'page-card', 'compaction-divider', 'task-bar']) {
      expect(await until(id, async () => (await count(q(id))) || false), id).toBeGreaterThan(0);
    }
    const noSideways = await app.run<boolean>('async () => { const l = document.querySelector(\'[data-testid="message-list"]\'); return l.scrollWidth <= l.clientWidth; }');
    expect(noSideways).toBe(true);
    await app.run('async () => document.querySelectorAll(\'[data-testid="tool-head"]\').forEach((b) => b.getAttribute("aria-expanded") === "false" && b.click())');
    await app.run('async () => { document.querySelector(\'[data-testid="message-list"]\').scrollTop = 0; }');
    await shot('parts-top');
    for (const [i, name] of [[1, 'parts-1'], [2, 'parts-2'], [3, 'parts-3'], [4, 'parts-4'], [5, 'parts-5'], [6, 'parts-6']] as const) {
      await app.run('async (i) => { const l = document.querySelector(\'[data-testid="message-list"]\'); l.scrollTop = i * l.clientHeight * 0.9; }', i);
      await shot(name);
    }
    await app.run('async () => { const l = document.querySelector(\'[data-testid="message-list"]\'); l.scrollTop = l.scrollHeight; }');
    await until('the gate cards', async () => (await count(q('plan-card'))) > 0 && (await count(q('approval-card'))) > 0 && (await count(q('question-card'))) > 0);
    await shot('cards');
  });
});
