// Frame times in the real window while an answer streams: the router dashboard shown (it
// refreshes every second over a full event log) against the chat view, with the same stream.
import { afterAll, it } from 'vitest';
import { startOpenAIServer, type OpenAIServer } from '../e2e/peers/openai-server';
import { useScriptedModel } from '../e2e/support/scripted';
import { WebDriver, type AppSession } from '../e2e/support/webdriver';

let driver: WebDriver | undefined;
let app: AppSession | undefined;
let server: OpenAIServer | undefined;
afterAll(async () => {
  await app?.close();
  await driver?.stop();
  await server?.close();
});

const SCENE_MS = 6000;
// A frame later than this lost at least one display refresh.
const DROPPED_MS = 25;

const FRAMES_FN = `(ms) => new Promise((resolve) => {
  const times = [];
  let first = 0;
  let last = 0;
  const tick = (t) => {
    if (last) times.push(t - last);
    else first = t;
    last = t;
    if (t - first < ms) requestAnimationFrame(tick); else resolve(times);
  };
  requestAnimationFrame(tick);
})`;

/** Streams an endless answer in a new Thread while the view is shown, and times the frames. */
async function scene(session: AppSession, view: 'router' | 'chat'): Promise<{ frames: number[]; ticks: number[] }> {
  return session.run<{ frames: number[]; ticks: number[] }>(
    `async (view, ms) => {
      const frames = ${FRAMES_FN};
      const { chat, agent, layout } = window.skerrow;
      // Times the dashboard's once-a-second refresh (the views' 1000 ms timers).
      const ticks = [];
      const setInterval = window.setInterval;
      window.setInterval = (fn, every, ...rest) =>
        every === 1000 ? setInterval(() => { const t = performance.now(); fn(); ticks.push(performance.now() - t); }, every, ...rest) : setInterval(fn, every, ...rest);
      const id = chat.getState().createThread({ projectId: null });
      chat.getState().setActiveThread(id);
      layout.getState().setView(view);
      void agent.send(id, 'Raconte sans t’arrêter');
      await new Promise((r) => setTimeout(r, 1500));
      ticks.length = 0;
      const times = await frames(ms);
      agent.stop(id);
      window.setInterval = setInterval;
      await new Promise((r) => setTimeout(r, 500));
      return { frames: times, ticks };
    }`,
    view,
    SCENE_MS,
  );
}

it('router dashboard frames during a streaming answer', async () => {
  server = await startOpenAIServer({ handler: () => ({ endless: true, delayMs: 15 }) });
  driver = await WebDriver.start();
  app = await driver.launch();
  await app.run(`async () => window.skerrow.settings.getState().set({ language: 'fr', onboarded: true })`);
  await useScriptedModel(app, server.baseUrl);
  // A full log (400 events over two days) for the figures to work on.
  await app.run(`async () => {
    const { routerLog, settings } = window.skerrow;
    const providerId = settings.getState().customProviders[0].id;
    const now = Date.now();
    const kinds = ['success', 'success', 'success', 'error', 'wait'];
    const events = Array.from({ length: 400 }, (_, i) => ({
      id: 'ev_bench' + i, ts: now - i * 430_000, kind: kinds[i % kinds.length], task: i % 2 ? 'code' : 'fast',
      target: { providerId, modelId: 'test-model' }, keyId: null, status: i % 5 === 3 ? 503 : undefined,
      message: i % 5 === 3 ? 'Surcharge' : undefined, latencyMs: 900 + (i % 7) * 100, ttftMs: 200 + (i % 11) * 30,
      tokensIn: 1200 + i, tokensOut: 300,
    }));
    routerLog.setState({ events });
  }`);
  const figures = { chat: await scene(app, 'chat'), router: await scene(app, 'router') };
  for (const [name, { frames: times, ticks }] of Object.entries(figures)) {
    const s = [...times].sort((a, b) => a - b);
    const total = s.reduce((a, b) => a + b, 0);
    const p = (q: number) => s[Math.min(s.length - 1, Math.floor(q * s.length))]!;
    console.log(
      `router: ${name.padEnd(6)} view, streaming: ${s.length} frames in ${SCENE_MS} ms (${((s.length * 1000) / total).toFixed(1)} per s), ` +
        `p50 ${p(0.5).toFixed(1)} ms, p95 ${p(0.95).toFixed(1)} ms, max ${s[s.length - 1]!.toFixed(1)} ms, dropped (over ${DROPPED_MS} ms) ${s.filter((t) => t > DROPPED_MS).length}` +
        (ticks.length ? `; refresh ticks ${ticks.length}, mean ${(ticks.reduce((a, b) => a + b, 0) / ticks.length).toFixed(1)} ms, max ${Math.max(...ticks).toFixed(1)} ms` : ''),
    );
  }
});
