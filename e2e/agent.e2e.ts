// Conversations in the real app: a Thread survives a restart, a run cut off by killing the app
// is repaired at the next start, an answer streaming when the app is killed keeps all but its
// last seconds, and a scripted multi-step run with one approval completes.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { textReply, type OpenAIServer, type ScriptedReply } from './peers/openai-server';
import { appPid } from './support/process';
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

// Reads every stored conversation record (index and Threads) straight from IndexedDB, joined.
const READ_STORED = `() => new Promise((resolve, reject) => {
  const req = indexedDB.open('keyval-store');
  req.onerror = () => reject(req.error);
  req.onsuccess = () => {
    const db = req.result;
    if (!db.objectStoreNames.contains('keyval')) { db.close(); resolve(''); return; }
    const all = db.transaction('keyval').objectStore('keyval').getAll(IDBKeyRange.bound('tolva.chat.v1', 'tolva.chat.v1\\uffff'));
    all.onsuccess = () => { db.close(); resolve(all.result.filter((v) => typeof v === 'string' && !v.startsWith('data:')).join('\\n')); };
    all.onerror = () => { db.close(); reject(all.error); };
  };
})`;

/** Polls the page until the stored conversations (IndexedDB) hold `needle`. */
async function storedContains(session: AppSession, needle: string): Promise<void> {
  const found = await session.run<boolean>(
    `async (needle) => {
      const read = ${READ_STORED};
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

  it('keeps an answer streamed up to about 2 s before the app was killed', async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'skerrow-stream-'));
    app = await driver.launch({ dataDir });
    await useScriptedModel(app, server.baseUrl);
    // "mot0 mot1 …", one word every 50 ms, until the app goes away: the stream never pauses.
    steps.push({ endless: true, delayMs: 50 });
    const threadId = await app.run<string>(`async () => {
      const { chat, agent } = window.skerrow;
      const id = chat.getState().createThread({ projectId: null });
      void agent.send(id, 'Raconte sans t’arrêter');
      // The words the page holds, sampled on its own clock.
      window.__words = [];
      const count = () => {
        const t = chat.getState().threads[id];
        const node = t && Object.values(t.nodes).find((n) => n.role === 'assistant');
        const text = node ? node.parts.filter((p) => p.type === 'text').map((p) => p.text).join('') : '';
        return (text.match(/mot\\d+ /g) || []).length;
      };
      setInterval(() => window.__words.push([performance.now(), count()]), 100);
      return id;
    }`);
    // Written while it streams: wait until the stored answer holds a few dozen words.
    await storedContains(app, 'mot30 ');
    await app.run(`async () => new Promise((r) => setTimeout(r, 3000))`);
    const samples = await app.run<[number, number][]>(`async () => window.__words`);
    const pid = appPid(dataDir);
    expect(pid).not.toBeNull();
    process.kill(pid!, 'SIGKILL');
    await app.close();

    const [lastAt] = samples[samples.length - 1]!;
    const before = samples.filter(([at]) => at <= lastAt - 2500);
    const heldThen = before[before.length - 1]![1];
    expect(heldThen).toBeGreaterThan(30);

    app = await driver.launch({ dataDir });
    const back = await app.run<{ status: string; text: string; running: number }>(
      `async (id) => {
        const { chat, runs } = window.skerrow;
        await chat.getState().hydrate();
        const t = await chat.getState().loadThread(id);
        const node = Object.values(t.nodes).find((n) => n.role === 'assistant');
        return { status: node.status, text: node.parts.filter((p) => p.type === 'text').map((p) => p.text).join(''),
                 running: Object.keys(runs.getState().running).length };
      }`,
      threadId,
    );
    const words = back.text.match(/mot\d+ /g) ?? [];
    // The words in order with nothing mixed up (the last one may be cut where a write caught the
    // stream mid-word), and at least what the page held 2.5 s before the kill.
    const sequence = Array.from({ length: words.length + 1 }, (_, i) => `mot${i} `).join('');
    expect(sequence.startsWith(back.text)).toBe(true);
    expect(words.length).toBeGreaterThanOrEqual(heldThen);
    expect(back).toMatchObject({ status: 'stopped', running: 0 });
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
