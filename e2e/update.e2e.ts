// The updater in the real window: the app shell's schedule reaches the host's update
// commands, and the sidebar card shows a downloaded update. Screenshots go to SKERROW_SHOTS.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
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
