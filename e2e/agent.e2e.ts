// Conversations in the real app: a Thread survives a restart, a run cut off by killing the app
// is repaired at the next start, and a scripted multi-step run with one approval completes.
import { readdirSync, readFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { textReply, type OpenAIServer, type ScriptedReply } from './peers/openai-server';
import { startScriptedModel, toolCall, useScriptedModel } from './support/scripted';
import { WebDriver, type AppSession } from './support/webdriver';

let driver: WebDriver;
let server: OpenAIServer;
let app: AppSession | undefined;
const steps: ScriptedReply[] = [];

beforeAll(async () => {
  driver = await WebDriver.start();
  server = await startScriptedModel(steps, 'Plan de migration');
});

afterAll(async () => {
  await app?.close();
  await driver?.stop();
  await server?.close();
});

/** Polls the page until the stored conversations (IndexedDB) hold `needle`. */
async function storedContains(session: AppSession, needle: string): Promise<void> {
  const found = await session.run<boolean>(
    `async (needle) => {
      const read = () => new Promise((resolve, reject) => {
        const req = indexedDB.open('keyval-store');
        req.onerror = () => reject(req.error);
        req.onsuccess = () => {
          const db = req.result;
          if (!db.objectStoreNames.contains('keyval')) { db.close(); resolve(''); return; }
          const get = db.transaction('keyval').objectStore('keyval').get('tolva.chat.v1');
          get.onsuccess = () => { db.close(); resolve(typeof get.result === 'string' ? get.result : ''); };
          get.onerror = () => { db.close(); reject(get.error); };
        };
      });
      for (let i = 0; i < 100; i++) {
        if ((await read()).includes(needle)) return true;
        await new Promise((r) => setTimeout(r, 100));
      }
      return false;
    }`,
    needle,
  );
  expect(found).toBe(true);
}

/** The app's process for a data folder, found by its command line. */
function appPid(dataDir: string): number | null {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmdline = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      if (cmdline.includes(`--data-dir=${dataDir}`)) return Number(entry);
    } catch {
      // ended meanwhile
    }
  }
  return null;
}

describe('conversations in the desktop app', () => {
  it('keep a Thread across a restart', async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'skerrow-chat-'));
    app = await driver.launch({ dataDir });
    const threadId = await app.run<string>(`async () => {
      const chat = window.skerrow.chat;
      await chat.getState().hydrate();
      const s = chat.getState();
      const id = s.createThread({ projectId: null });
      s.renameThread(id, 'Conversation gardée');
      const u = s.appendUser(id, { text: 'Bonjour depuis le test', attachments: [] });
      const a = s.startAssistant(id, u);
      s.addPart(id, a, { id: 'p_e2e', type: 'text', step: 0, text: 'Réponse conservée' });
      s.patchAssistant(id, a, { status: 'done', finishedAt: Date.now() });
      return id;
    }`);
    // Written by the store's own delayed write, not forced.
    await storedContains(app, 'Réponse conservée');
    await app.close();

    app = await driver.launch({ dataDir });
    const back = await app.run<{ title: string; texts: string[]; active: string | null }>(
      `async (id) => {
        const chat = window.skerrow.chat;
        await chat.getState().hydrate();
        const t = chat.getState().threads[id];
        return { title: t.title, texts: Object.values(t.nodes).map((n) => n.role === 'user' ? n.text : n.parts.map((p) => p.text).join('')),
                 active: chat.getState().activeThreadId };
      }`,
      threadId,
    );
    expect(back).toEqual({ title: 'Conversation gardée', texts: ['Bonjour depuis le test', 'Réponse conservée'], active: threadId });
    await app.close();
    app = undefined;
  });

  it('repairs a run cut off by killing the app', async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'skerrow-cut-'));
    app = await driver.launch({ dataDir });
    await useScriptedModel(app, server.baseUrl);
    steps.push(toolCall('exit_plan_mode', { plan: '1. Migrer la base' }));
    const threadId = await app.run<string>(`async () => {
      const { chat, agent } = window.skerrow;
      const id = chat.getState().createThread({ projectId: null, settings: { mode: 'plan' } });
      void agent.send(id, 'Prépare la migration');
      return id;
    }`);
    // The run waits for the plan's approval; once that state is stored, the app is killed.
    await storedContains(app, '"status":"awaiting"');
    const pid = appPid(dataDir);
    expect(pid).not.toBeNull();
    process.kill(pid!, 'SIGKILL');
    await app.close();

    app = await driver.launch({ dataDir });
    const back = await app.run<{ status: string; parts: string[]; running: number }>(
      `async (id) => {
        const { chat, runs } = window.skerrow;
        await chat.getState().hydrate();
        const t = chat.getState().threads[id];
        const node = Object.values(t.nodes).find((n) => n.role === 'assistant');
        return { status: node.status, parts: node.parts.map((p) => p.type + ':' + (p.status || '')), running: Object.keys(runs.getState().running).length };
      }`,
      threadId,
    );
    expect(back).toEqual({ status: 'stopped', parts: ['tool:error'], running: 0 });
    await app.close();
    app = undefined;
  });

  it('completes a scripted multi-step run with one approval', async () => {
    app = await driver.launch();
    await useScriptedModel(app, server.baseUrl);
    server.requests.length = 0;
    steps.push(toolCall('exit_plan_mode', { plan: '1. Lire\n2. Modifier' }), textReply('Plan appliqué : tout est prêt.'));
    const threadId = await app.run<string>(`async () => {
      const { chat, agent } = window.skerrow;
      const id = chat.getState().createThread({ projectId: null, settings: { mode: 'plan' } });
      window.__run = agent.send(id, 'Planifie puis applique');
      return id;
    }`);
    const partId = await app.run<string>(
      `async (id) => {
        const { chat } = window.skerrow;
        for (let i = 0; i < 200; i++) {
          const t = chat.getState().threads[id];
          for (const n of Object.values(t.nodes)) {
            const p = n.role === 'assistant' && n.parts.find((x) => x.type === 'tool' && x.status === 'awaiting');
            if (p) return p.id;
          }
          await new Promise((r) => setTimeout(r, 50));
        }
        throw new Error('no approval requested');
      }`,
      threadId,
    );
    const result = await app.run<{ status: string; text: string; mode: string; tool: string; phase: string | null; title: string }>(
      `async (id, partId) => {
        const { chat, runs, agent } = window.skerrow;
        const phase = runs.getState().running[id] && runs.getState().running[id].phase;
        runs.getState().resolvePermission(partId, { allow: true, always: true });
        await window.__run;
        await agent.titleDone(id);
        const t = chat.getState().threads[id];
        const node = Object.values(t.nodes).find((n) => n.role === 'assistant');
        return { status: node.status, text: node.parts.filter((p) => p.type === 'text').map((p) => p.text).join(''),
                 mode: t.settings.mode, tool: node.parts.find((p) => p.type === 'tool').status, phase, title: t.title };
      }`,
      threadId,
      partId,
    );
    expect(result).toEqual({
      status: 'done',
      text: 'Plan appliqué : tout est prêt.',
      mode: 'acceptEdits',
      tool: 'done',
      phase: 'waiting',
      title: 'Plan de migration',
    });
    const chat = server.requests.filter((r) => r.path === '/chat/completions');
    expect(chat).toHaveLength(3);
    // The second step carries the approval's result back to the model.
    expect(JSON.stringify(chat[1]!.body!.messages)).toContain('The user approved the plan.');
  });
});
