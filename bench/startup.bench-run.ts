// Cold start of the real app, without WebDriver: build/skerrow runs N times with the
// start-up trace on (the host prints each phase in ms since the process started, the page
// reports its first paint), then the memory of its process tree after load. The reference
// is the same host showing a one-line page (--dev, served on the development origin): what
// WebKit and the host cost before the app's own page adds anything.
import { spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { it } from 'vitest';
import { APP_BINARY } from '../e2e/support/webdriver';
import { alive } from '../e2e/support/process';
import { startServer } from '../e2e/support/servers';
import { processMemory, type ProcessMemory } from './tree-memory';

const RUNS = Number(process.env.SKERROW_BENCH_RUNS ?? 7);
const SETTLE_MS = 2000;

interface Run {
  phases: Map<string, number>;
  spawnToPaintMs: number;
  memory: ProcessMemory[];
}

// The reference page: it renders into #root from a script, as the app does.
const BLANK_PAGE =
  '<!doctype html><html><head><meta charset="utf-8"></head><body><div id="root"></div>' +
  "<script>document.getElementById('root').textContent = 'Bonjour';</script></body></html>";

// On the development origin, which the host allows with --dev.
const serveBlankPage = () =>
  startServer((_req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(BLANK_PAGE);
  }, 1420);

async function startOnce(dataDir: string, args: string[] = []): Promise<Run> {
  const t0 = performance.now();
  const child = spawn(APP_BINARY, [`--data-dir=${dataDir}`, ...args], {
    env: { ...process.env, SKERROW_STARTUP_TRACE: '1' },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const phases = new Map<string, number>();
  let spawnToPaintMs = 0;
  let buffered = '';
  const painted = new Promise<void>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no first paint within 60 s')), 60_000);
    child.stderr!.on('data', (data: Buffer) => {
      buffered += data.toString('utf8');
      let nl;
      while ((nl = buffered.indexOf('\n')) >= 0) {
        const line = buffered.slice(0, nl);
        buffered = buffered.slice(nl + 1);
        const m = /^startup:\s+([\d.]+) ms (.*)$/.exec(line);
        if (!m) continue;
        const phase = m[2]!.replace(/-[\w-]{8}\.(js|css)/, '.$1').replace(/^received app:\/\/localhost/, 'received ');
        if (!phases.has(phase)) phases.set(phase, Number(m[1]));
        if (phase === 'first paint') {
          spawnToPaintMs = performance.now() - t0;
          clearTimeout(timer);
          resolve();
        }
      }
    });
    child.on('exit', (code) => reject(new Error(`app exited (${code}) before its first paint`)));
  });
  await painted;
  await new Promise((r) => setTimeout(r, SETTLE_MS));
  const memory = processMemory(child.pid!);
  child.kill('SIGTERM');
  for (let i = 0; i < 100 && memory.some((p) => alive(p.pid)); i++) await new Promise((r) => setTimeout(r, 100));
  return { phases, spawnToPaintMs, memory };
}

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2]! : (s[s.length / 2 - 1]! + s[s.length / 2]!) / 2;
};
const span = (xs: number[]) => `${median(xs).toFixed(0)} ms (range ${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)})`;

function report(what: string, runs: Run[]) {
  const names = [...new Set(runs.flatMap((r) => [...r.phases.keys()]))];
  const rows = names
    .map((name) => ({ name, times: runs.map((r) => r.phases.get(name)).filter((t): t is number => t !== undefined) }))
    .sort((a, b) => median(a.times) - median(b.times));
  console.log(`startup: ${what}, ${runs.length} runs, ms since process start (median, range)`);
  for (const row of rows) console.log(`startup:   ${row.name.padEnd(44)} ${span(row.times)}`);
  console.log(`startup: spawn to first paint seen by the launcher: ${span(runs.map((r) => r.spawnToPaintMs))}`);

  const byName = new Map<string, ProcessMemory[]>();
  for (const r of runs) for (const p of r.memory) byName.set(p.name, [...(byName.get(p.name) ?? []), p]);
  console.log(`startup: memory ${SETTLE_MS} ms after the first paint (median of ${runs.length} runs)`);
  for (const [name, ps] of byName) {
    console.log(
      `startup:   ${name.padEnd(22)} RSS ${median(ps.map((p) => p.rssMb)).toFixed(1)} MiB, PSS ${median(ps.map((p) => p.pssMb)).toFixed(1)} MiB`,
    );
  }
  const totals = (f: (p: ProcessMemory) => number) => median(runs.map((r) => r.memory.reduce((s, p) => s + f(p), 0)));
  console.log(
    `startup:   tree (${runs[0]!.memory.length} processes)    RSS ${totals((p) => p.rssMb).toFixed(1)} MiB, PSS ${totals((p) => p.pssMb).toFixed(1)} MiB`,
  );
  return { paint: median(runs.map((r) => r.phases.get('first paint') ?? NaN)), pss: totals((p) => p.pssMb) };
}

it('start-up figures', async () => {
  const blank = await serveBlankPage();
  try {
    // One start of each first so every measured run finds the same data folder and warm file cache.
    const dataDir = mkdtempSync(join(tmpdir(), 'skerrow-startup-'));
    const blankDir = mkdtempSync(join(tmpdir(), 'skerrow-startup-blank-'));
    await startOnce(dataDir);
    await startOnce(blankDir, ['--dev']);
    const app: Run[] = [];
    const reference: Run[] = [];
    // Interleaved, so that a busy spell of the machine weighs on both alike.
    for (let i = 0; i < RUNS; i++) {
      app.push(await startOnce(dataDir));
      reference.push(await startOnce(blankDir, ['--dev']));
    }
    const a = report('the app', app);
    const r = report('reference: the same host showing a one-line page', reference);
    console.log(
      `startup: the app against the one-line page: first paint ${(a.paint / r.paint).toFixed(2)}× (${(a.paint - r.paint).toFixed(0)} ms more), ` +
        `tree PSS ${(a.pss / r.pss).toFixed(2)}× (${(a.pss - r.pss).toFixed(1)} MiB more)`,
    );
  } finally {
    await blank.close();
  }
});
