// The local model screens in the real window, with no local server anywhere at first: the
// onboarding's offline step installs the stand-in server from a loopback HTTPS release
// server, starts it, pulls a catalog model with visible progress, uses it in a new
// conversation and deletes it; a later start refreshes the models the server has.
// Screenshots of each state go to SKERROW_SHOTS when set.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { copyFileSync, chmodSync, mkdirSync, mkdtempSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FAKE_OLLAMA, freePort } from './peers/ollama-server';
import { REPO, WebDriver, type AppSession } from './support/webdriver';
import { until } from './support/until';
import { takeShots } from './support/shots';

const MODEL = 'qwen3:0.6b';


/** The HTTPS peer of the install tests, serving `dir` with a certificate made for 127.0.0.1. */
async function startReleaseServer(dir: string): Promise<{ port: number; child: ChildProcess }> {
  const made = spawnSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem')], { stdio: 'ignore' });
  if (made.status !== 0) throw new Error('openssl failed');
  const child = spawn('python3', [join(REPO, 'tests/support/https_file_server.py')], { env: { ...process.env, HTTPS_TEST_DIR: dir }, stdio: ['pipe', 'pipe', 'inherit'] });
  const port = await new Promise<number>((resolve, reject) => {
    createInterface({ input: child.stdout! }).on('line', (line) => {
      const m = /^PORT (\d+)/.exec(line);
      if (m) resolve(Number(m[1]));
    });
    child.once('exit', () => reject(new Error('the release server stopped')));
  });
  return { port, child };
}

/** A release archive like the published one: bin/ollama (the stand-in) and a few MB of libraries. */
function buildRelease(target: string): void {
  const stage = mkdtempSync(join(tmpdir(), 'skerrow-release-'));
  mkdirSync(join(stage, 'bin'));
  mkdirSync(join(stage, 'lib/ollama'), { recursive: true });
  copyFileSync(FAKE_OLLAMA, join(stage, 'bin/ollama'));
  chmodSync(join(stage, 'bin/ollama'), 0o755);
  writeFileSync(join(stage, 'lib/ollama/libggml.so'), randomBytes(4 * 1024 * 1024));
  const tar = spawnSync('tar', ['czf', target, '-C', stage, 'bin', 'lib']);
  if (tar.status !== 0) throw new Error('tar failed');
}

