// Bridge figures of the real app: invoke round trips, host → page events, cold start,
// and the memory of the whole process tree after load.
import { execFileSync } from 'node:child_process';
import { afterAll, it } from 'vitest';
import { WebDriver, type AppSession } from '../e2e/support/webdriver';
import { treeMemory } from './tree-memory';

let driver: WebDriver | undefined;
let app: AppSession | undefined;
afterAll(async () => {
  await app?.close();
  await driver?.stop();
});

it('bridge figures', async () => {
  driver = await WebDriver.start();
  const t0 = Date.now();
  app = await driver.launch();
  const loadAt = await app.run<number>(`async () => {
    if (document.readyState !== 'complete') await new Promise((r) => addEventListener('load', r, { once: true }));
    const nav = performance.getEntriesByType('navigation')[0];
    return performance.timeOrigin + nav.loadEventEnd;
  }`);
  const coldStartMs = loadAt - t0;

  const figures = await app.run<Record<string, number>>(`async () => {
    const host = window.__SKERROW_HOST__;
    const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(p * s.length))]; };
    const out = {};
    for (const [label, command, args] of [['runtime', 'test.sleep', { ms: 0 }], ['ui', 'app.info', undefined]]) {
      for (let i = 0; i < 50; i++) await host.invoke(command, args);
      const times = [];
      let start = performance.now();
      for (let i = 0; i < 1000; i++) { const t = performance.now(); await host.invoke(command, args); times.push(performance.now() - t); }
      out[label + 'SeqTotalMs'] = performance.now() - start;
      out[label + 'SeqP50Ms'] = pct(times, 0.5);
      out[label + 'SeqP99Ms'] = pct(times, 0.99);
      const conc = [];
      start = performance.now();
      await Promise.all(Array.from({ length: 1000 }, () => { const t = performance.now();
        return host.invoke(command, args).then(() => conc.push(performance.now() - t)); }));
      out[label + 'ConcTotalMs'] = performance.now() - start;
      out[label + 'ConcP50Ms'] = pct(conc, 0.5);
      out[label + 'ConcP99Ms'] = pct(conc, 0.99);
    }
    let got = 0;
    let done;
    const all = new Promise((r) => (done = r));
    const off = host.listen('bench-event', () => { if (++got === 1000) done(); });
    const start = performance.now();
    await host.invoke('test.emitEvents', { event: 'bench-event', count: 1000 });
    await all;
    out.events1000Ms = performance.now() - start;
    off();
    return out;
  }`);

  await new Promise((r) => setTimeout(r, 1500));
  const pid = Number(
    execFileSync('pgrep', ['-n', '-f', '--', `skerrow --automation --data-dir=${app.dataDir}`], { encoding: 'utf8' }).trim().split('\n')[0],
  );
  const memory = treeMemory(pid);

  const f = (n: number) => n.toFixed(3);
  console.log(`bridge: cold start to load event ${coldStartMs.toFixed(0)} ms (through WebKitWebDriver)`);
  for (const lane of ['ui', 'runtime']) {
    console.log(
      `bridge: ${lane} lane, 1000 sequential: total ${f(figures[`${lane}SeqTotalMs`]!)} ms, p50 ${f(figures[`${lane}SeqP50Ms`]!)} ms, p99 ${f(figures[`${lane}SeqP99Ms`]!)} ms`,
    );
    console.log(
      `bridge: ${lane} lane, 1000 concurrent: total ${f(figures[`${lane}ConcTotalMs`]!)} ms, p50 ${f(figures[`${lane}ConcP50Ms`]!)} ms, p99 ${f(figures[`${lane}ConcP99Ms`]!)} ms`,
    );
  }
  console.log(`bridge: 1000 events host → page in ${f(figures.events1000Ms!)} ms`);
  console.log(`bridge: after load, ${memory.processes} processes, RSS ${memory.rssMb} MiB, PSS ${memory.pssMb} MiB`);
});
