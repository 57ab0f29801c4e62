// The updater in the real window: the app shell's schedule reaches the host's update
// commands, and the sidebar card shows a downloaded update. Screenshots go to SKERROW_SHOTS.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { appPid, processTree, waitForExit } from './support/process';
import { WebDriver, type AppSession } from './support/webdriver';
import { until } from './support/until';
import { takeShots } from './support/shots';



describe('updates', () => {
  let driver: WebDriver;
  let app: AppSession;

  const shot = (name: string) => takeShots(app, name);
  const phase = () => app.run<string>('async () => window.skerrow.updater.getState().phase');

  beforeAll(async () => {
    driver = await WebDriver.start();
    app = await driver.launch();
    await app.run(`async () => window.skerrow.settings.getState().set({ language: 'fr', onboarded: true })`);
  });
  afterAll(async () => {
    await app?.close();
    await driver?.stop();
  });

  it('checks by itself after start, through the host, and reports a build without an update channel', async () => {
    // This build has no update address: the host says so, and nothing leaves the machine.
    await expect(app.invoke('update_check')).rejects.toThrow('Les mises à jour ne sont pas configurées dans cette version de Skerrow.');
    await until('the first scheduled check', async () => ((await phase()) === 'unconfigured' ? true : undefined));
    const error = await app.run<string>('async () => window.skerrow.updater.getState().error');
    expect(error).toBe('Les mises à jour ne sont pas configurées dans cette version de Skerrow.');
    expect(await app.run<boolean>('async () => !document.querySelector(\'[data-testid="update-card"]\')')).toBe(true);
  });

  it('shows the card of a downloaded update in the sidebar, disabled while installing', async () => {
    await app.run(`async () => window.skerrow.updater.setState({ phase: 'ready', version: '0.2.0', progress: 1 })`);
    const text = await until('the update card', () =>
      app.run<string | null>('async () => document.querySelector(\'[data-testid="update-card"]\')?.textContent || null'),
    );
    expect(text).toContain('Mise à jour prête');
    expect(text).toContain('Skerrow 0.2.0');
    expect(text).toContain('Redémarrer');
    await shot('update-card-ready');
    await app.run(`async () => window.skerrow.updater.setState({ phase: 'installing' })`);
    const disabled = await until('the installing button', () =>
      app.run<boolean | null>(
        `async () => { const b = document.querySelector('[data-testid="update-restart"]');
          return b && b.textContent === 'Installation…' ? b.disabled : null; }`,
      ),
    );
    expect(disabled).toBe(true);
    await shot('update-card-installing');
  });
});

describe('restarting into an update', () => {
  let driver: WebDriver;
  beforeAll(async () => {
    driver = await WebDriver.start();
  });
  afterAll(async () => {
    await driver?.stop();
  });

  it('restarts the way the window closes: what the page held is saved before the new one starts', async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'skerrow-restart-'));
    const first = await driver.launch({ dataDir });
    const pid = appPid(dataDir)!;
    const tree = processTree(pid);
    // Added just before the restart, well inside the store's write delay: only the page's
    // save before closing can keep it.
    await first
      .run(`async () => {
        const s = window.skerrow;
        s.settings.getState().set({ language: 'fr', onboarded: true });
        await s.chat.getState().hydrate();
        const c = s.chat.getState();
        const id = c.createThread();
        c.appendUser(id, { text: 'Écrit juste avant le redémarrage', attachments: [] });
        await window.__SKERROW_HOST__.invoke('update_restart');
      }`)
      .catch(() => undefined); // the window may be gone before the call is answered
    expect(await waitForExit(tree, 30_000)).toBe(true);
    await first.close();
    // The new instance, started by the old one on the same folder: ended here, so that the
    // driver's own start reads what the old one left.
    const next = await until('the restarted app', async () => appPid(dataDir));
    expect(next).not.toBe(pid);
    const started = processTree(next);
    for (const p of started) process.kill(p, 'SIGKILL');
    expect(await waitForExit(started, 30_000)).toBe(true);
    const again = await driver.launch({ dataDir });
    try {
      const stored = await again.run<string>(`async () => {
        const c = window.skerrow.chat.getState();
        await c.hydrate();
        const threads = await Promise.all(Object.keys(window.skerrow.chat.getState().summaries).map((id) => c.loadThread(id)));
        return JSON.stringify(threads);
      }`);
      expect(stored).toContain('Écrit juste avant le redémarrage');
    } finally {
      await again.close();
    }
  });
});
