// The mascot in the real window: draw time per frame and figure by size and pixel ratio, bake
// time per shape, and the whole app's CPU share while idle with its two mascots on screen
// (sidebar and header) and while the window is hidden, read from /proc.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, it } from 'vitest';
import { appPid, processTree } from '../e2e/support/process';
import { WebDriver, type AppSession } from '../e2e/support/webdriver';

let driver: WebDriver | undefined;
let app: AppSession | undefined;
afterAll(async () => {
  await app?.close();
  await driver?.stop();
});

const CPU_WINDOW_MS = 10_000;
const X_WINDOW = join(import.meta.dirname, '../e2e/support/x-window.py');
const TICKS = 100; // USER_HZ on Linux

/** CPU seconds (user + system) used so far by every process of the tree. */
function cpuSeconds(root: number): number {
  let ticks = 0;
  for (const pid of processTree(root)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // ended meanwhile
    }
  }
  return ticks / TICKS;
}

async function idleShare(root: number, session: AppSession): Promise<{ share: number; frames: number; ticks: number }> {
  const ticks0 = await session.run<number>('async () => window.skerrow.mascot.ticks()');
  const frames0 = await session.run<number>('async () => window.skerrow.mascot.framesDrawn()');
  const cpu0 = cpuSeconds(root);
  const t0 = performance.now();
  await new Promise((r) => setTimeout(r, CPU_WINDOW_MS));
  const cpu1 = cpuSeconds(root);
  const seconds = (performance.now() - t0) / 1000;
  const frames1 = await session.run<number>('async () => window.skerrow.mascot.framesDrawn()');
  const ticks1 = await session.run<number>('async () => window.skerrow.mascot.ticks()');
  return { share: (cpu1 - cpu0) / seconds, frames: frames1 - frames0, ticks: ticks1 - ticks0 };
}

it('mascot figures', async () => {
  driver = await WebDriver.start();
  app = await driver.launch();
  const session = app;
  await session.run("async () => window.skerrow.settings.getState().set({ onboarded: true, language: 'fr' })");
  await session.findText('[data-testid="workspace-switcher"]');

  const look = { type: 'square', color: '#5ab8f6', hat: 'crown', glasses: 'round' };
  console.log('mascot: draw time per frame and figure (update + draw, crown and glasses), ms');
  for (const ratio of [1, 2]) {
    const cells: string[] = [];
    for (const size of [26, 34, 104, 112]) {
      const ms = await session.run<number>('async (size, ratio, look) => window.skerrow.mascot.drawMs(size, ratio, 300, look)', size, ratio, look);
      cells.push(`${size} px ${ms.toFixed(3)}`);
    }
    console.log(`mascot:   ratio ${ratio}: ${cells.join(', ')}`);
  }

  console.log('mascot: bake time per shape, ms, in all (longest idle-time step) at grid 64 / 96 / 128');
  type Bake = Record<string, { total: number; step: number }>;
  const bakes: Record<number, Bake> = {};
  for (const n of [64, 96, 128]) bakes[n] = await session.run<Bake>('async (n) => window.skerrow.mascot.bakeMs(n)', n);
  for (const type of Object.keys(bakes[64]!)) {
    const cells = [64, 96, 128].map((n) => `${bakes[n]![type]!.total.toFixed(0).padStart(4)} (${bakes[n]![type]!.step.toFixed(0).padStart(3)})`);
    console.log(`mascot:   ${type.padEnd(9)} ${cells.join(' / ')}`);
  }

  const root = appPid(session.dataDir);
  if (!root) throw new Error('the app process was not found');
  // Let start-up work settle before measuring.
  await new Promise((r) => setTimeout(r, 3000));
  const shown = await idleShare(root, session);

  const onScreen = await session.run<number>('async () => document.querySelectorAll(\'[data-testid="mascot"]\').length');
  console.log(
    `mascot: idle, ${onScreen} mascots on screen: ${(shown.share * 100).toFixed(2)} % of one core (goal < 2 %), ${shown.frames} figure frames drawn and ${shown.ticks} loop ticks in ${CPU_WINDOW_MS / 1000} s`,
  );

  // The same window with the mascots' loop stopped (the page told it is hidden): the app's own share.
  await session.run("async () => { Object.defineProperty(document, 'hidden', { value: true, configurable: true }); document.dispatchEvent(new Event('visibilitychange')); }");
  const still = await idleShare(root, session);
  await session.run("async () => { delete document.hidden; document.dispatchEvent(new Event('visibilitychange')); }");
  console.log(`mascot: idle, same window with the mascot loop stopped: ${(still.share * 100).toFixed(2)} % of one core, ${still.ticks} loop ticks`);

  // No window manager runs under the test display: the window is unmapped as one would on minimising.
  execFileSync(X_WINDOW, ['unmap', String(root)]);
  await new Promise((r) => setTimeout(r, 1000));
  const state = await session.run<string>('async () => document.visibilityState');
  const hidden = await idleShare(root, session);
  execFileSync(X_WINDOW, ['map', String(root)]);
  console.log(
    `mascot: window hidden (document ${state}): ${(hidden.share * 100).toFixed(2)} % of one core, ${hidden.frames} figure frames drawn and ${hidden.ticks} loop ticks in ${CPU_WINDOW_MS / 1000} s (goal 0)`,
  );
});
