// Start-up outside the automation session: flags and the failure message.
import { spawnSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { APP_BINARY } from './support/webdriver';

function runApp(args: string[], env: Record<string, string | undefined>) {
  const clean = { ...process.env, ...env };
  for (const [k, v] of Object.entries(env)) if (v === undefined) delete clean[k];
  return spawnSync(APP_BINARY, args, { env: clean as NodeJS.ProcessEnv, encoding: 'utf8', timeout: 20_000 });
}

describe('start-up', () => {
  it('stops with "error while running Skerrow" when the window cannot be opened', () => {
    const r = runApp([], { DISPLAY: undefined, WAYLAND_DISPLAY: undefined });
    expect(r.status).toBe(1);
    expect(r.stderr).toContain('error while running Skerrow');
  });

  it.each([['--bogus'], ['--data-dir=']])('refuses the malformed flag %s before opening anything', (flag) => {
    const r = runApp([flag], {});
    expect(r.status).toBe(2);
    expect(r.stderr.length).toBeGreaterThan(0);
  });
});
