// The local model server in the real app, with the stand-in `ollama` first on PATH: the host
// finds it, starts it, a model is pulled with progress, and the router gets an answer from it.
import { mkdtempSync, readFileSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FAKE_OLLAMA, freePort } from './peers/ollama-server';
import { WebDriver, type AppSession } from './support/webdriver';

let driver: WebDriver;
let app: AppSession | undefined;
const bin = mkdtempSync(join(tmpdir(), 'skerrow-ollama-bin-'));
let root = '';

/** The server the host started is detached from the app: end it by its pid file. */
function stopStartedServer(): void {
  try {
    const [pid] = readFileSync(join(process.env.HOME ?? '', '.skerrow/ollama-server.pid'), 'utf8').split(/\s+/);
    const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
    if (cmdline.includes(join(bin, 'ollama'))) process.kill(Number(pid), 'SIGKILL');
  } catch {
    // nothing started, or already gone
  }
}

beforeAll(async () => {
  symlinkSync(FAKE_OLLAMA, join(bin, 'ollama'));
  const port = await freePort();
  root = `http://127.0.0.1:${port}`;
  // Inherited by the driver and so by the app it starts.
  process.env.PATH = `${bin}:${process.env.PATH ?? ''}`;
  process.env.OLLAMA_HOST = `127.0.0.1:${port}`;
  driver = await WebDriver.start();
});

afterAll(async () => {
  await app?.close();
  await driver?.stop();
  stopStartedServer();
});

describe('local model server', () => {
  it('status, start, pull with progress, then an answer through the router', async () => {
    app = await driver.launch();
    const status = await app.invoke<{ installed: boolean; path: string | null; canAutoInstall: boolean }>('ollama_status');
    expect(status).toMatchObject({ installed: true, path: join(bin, 'ollama'), canAutoInstall: true });
    expect(await app.invoke('ollama_start')).toBe('0.0.0-fake');
    expect(await app.invoke('ollama_status')).toMatchObject({ running: true, version: '0.0.0-fake' });

    const pulled = await app.run<{ seen: number[]; installed: string[]; pulls: number }>(
      `async (root) => {
        const local = window.skerrow.localModels(root);
        const seen = [];
        const stop = local.store.subscribe((s) => { const p = s.pulls['tiny:1b']; if (p) seen.push(p.completed); });
        await local.pullModel('tiny:1b');
        stop();
        const s = local.store.getState();
        return { seen, installed: s.installed.map((m) => m.name), pulls: Object.keys(s.pulls).length };
      }`,
      root,
    );
    expect(pulled.seen.filter((n) => n > 0).length).toBeGreaterThan(2);
    expect(pulled.seen.at(-1)).toBe(4_000_000);
    expect(pulled.installed).toContain('tiny:1b');
    expect(pulled.pulls).toBe(0);

    const answer = await app.run<{ text: string; target: { modelId: string } | null }>(
      `async (root) => {
        const s = window.skerrow.settings.getState();
        const id = s.addCustomProvider({ name: 'Local', baseUrl: root + '/v1', defaultLimits: {}, quirks: { noAuth: true, ollamaNative: true },
          models: [{ id: 'tiny:1b', label: 'Tiny', context: 8192, caps: { tools: false, vision: false, reasoning: false } }] });
        for (const task of ['code', 'reasoning', 'fast', 'vision', 'long']) s.setPolicy(task, [{ providerId: id, modelId: 'tiny:1b' }]);
        return window.skerrow.router.complete({ task: 'fast', messages: [{ role: 'user', content: 'Bonjour' }] });
      }`,
      root,
    );
    expect(answer.text).toBe('Bonjour depuis le modèle local.');
    expect(answer.target?.modelId).toBe('tiny:1b');
  }, 120_000);
});