describe('local model screens', () => {
  let driver: WebDriver;
  let app: AppSession;
  let release: ChildProcess | undefined;
  let root = '';
  const dataDir = mkdtempSync(join(tmpdir(), 'skerrow-localui-'));
  const releaseDir = mkdtempSync(join(tmpdir(), 'skerrow-release-peer-'));

  const state = <T>(body: string, ...args: unknown[]) => app.run<T>(body, ...args);
  const exists = (testId: string) => state<boolean>('async (id) => !!document.querySelector(`[data-testid="${id}"]`)', testId);
  const attr = (selector: string, name: string) => state<string | null>('async (s, n) => document.querySelector(s)?.getAttribute(n) ?? null', selector, name);
  const phase = () => attr('[data-testid="local-setup"]', 'data-phase');
  const shot = (name: string) => takeShots(app, name);

  /** The server the host started is detached from the app: end it by its pid file, when it is ours. */
  const stopStartedServer = () => {
    try {
      const [pid] = readFileSync(join(process.env.HOME ?? '', '.skerrow/ollama-server.pid'), 'utf8').split(/\s+/);
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(dataDir)) process.kill(Number(pid), 'SIGKILL');
    } catch {
      // nothing started, or already gone
    }
  };

  beforeAll(async () => {
    const port = await freePort();
    root = `http://127.0.0.1:${port}`;
    const peer = await startReleaseServer(releaseDir);
    release = peer.child;
    // Inherited by the driver and so by the app: the server's address, slow pulls to watch,
    // and the release archive from the loopback peer (accepted only under --automation).
    process.env.OLLAMA_HOST = `127.0.0.1:${port}`;
    process.env.FAKE_OLLAMA_PULL_PAUSE = '0.6';
    process.env.SKERROW_TEST_OLLAMA_RELEASE = `https://127.0.0.1:${peer.port}/slow/release.tgz`;
    process.env.SKERROW_TEST_OLLAMA_CA = join(releaseDir, 'cert.pem');
    driver = await WebDriver.start();
    app = await driver.launch({ dataDir });
  });

  afterAll(async () => {
    await app?.close();
    await driver?.stop();
    stopStartedServer();
    release?.kill();
  });

  it('installs, starts, pulls with progress, uses the model in a new conversation and deletes it', async () => {
    // Onboarding: French, then the offline choice.
    await app.click('[data-testid="language-fr"]');
    await app.click('[data-testid="onb-ollama"]');
    await until('the missing server', async () => (await phase()) === 'missing');
    await shot('not-installed');

    // No release published yet: the failure and its text.
    await app.click('[data-testid="local-install"]');
    await until('the error view', async () => (await phase()) === 'error');
    expect(await app.findText('[data-testid="local-error"]')).toBe('Téléchargement refusé (HTTP 404 Not Found)');
    await shot('error');

    buildRelease(join(releaseDir, 'release.part'));
    renameSync(join(releaseDir, 'release.part'), join(releaseDir, 'release.tgz'));
    await app.click('[data-testid="local-retry"]');
    await until('the missing server again', async () => (await phase()) === 'missing');
    await app.click('[data-testid="local-install"]');
    // The download shows how far it went.
    const during = await until('download progress', async () => {
      const value = Number(await attr('[data-testid="local-install-progress"]', 'aria-valuenow'));
      return value > 0 && value < 100 ? value : undefined;
    });
    expect(during).toBeGreaterThan(0);
    expect(await app.findText('[data-testid="local-install-amount"]')).toMatch(/^\d+ \/ 4 Mo/);
    await shot('installing');
    await until('the model browser', () => exists('local-browser'), 60_000);
    expect(await app.findText('[data-testid="local-machine"]')).toContain('Ollama 0.0.0-fake');
    expect(await app.invoke('ollama_status')).toMatchObject({ installed: true, running: true, path: join(dataDir, 'ollama/bin/ollama') });
    await shot('running');
    await state('async () => document.querySelector(\'[data-testid="local-recommendation"]\').scrollIntoView({ block: "center" })');
    await shot('recommendation');

    // Pull a catalog model from its row, with visible progress.
    await app.click('[data-testid="local-tab-all"]');
    await app.type('[data-testid="local-search"]', MODEL);
    const row = `[data-testid="local-row-${MODEL}"]`;
    expect(await attr(row, 'data-state')).toBe('available');
    // Not pulled yet: it cannot be chosen.
    expect(await exists('local-row-use')).toBe(false);
    await app.click(`${row} [data-testid="local-row-install"]`);
    const shown = new Set<string>();
    await until('a percentage', async () => {
      const text = await state<string | null>('async (s) => document.querySelector(s)?.innerText ?? null', `${row} [data-testid="local-row-progress"]`);
      const pct = text && /(\d+) %/.exec(text);
      if (pct) shown.add(pct[1]!);
      return shown.size >= 2;
    });
    await state('async (s) => document.querySelector(s).scrollIntoView({ block: "center" })', row);
    await shot('pulling');
    await until('the pulled model', async () => (await attr(row, 'data-state')) === 'installed', 120_000);
    expect([...shown].every((p) => Number(p) > 0 && Number(p) <= 100)).toBe(true);

    // "Utiliser" with no conversation open makes one, pinned to the model.
    await app.click(`${row} [data-testid="local-row-use"]`);
    const thread = await state<{ id: string; pinned: unknown }>(
      "async () => { const s = window.skerrow.chat.getState(); return { id: s.activeThreadId, pinned: s.threads[s.activeThreadId]?.settings.pinned }; }",
    );
    expect(thread.pinned).toEqual({ providerId: 'ollama', modelId: MODEL });
    // The composer is not part of this build: the message goes through the agent facade.
    const answer = await state<{ text: string; provider: string | null; model: string | null }>(
      `async (id) => {
        await window.skerrow.agent.send(id, 'Bonjour');
        const t = window.skerrow.chat.getState().threads[id];
        const last = Object.values(t.nodes).filter((n) => n.role === 'assistant').at(-1);
        const text = last.parts.filter((p) => p.type === 'text').map((p) => p.text).join('');
        return { text, provider: last.route?.providerId ?? null, model: last.route?.modelId ?? null };
      }`,
      thread.id,
    );
    expect(answer.text).toBe('Bonjour depuis le modèle local.');
    expect([answer.provider, answer.model]).toEqual(['ollama', MODEL]);

    // Delete it, confirming first.
    await app.click(`${row} [data-testid="local-row-delete"]`);
    await app.click(`${row} [data-testid="local-row-confirm-delete"]`);
    await until('the deleted model', async () => (await attr(row, 'data-state')) === 'available');
    const tags = (await (await fetch(`${root}/api/tags`)).json()) as { models: { name: string }[] };
    expect(tags.models.map((m) => m.name)).not.toContain(MODEL);
    await app.click('[data-testid="local-finish-later"]');
    await until('the onboarding to close', async () => !(await exists('onboarding')));
  }, 240_000);

  it('refreshes the local models at start-up', async () => {
    // A model pulled outside the app while it was closed.
    await app.close();
    const pulled = await fetch(`${root}/api/pull`, { method: 'POST', body: JSON.stringify({ model: 'tiny:1b', stream: false }) });
    await pulled.text();
    app = await driver.launch({ dataDir });
    await until('tiny:1b in the routing policy', () =>
      state<boolean>("async () => window.skerrow.settings.getState().policy.fast.some((t) => t.providerId === 'ollama' && t.modelId === 'tiny:1b')"),
    );
  }, 120_000);
});
