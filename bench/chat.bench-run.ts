// Figures of the chat view in the real window: a 300-message thread while a long answer streams
// from the scripted model (frame gaps), opening a 1,000-message thread (time to its last message
// painted; and the storage read alone), and switching between two 500-message threads.
import { mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, it } from 'vitest';
import { textReply, type OpenAIServer, type ScriptedReply } from '../e2e/peers/openai-server';
import { startScriptedModel, useScriptedModel } from '../e2e/support/scripted';
import { WebDriver, type AppSession } from '../e2e/support/webdriver';
import { treeMemory } from './tree-memory';

/** Tokens of the streamed answer (about 4 characters each) and their pace. */
const STREAM_TOKENS = 3000;
const TOKENS_PER_SECOND = 100;

let driver: WebDriver | undefined;
let app: AppSession | undefined;
let server: OpenAIServer | undefined;
afterAll(async () => {
  await app?.close();
  await driver?.stop();
  await server?.close();
});

const pct = (sorted: number[], p: number) => sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))]!;

// Builds a Thread of `count` messages with Markdown answers and merges it into the store.
const SEED = `async (title, count) => {
  const c = window.skerrow.chat;
  const id = c.getState().createThread({ projectId: null });
  const t = { ...c.getState().threads[id], title, nodes: {}, children: {}, active: {} };
  let parent = null;
  for (let m = 0; m < count; m++) {
    const nodeId = (m % 2 ? 'a_' : 'u_') + id + '_' + m;
    const key = parent ?? 'root';
    const answer = '## Point ' + m + '\\n\\n' + 'Une réponse avec du **gras** et une liste :\\n\\n- un\\n- deux\\n\\n' + '\`\`\`ts\\nconst x' + m + ' = 1;\\n\`\`\`\\n' + 'Texte '.repeat(40);
    t.nodes[nodeId] = m % 2
      ? { id: nodeId, parentId: parent, role: 'assistant', parts: [{ id: 'p_' + nodeId, step: 0, type: 'text', text: answer }], status: 'done', createdAt: m, finishedAt: m + 1 }
      : { id: nodeId, parentId: parent, role: 'user', text: 'Question ' + m + ' ' + 'x'.repeat(120), attachments: [], createdAt: m };
    t.children[key] = [nodeId];
    t.active[key] = nodeId;
    parent = nodeId;
  }
  c.getState().applySynced({ threads: [t] });
  await c.getState().flush();
  return { id, last: parent };
}`;

// Opens the Thread and resolves once its last message is in the page and painted.
const OPEN = `async (id, last) => {
  const c = window.skerrow.chat;
  const t0 = performance.now();
  c.getState().setActiveThread(id);
  await c.getState().loadThread(id);
  const seen = () => document.querySelector('[data-node-id="' + last + '"]');
  if (!seen()) await new Promise((resolve) => {
    const observer = new MutationObserver(() => { if (seen()) { observer.disconnect(); resolve(); } });
    observer.observe(document.body, { childList: true, subtree: true });
  });
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return performance.now() - t0;
}`;

/** The app started on this data folder. */
function appPid(dataDir: string): number {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const args = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      if (args.includes(`--data-dir=${dataDir}`) && args[0]!.endsWith('skerrow')) return Number(entry);
    } catch {
      // gone
    }
  }
  throw new Error(`no app running on ${dataDir}`);
}

