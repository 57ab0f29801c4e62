// Figures of the application frame in the real window with 2,000 conversations holding
// 100,000 messages: start-up to the first painted sidebar row, conversation switches, and
// frames dropped while the sidebar scrolls.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, it } from 'vitest';
import { WebDriver, type AppSession } from '../e2e/support/webdriver';

const THREADS = 2000;
const MESSAGES_PER_THREAD = 50;

let driver: WebDriver | undefined;
let app: AppSession | undefined;
afterAll(async () => {
  await app?.close();
  await driver?.stop();
});

const pct = (sorted: number[], p: number) => sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))]!;

it('frame figures', async () => {
  driver = await WebDriver.start();
  const dataDir = mkdtempSync(join(tmpdir(), 'skerrow-bench-shell-'));
  app = await driver.launch({ dataDir });
  // The sidebar is closed while seeding, so that it does not redraw on every message.
  await app.run("async () => { window.skerrow.settings.getState().set({ onboarded: true, language: 'fr' }); window.skerrow.layout.getState().toggleSidebar(); }");
  // In batches of Threads built whole and merged at once: each page call must end within the
  // driver's time limit.
  for (let from = 0; from < THREADS; from += 100) {
    await app.run(
      `async (from, count, perThread) => {
        const c = window.skerrow.chat;
        const threads = [];
        for (let i = from; i < from + count; i++) {
          const id = c.getState().createThread({ projectId: null });
          const t = { ...c.getState().threads[id], title: 'Conversation ' + i, nodes: {}, children: {}, active: {} };
          let parent = null;
          for (let m = 0; m < perThread; m++) {
            const nodeId = (m % 2 ? 'a_' : 'u_') + i + '_' + m;
            const key = parent ?? 'root';
            t.nodes[nodeId] = m % 2
              ? { id: nodeId, parentId: parent, role: 'assistant', parts: [{ id: 'p_' + nodeId, step: 0, type: 'text', text: 'Réponse '.repeat(30) }], status: 'done', createdAt: i * 100 + m }
              : { id: nodeId, parentId: parent, role: 'user', text: 'Question ' + m + ' ' + 'x'.repeat(200), attachments: [], createdAt: i * 100 + m };
            t.children[key] = [nodeId];
            t.active[key] = nodeId;
            parent = nodeId;
          }
          t.updatedAt = i * 100 + perThread;
          threads.push(t);
        }
        c.getState().applySynced({ threads });
        await c.getState().flush();
      }`,
      from,
      100,
      MESSAGES_PER_THREAD,
    );
  }
  await app.run('async () => window.skerrow.layout.getState().toggleSidebar()');
  await app.close();

  app = await driver.launch({ dataDir });
  const firstRowMs = await app.run<number>(`async () => {
    const seen = () => document.querySelector('[data-testid="thread-row"]');
    if (!seen()) await new Promise((resolve) => {
      const observer = new MutationObserver(() => { if (seen()) { observer.disconnect(); resolve(); } });
      observer.observe(document.body, { childList: true, subtree: true });
    });
    await new Promise((r) => requestAnimationFrame(() => r()));
    return performance.now();
  }`);

  const switches = await app.run<number[]>(`async () => {
    const c = window.skerrow.chat;
    const ids = Object.values(c.getState().summaries).sort((a, b) => b.updatedAt - a.updatedAt).map((s) => s.id);
    const out = [];
    const started = performance.now();
    for (let i = 0; i < 30; i++) {
      const id = ids[(i * 37) % ids.length];
      const t0 = performance.now();
      c.getState().setActiveThread(id);
      await c.getState().loadThread(id);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      out.push(performance.now() - t0);
      if (performance.now() - started > 40000) break;
    }
    return out;
  }`);

  const scroll = await app.run<{ frames: number; dropped: number; worstMs: number }>(`async () => {
    const el = document.querySelector('.sidebar-scroll');
    const gaps = [];
    let last = performance.now();
    for (let i = 0; i < 240; i++) {
      el.scrollTop += 40;
      await new Promise((r) => requestAnimationFrame(r));
      const now = performance.now();
      gaps.push(now - last);
      last = now;
    }
    return { frames: gaps.length, dropped: gaps.filter((g) => g > 25).length, worstMs: Math.round(Math.max(...gaps)) };
  }`);

  const sorted = [...switches].sort((a, b) => a - b);
  console.log(
    [
      `threads ${THREADS}, messages ${THREADS * MESSAGES_PER_THREAD}`,
      `start-up to the first sidebar row painted: ${Math.round(firstRowMs)} ms`,
      `conversation switch (store, load, two frames): p50 ${pct(sorted, 50).toFixed(1)} ms, p95 ${pct(sorted, 95).toFixed(1)} ms`,
      `sidebar scroll: ${scroll.dropped} of ${scroll.frames} frames over 25 ms, worst ${scroll.worstMs} ms`,
    ].join('\n'),
  );
});
