// A minimal W3C WebDriver client for WebKitWebDriver driving the real desktop app.
import { spawn, type ChildProcess } from 'node:child_process';
import { createServer } from 'node:net';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

export const REPO = resolve(import.meta.dirname, '../..');
export const APP_BINARY = process.env.SKERROW_BINARY ?? join(REPO, 'build/skerrow');
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
/** WebDriver's codes for the keys that have no character. */
const KEYS: Record<string, string> = {
  Control: '\uE009',
  Shift: '\uE008',
  Alt: '\uE00A',
  Escape: '\uE00C',
  Enter: '\uE007',
  Tab: '\uE004',
  Delete: '\uE017',
  ArrowDown: '\uE015',
  ArrowUp: '\uE013',
  F2: '\uE032',
};

export function freePort(): Promise<number> {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => resolvePort(port));
    });
  });
}

async function waitUntil<T>(what: string, ms: number, probe: () => Promise<T | undefined>): Promise<T> {
  const deadline = Date.now() + ms;
  let last: unknown;
  while (Date.now() < deadline) {
    try {
      const value = await probe();
      if (value !== undefined) return value;
    } catch (error) {
      last = error;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${String(last)}` : ''}`);
}

export interface AppSession {
  dataDir: string;
  /** Runs `body` (an async function's source taking `args`) in the page and returns its value. */
  run<T = unknown>(body: string, ...args: unknown[]): Promise<T>;
  /** Invokes a host command through the page's bridge; rejects with the host's error text. */
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  findText(selector: string): Promise<string>;
  /** Clicks the first element matching the selector once it is there. */
  click(selector: string): Promise<void>;
  /** Types into the element. */
  type(selector: string, text: string): Promise<void>;
  /** Types on the keyboard, into whatever has the focus. */
  typeKeys(text: string): Promise<void>;
  /** Presses keys with the given modifiers held ('Control', 'Shift'), e.g. press(['Control'], 'k'). */
  press(modifiers: string[], key: string): Promise<void>;
  /** Sets the window's outer size. */
  resize(width: number, height: number): Promise<void>;
  screenshot(): Promise<Buffer>;
  close(): Promise<void>;
}

export class WebDriver {
  private constructor(
    private readonly child: ChildProcess,
    readonly url: string,
  ) {}

  /** With `target` (ip:port of an app's inspector server), sessions attach to that running app. */
  static async start(options: { target?: string } = {}): Promise<WebDriver> {
    if (!process.env.DISPLAY) throw new Error('DISPLAY is not set: run the end-to-end tests through scripts/with-test-env');
    const port = await freePort();
    const args = [`--port=${port}`, '--host=127.0.0.1', ...(options.target ? [`--target=${options.target}`] : [])];
    const child = spawn('WebKitWebDriver', args, { stdio: 'ignore' });
    const driver = new WebDriver(child, `http://127.0.0.1:${port}`);
    await waitUntil('WebKitWebDriver', 15_000, async () => {
      const r = await fetch(`${driver.url}/status`);
      return r.ok ? true : undefined;
    });
    return driver;
  }

  async request<T>(method: string, path: string, body?: unknown): Promise<T> {
    const r = await fetch(`${this.url}${path}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(60_000),
    });
    const json = (await r.json()) as { value: T & { error?: string; message?: string } };
    if (!r.ok) throw new Error(`${method} ${path}: ${json.value?.error} ${json.value?.message}`);
    return json.value;
  }

  /** Starts the real app under automation with its own data folder (a new one unless given). */
  async launch(options: { dataDir?: string; args?: string[] } = {}): Promise<AppSession> {
    const dataDir = options.dataDir ?? mkdtempSync(join(tmpdir(), 'skerrow-data-'));
    return this.open(dataDir, {
      binary: APP_BINARY,
      args: ['--automation', `--data-dir=${dataDir}`, ...(options.args ?? [])],
    });
  }

  /** A session on the app this driver targets (see AttachableApp). */
  attach(dataDir: string): Promise<AppSession> {
    return this.open(dataDir, {});
  }

  private async open(dataDir: string, browserOptions: object): Promise<AppSession> {
    const session = await this.request<{ sessionId: string }>('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': browserOptions } },
    });
    const base = `/session/${session.sessionId}`;
    const run = async <T>(body: string, ...args: unknown[]): Promise<T> => {
      const script = `const done = arguments[arguments.length - 1];
        const args = Array.prototype.slice.call(arguments, 0, -1);
        Promise.resolve().then(() => (${body})(...args)).then(
          (value) => done({ ok: true, value: value === undefined ? null : value }),
          (error) => done({ ok: false, error: typeof error === 'string' ? error : String(error && error.message || error) }));`;
      const out = await this.request<{ ok: boolean; value: T; error: string }>('POST', `${base}/execute/async`, {
        script,
        args,
      });
      if (!out.ok) throw new Error(out.error);
      return out.value;
    };
    const find = async (selector: string) => {
      const el = await waitUntil(`element ${selector}`, 15_000, async () =>
        this.request<Record<string, string>>('POST', `${base}/element`, { using: 'css selector', value: selector }),
      );
      return el[ELEMENT]!;
    };
    await waitUntil('the page to load', 20_000, async () =>
      (await run<string>('async () => document.readyState')) === 'complete' ? true : undefined,
    );
    return {
      dataDir,
      run,
      invoke: (command, args) =>
        run('async (c, a) => window.__SKERROW_HOST__.invoke(c, a)', command, args ?? null),
      findText: async (selector) => {
        const el = await waitUntil(`element ${selector}`, 15_000, async () =>
          this.request<Record<string, string>>('POST', `${base}/element`, { using: 'css selector', value: selector }),
        );
        return this.request<string>('GET', `${base}/element/${el[ELEMENT]}/text`);
      },
      click: async (selector) => {
        const el = await find(selector);
        await this.request('POST', `${base}/element/${el}/click`, {});
      },
      type: async (selector, text) => {
        const el = await find(selector);
        await this.request('POST', `${base}/element/${el}/value`, { text });
      },
      typeKeys: async (text) => {
        const actions = [...text].flatMap((c) => [
          { type: 'keyDown', value: c },
          { type: 'keyUp', value: c },
        ]);
        await this.request('POST', `${base}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions }] });
      },
      press: async (modifiers, key) => {
        const code = (name: string) => KEYS[name] ?? name;
        const actions = [
          ...modifiers.map((m) => ({ type: 'keyDown', value: code(m) })),
          { type: 'keyDown', value: code(key) },
          { type: 'keyUp', value: code(key) },
          ...modifiers.reverse().map((m) => ({ type: 'keyUp', value: code(m) })),
        ];
        await this.request('POST', `${base}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions }] });
        await this.request('DELETE', `${base}/actions`).catch(() => undefined);
      },
      resize: async (width, height) => {
        await this.request('POST', `${base}/window/rect`, { width, height });
      },
      screenshot: async () => Buffer.from(await this.request<string>('GET', `${base}/screenshot`), 'base64'),
      close: async () => {
        await this.request('DELETE', base).catch(() => undefined);
      },
    };
  }

  async stop(): Promise<void> {
    this.child.kill('SIGTERM');
    await new Promise((r) => setTimeout(r, 100));
  }
}

/**
 * The app started by the test itself with its inspector server open, and a driver aimed at
 * it. The driver ends a session whose page crashed or hung; `attach` opens a new one on the
 * same running app.
 */
export class AttachableApp {
  private constructor(
    readonly child: ChildProcess,
    readonly driver: WebDriver,
    readonly dataDir: string,
  ) {}

  static async start(dataDir = mkdtempSync(join(tmpdir(), 'skerrow-data-'))): Promise<AttachableApp> {
    const target = `127.0.0.1:${await freePort()}`;
    const child = spawn(APP_BINARY, ['--automation', `--data-dir=${dataDir}`], {
      env: { ...process.env, WEBKIT_INSPECTOR_SERVER: target },
      stdio: 'ignore',
    });
    const driver = await WebDriver.start({ target });
    return new AttachableApp(child, driver, dataDir);
  }

  /** Opens a session once the app's inspector server takes one. */
  attach(): Promise<AppSession> {
    return waitUntil('a session on the app', 60_000, () => this.driver.attach(this.dataDir));
  }

  async stop(): Promise<void> {
    this.child.kill('SIGKILL');
    await this.driver.stop();
  }
}