it('chat view figures', async () => {
  const steps: ScriptedReply[] = [];
  server = await startScriptedModel(steps, 'Bench');
  driver = await WebDriver.start();
  const dataDir = mkdtempSync(join(tmpdir(), 'skerrow-bench-chat-'));
  app = await driver.launch({ dataDir });
  await app.run("async () => window.skerrow.settings.getState().set({ onboarded: true, language: 'fr' })");
  const long = await app.run<{ id: string; last: string }>(SEED, 'Mille messages', 1000);
  const unseen = await app.run<{ id: string; last: string }>(SEED, 'Mille messages lus', 1000);
  const a = await app.run<{ id: string; last: string }>(SEED, 'Cinq cents A', 500);
  const b = await app.run<{ id: string; last: string }>(SEED, 'Cinq cents B', 500);
  const busy = await app.run<{ id: string; last: string }>(SEED, 'Trois cents', 300);
  await app.close();

  // A fresh start: the Threads come from storage as a user would find them.
  app = await driver.launch({ dataDir });
  await useScriptedModel(app, server.baseUrl);
  await app.run(OPEN, a.id, a.last);
  const openLong = await app.run<number>(OPEN, long.id, long.last);
  // The window's weight with the whole interface up and the long Thread on screen.
  await new Promise((r) => setTimeout(r, 2000));
  const weight = treeMemory(appPid(dataDir));

  // The storage's share: the same read without showing the Thread.
  const readLong = await app.run<number>(
    'async (id) => { const t0 = performance.now(); await window.skerrow.chat.getState().loadThread(id); return performance.now() - t0; }',
    unseen.id,
  );

  const switches: number[] = [];
  for (let i = 0; i < 20; i++) {
    const to = i % 2 ? a : b;
    switches.push(await app.run<number>(OPEN, to.id, to.last));
  }

  const words = Array.from({ length: STREAM_TOKENS }, (_, i) => (i % 40 === 39 ? 'mot\n\n' : 'mot ')).join('');
  type StreamFigures = { long: number; frames: number; over25: number; over50: number; worstMs: number; busyShare: number; seconds: number };
  const session = app;
  const streamOnce = async (threadId: string): Promise<StreamFigures> => {
    steps.push(textReply(words, { size: 4, delayMs: 1000 / TOKENS_PER_SECOND }));
    // The page records its frame gaps while the answer streams; the driver polls for the end
    // (one page call may last at most 30 s).
    await session.run(
      `async (id) => {
        const probe = { gaps: [], done: false, total: 0, long: 0 };
        window.__stream = probe;
        let last = performance.now();
        const tick = () => { const now = performance.now(); probe.gaps.push(now - last); last = now; if (!probe.done) requestAnimationFrame(tick); };
        requestAnimationFrame(tick);
        // WebKit reports no long tasks: a 10 ms timer that fires more than 50 ms late saw one.
        let due = performance.now() + 10;
        const poll = () => { const now = performance.now(); if (now - due > 50) probe.long++; due = now + 10; if (!probe.done) setTimeout(poll, 10); };
        setTimeout(poll, 10);
        const t0 = performance.now();
        void window.skerrow.agent.send(id, 'Écris longuement').finally(() => { probe.done = true; probe.total = performance.now() - t0; });
      }`,
      threadId,
    );
    while (!(await session.run<boolean>('async () => window.__stream.done'))) await new Promise((r) => setTimeout(r, 1000));
    return session.run<StreamFigures>(
      `async () => {
        const { gaps, total, long } = window.__stream;
        // Time beyond one frame per gap: what the page spent away from painting.
        const late = gaps.reduce((s, g) => s + Math.max(0, g - 16.7), 0);
        return { long, frames: gaps.length, over25: gaps.filter((g) => g > 25).length, over50: gaps.filter((g) => g > 50).length,
                 worstMs: Math.round(Math.max(...gaps)), busyShare: late / total, seconds: total / 1000 };
      }`,
    );
  };
  // The same stream with the chat view away (router dashboard shown): what the rest of the app costs.
  const baselineThread = await app.run<string>("async () => { const c = window.skerrow.chat.getState(); const id = c.createThread({ projectId: null }); window.skerrow.layout.getState().setView('router'); return id; }");
  const baseline = await streamOnce(baselineThread);
  await app.run("async () => window.skerrow.layout.getState().setView('chat')");
  await app.run<number>(OPEN, busy.id, busy.last);
  const stream = await streamOnce(busy.id);

  const sorted = [...switches].sort((x, y) => x - y);
  const line = (what: string, f: StreamFigures) =>
    `${what}, ${STREAM_TOKENS} tokens at ${TOKENS_PER_SECOND}/s over ${f.seconds.toFixed(1)} s: ${f.long} tasks over 50 ms, ${f.frames} frames, ${f.over25} over 25 ms, ` +
    `${f.over50} over 50 ms, worst ${f.worstMs} ms, time lost to late frames ${(f.busyShare * 100).toFixed(1)} %`;
  console.log(
    [
      `open a 1,000-message thread (to its last message painted): ${Math.round(openLong)} ms`,
      `read a stored 1,000-message thread without showing it: ${Math.round(readLong)} ms`,
      `process tree with that thread open: PSS ${weight.pssMb} MB, RSS ${weight.rssMb} MB, ${weight.processes} processes`,
      `switch between two 500-message threads: p50 ${pct(sorted, 50).toFixed(1)} ms, p95 ${pct(sorted, 95).toFixed(1)} ms`,
      line('streaming with the chat view away (baseline)', baseline),
      line('streaming into a shown 300-message thread', stream),
    ].join('\n'),
  );
});
