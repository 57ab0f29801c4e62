// The real desktop app under Xvfb, driven through WebKitWebDriver.
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { appPid, processTree } from './support/process';
import { startServer, type TestServer } from './support/servers';
import { until } from './support/until';
import { WebDriver, type AppSession } from './support/webdriver';

let driver: WebDriver;
let app: AppSession;

beforeAll(async () => {
  driver = await WebDriver.start();
  app = await driver.launch();
});

afterAll(async () => {
  await app?.close();
  await driver?.stop();
});

describe('the page', () => {
  it('is served from app://localhost as a secure context with a strict policy', async () => {
    const page = await app.run<{ origin: string; secure: boolean; subtle: boolean; csp: string | null; artifactCsp: string | null }>(`async () => {
      const r = await fetch('/index.html');
      const artifact = await fetch('/artifact.html');
      return { origin: location.origin, secure: isSecureContext, subtle: !!crypto.subtle,
               csp: r.headers.get('content-security-policy'), artifactCsp: artifact.headers.get('content-security-policy') };
    }`);
    expect(page.origin).toBe('app://localhost');
    expect(page.secure).toBe(true);
    expect(page.subtle).toBe(true);
    expect(page.csp).toContain("default-src 'self'");
    // Frames only from the app itself: the artifact frame, whose own policy forbids any network.
    expect(page.csp).toContain("frame-src 'self'");
    expect(page.artifactCsp).toContain("default-src 'none'");
    expect(page.artifactCsp).toContain("connect-src 'none'");
  });

  it('serves each file with its media type, so the style sheet applies', async () => {
    const page = await app.run<{ css: string | null; js: string | null; html: string | null; bg: string }>(`async () => {
      const type = async (url) => (await fetch(url)).headers.get('content-type');
      return { css: await type(document.querySelector('link[rel=stylesheet]').href),
               js: await type(document.querySelector('script[type=module]').src),
               html: await type('/index.html'),
               bg: getComputedStyle(document.body).backgroundColor };
    }`);
    expect(page).toEqual({
      css: 'text/css; charset=utf-8',
      js: 'text/javascript; charset=utf-8',
      html: 'text/html; charset=utf-8',
      bg: 'rgb(11, 11, 12)',
    });
  });

  it('shows the application frame with its own title bar in the window', async () => {
    await app.findText('[data-testid="titlebar"]');
    expect(await app.run('async () => document.querySelectorAll(\'[data-testid="window-buttons"] button\').length')).toBe(3);
    expect(await app.run('async () => document.querySelector(\'[data-testid="workspace-switcher"]\').textContent')).toContain('Skerrow');
    expect(await app.run('async () => window.skerrow.platform.kind')).toBe('desktop');
  });

  it('opens the main window undecorated at its configured size', async () => {
    const state = await app.invoke<Record<string, unknown>>('window.state');
    expect(state).toMatchObject({ label: 'main', title: 'Skerrow', width: 1380, height: 900, decorated: false, resizable: true });
    expect(await app.invoke('app.info')).toEqual({ name: 'Skerrow', version: '0.1.1', identifier: 'app.tolva.desktop' });
  });

  it('never navigates the main frame away from the app', async () => {
    await app.run(`async () => { location.href = 'https://example.org/'; }`);
    await new Promise((r) => setTimeout(r, 500));
    expect(await app.run('async () => location.origin')).toBe('app://localhost');
    await app.run(`async () => { const a = document.createElement('a'); a.href = 'file:///etc/passwd'; document.body.append(a); a.click(); }`);
    await new Promise((r) => setTimeout(r, 300));
    expect(await app.run('async () => location.href')).toMatch(/^app:\/\/localhost\//);
  });

  it('keeps the bridge global out of reach of page scripts', async () => {
    const result = await app.run<{ replaced: boolean; type: string }>(`async () => {
      const before = window.__SKERROW_HOST__;
      try { window.__SKERROW_HOST__ = { invoke: () => 'fake' }; } catch {}
      try { window.__SKERROW_HOST__.invoke = () => 'fake'; } catch {}
      return { replaced: window.__SKERROW_HOST__ !== before, type: typeof window.__SKERROW_HOST__.invoke('app.info').then };
    }`);
    expect(result).toEqual({ replaced: false, type: 'function' });
  });
});

describe('the window process', () => {
  const maps = (pid: number) => readFileSync(`/proc/${pid}/maps`, 'utf8');
  const gl = /libLLVM|_dri\.so|libEGL_mesa|libGLX_mesa/;

  it('loads no GL driver, while the web process has its EGL display and skips GTK\'s GL probe', async () => {
    const host = appPid(app.dataDir)!;
    const web = processTree(host).find((pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces'))!;
    expect(maps(web)).toMatch(/libEGL_mesa/);
    expect(maps(web)).not.toMatch(/libGLX_mesa/);
    expect(maps(host)).not.toMatch(gl);
  });

  it('starts programs with the environment it was given', async () => {
    const root = mkdtempSync(join(tmpdir(), 'skerrow-env-'));
    const run = await app.run<{ stdout: string }>(
      `async (root) => window.__SKERROW_HOST__.invoke('shell_run', { root, command: 'env', timeoutMs: 10000, runId: 'run_env' })`,
      root,
    );
    expect(run.stdout).toContain('HOME=');
    expect(run.stdout).not.toMatch(/^(GDK_GL|__EGL_VENDOR_LIBRARY_FILENAMES)=/m);
  });
});

describe('the development origin (--dev)', () => {
  it('gets the bridge in its top frame', async () => {
    const dev = await startServer((_req, res) => {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end('<!doctype html><html><body><div id="root">dev</div></body></html>');
    }, 1420);
    // A driver holds one session, and the main one is in use.
    const devDriver = await WebDriver.start();
    const session = await devDriver.launch({ args: ['--dev'] });
    try {
      const page = await session.run<{ origin: string; info: { version?: string } }>(
        `async () => ({ origin: location.origin, info: await window.__SKERROW_HOST__.invoke('app.info') })`,
      );
      expect(page.origin).toBe('http://127.0.0.1:1420');
      expect(page.info.version).toMatch(/^\d+\.\d+\.\d+/);
    } finally {
      await session.close();
      await devDriver.stop();
      await dev.close();
    }
  });
});

describe('downloads the page starts', () => {
  it('land in the Downloads folder under a unique name', async () => {
    const dir = join(homedir(), 'Downloads');
    rmSync(dir, { recursive: true, force: true });
    const save = `async (text) => {
      const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
      const a = document.createElement('a');
      a.href = url; a.download = 'tolva-export-2026-12-13.json';
      document.body.append(a); a.click(); a.remove();
    }`;
    await app.run(save, '{"n":1}');
    const first = join(dir, 'tolva-export-2026-12-13.json');
    const second = join(dir, 'tolva-export-2026-12-13 (1).json');
    // Each file once it holds all of its text, however long the download takes.
    const saved = (path: string, text: string) => async () => existsSync(path) && readFileSync(path, 'utf8') === text;
    await until('the first download', saved(first, '{"n":1}'));
    await app.run(save, '{"n":2}');
    await until('the second download', saved(second, '{"n":2}'));
    expect(readFileSync(first, 'utf8')).toBe('{"n":1}');
    expect(await app.run('async () => location.origin')).toBe('app://localhost');
  });
});

describe('the command bridge', () => {
  it('fails a call with a missing or ill-typed argument, naming it, and an unknown command', async () => {
    await expect(app.invoke('secret_set', { id: 'x' })).rejects.toThrow(
      'argument manquant « value » pour la commande secret_set',
    );
    await expect(app.invoke('secret_get', { id: 5 })).rejects.toThrow(
      'argument invalide « id » pour la commande secret_get : texte attendu',
    );
    await expect(app.invoke('no_such_command')).rejects.toThrow('commande inconnue : no_such_command');
    const kind = await app.run(`async () => { try { await window.__SKERROW_HOST__.invoke('no_such_command'); }
      catch (e) { return typeof e; } }`);
    expect(kind).toBe('string');
  });

  it('delivers host events in order to the listeners of their name only', async () => {
    const got = await app.run<{ count: number; ordered: boolean; other: number }>(`async () => {
      const host = window.__SKERROW_HOST__;
      const seen = []; let other = 0;
      const off = host.listen('bench-event', (p) => seen.push(p.index));
      const offOther = host.listen('other-event', () => other++);
      await host.invoke('test.emitEvents', { event: 'bench-event', count: 500 });
      while (seen.length < 500) await new Promise((r) => setTimeout(r, 20));
      off(); offOther();
      return { count: seen.length, ordered: seen.every((v, i) => v === i), other };
    }`);
    expect(got).toEqual({ count: 500, ordered: true, other: 0 });
  });

  it('answers a short command while long ones are still running', async () => {
    const order = await app.run<string[]>(`async () => {
      const host = window.__SKERROW_HOST__;
      const order = [];
      const long = Array.from({ length: 12 }, () => host.invoke('test.sleep', { ms: 1500 }).then(() => order.push('long')));
      await host.invoke('app.info').then(() => order.push('short'));
      await Promise.all(long);
      return order;
    }`);
    expect(order[0]).toBe('short');
    expect(order).toHaveLength(13);
  });
});

describe('the bridge and the frames of the page', () => {
  it('answers the top frame only: a frame made by script has no message handler to call', async () => {
    const out = await app.run<{ frame: string; topWorld: boolean; works: string }>(`async () => {
      const frame = document.createElement('iframe');
      document.body.append(frame);
      const w = frame.contentWindow;
      const handler = w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.skerrow;
      let answer = 'no handler';
      if (handler) {
        answer = await handler.postMessage({ command: 'app.info', args: null }).then(
          (v) => 'answered ' + JSON.stringify(v), (e) => 'refused ' + String(e && e.message || e));
      }
      frame.remove();
      const top = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.skerrow);
      return { frame: answer, topWorld: top, works: (await window.__SKERROW_HOST__.invoke('app.info')).name };
    }`);
    expect(out.frame).toMatch(/^(no handler|refused )/);
    expect(out.topWorld).toBe(false);
    expect(out.works).toBe('Skerrow');
  });
});

describe('results in the page', () => {
  let server: TestServer;
  beforeAll(async () => {
    server = await startServer((_req, res) => {
      res.writeHead(200, { 'content-type': 'text/plain' });
      res.end('ok');
    });
  });
  afterAll(async () => server?.close());

  it('keep the field order the host wrote, in every command family', async () => {
    const root = mkdtempSync(join(tmpdir(), 'skerrow-order-'));
    writeFileSync(join(root, 'a.txt'), 'x');
    const keys = await app.run<Record<string, string[]>>(`async (root, url) => {
      const host = window.__SKERROW_HOST__;
      const keys = (v) => Object.keys(v);
      const entries = await host.invoke('fs_list_dir', { root, path: '.', depth: 1 });
      const matches = await host.invoke('fs_grep', { root, pattern: 'x', glob: null, caseInsensitive: false, maxResults: 5 });
      const run = await host.invoke('shell_run', { root, command: 'echo hi', timeoutMs: 10000, runId: 'run_order' });
      const head = await host.invoke('http.fetch', { requestId: 'order', url, method: 'GET', headers: {} });
      return {
        fsEntry: keys(entries[0]), grep: keys(matches[0]), shell: keys(run),
        info: keys(await host.invoke('system_info')), paths: keys(await host.invoke('system_paths')),
        app: keys(await host.invoke('app.info')), http: keys(head),
      };
    }`, root, `${server.url}/`);
    expect(keys).toEqual({
      fsEntry: ['name', 'path', 'isDir', 'size'],
      grep: ['path', 'line', 'text'],
      shell: ['stdout', 'stderr', 'code', 'durationMs', 'timedOut'],
      info: ['os', 'arch', 'cpuName', 'cpuThreads', 'cpuCores', 'totalRamMb', 'availableRamMb', 'gpus', 'diskFreeMb', 'appleSilicon'],
      paths: ['user', 'computer', 'home', 'documents', 'desktop', 'downloads'],
      app: ['name', 'version', 'identifier'],
      http: ['status', 'statusText', 'headers'],
    });
  });
});

describe('secrets in the real keyring', () => {
  it('round-trips values, including empty and non-ASCII text', async () => {
    const values = ['sk-live-ключ-🔑-é', '', 'x'.repeat(4000)];
    for (const value of values) {
      await app.run('async (v) => window.skerrow.platform.secrets.set("key.e2e", v)', value);
      expect(await app.run('async () => window.skerrow.platform.secrets.get("key.e2e")')).toBe(value);
    }
  });

  it('overwrites, gives null for an unknown id and deletes twice without error', async () => {
    const p = 'window.skerrow.platform.secrets';
    await app.run(`async () => { await ${p}.set('key.twice', 'a'); await ${p}.set('key.twice', 'b'); }`);
    expect(await app.run(`async () => ${p}.get('key.twice')`)).toBe('b');
    await app.run(`async () => { await ${p}.remove('key.twice'); await ${p}.remove('key.twice'); }`);
    expect(await app.run(`async () => ${p}.get('key.twice')`)).toBeNull();
    expect(await app.run(`async () => ${p}.get('key.never-set')`)).toBeNull();
  });

  it('checks the id length in UTF-8 bytes before touching the store', async () => {
    await expect(app.invoke('secret_set', { id: 'a'.repeat(129), value: 'v' })).rejects.toThrow('identifiant de secret invalide');
    await expect(app.invoke('secret_set', { id: '', value: 'v' })).rejects.toThrow('identifiant de secret invalide');
    await expect(app.invoke('secret_get', { id: '€'.repeat(43) })).rejects.toThrow('identifiant de secret invalide');
    await app.invoke('secret_set', { id: 'b'.repeat(128), value: 'ok' });
    expect(await app.invoke('secret_get', { id: 'b'.repeat(128) })).toBe('ok');
  });
});

describe('HTTP from the host', () => {
  let server: TestServer;
  let release: () => void = () => {};
  let closedByClient: Promise<void>;

  beforeAll(async () => {
    let markClosed: () => void = () => {};
    closedByClient = new Promise((r) => (markClosed = r));
    server = await startServer((req, res) => {
      if (req.url === '/stream') {
        res.writeHead(200, { 'content-type': 'text/event-stream', 'x-test': 'yes' });
        res.write('first chunk\n');
        release = () => res.end('second chunk\n');
      } else if (req.url === '/endless') {
        res.writeHead(200, { 'content-type': 'text/plain' });
        const timer = setInterval(() => res.write('tick\n'), 50);
        res.on('close', () => {
          clearInterval(timer);
          markClosed();
        });
      } else if (req.url === '/echo') {
        let body = '';
        req.on('data', (c) => (body += c));
        req.on('end', () => {
          res.writeHead(201, { 'content-type': 'application/json' });
          res.end(JSON.stringify({ method: req.method, auth: req.headers.authorization, body }));
        });
      } else if (req.url === '/redirect-out') {
        res.writeHead(302, { location: 'http://192.0.2.1/' });
        res.end();
      } else {
        res.writeHead(404);
        res.end('nope');
      }
    });
  });
  afterAll(async () => server?.close());

  it('delivers status and headers, then the body in chunks before it ends', async () => {
    const head = await app.run<{ status: number; type: string; custom: string; first: string }>(`async (url) => {
      const r = await window.skerrow.platform.fetch(url);
      const reader = r.body.getReader();
      const first = await reader.read();
      window.__rest = (async () => { let t = ''; for (;;) { const { value, done } = await reader.read();
        if (done) return t; t += new TextDecoder().decode(value); } })();
      return { status: r.status, type: r.headers.get('content-type'), custom: r.headers.get('x-test'),
               first: new TextDecoder().decode(first.value) };
    }`, `${server.url}/stream`);
    expect(head).toEqual({ status: 200, type: 'text/event-stream', custom: 'yes', first: 'first chunk\n' });
    release();
    expect(await app.run('async () => window.__rest')).toBe('second chunk\n');
  });

  it('sends method, headers and body', async () => {
    const out = await app.run(`async (url) => {
      const r = await window.skerrow.platform.fetch(url, { method: 'POST', headers: { Authorization: 'Bearer t' },
        body: JSON.stringify({ q: 'é' }) });
      return { status: r.status, json: await r.json() };
    }`, `${server.url}/echo`);
    expect(out).toEqual({ status: 201, json: { method: 'POST', auth: 'Bearer t', body: '{"q":"é"}' } });
  });

  it('stops the transfer when the caller aborts', async () => {
    const outcome = await app.run<string>(`async (url) => {
      const controller = new AbortController();
      const r = await window.skerrow.platform.fetch(url, { signal: controller.signal });
      const reader = r.body.getReader();
      await reader.read();
      controller.abort();
      try { for (;;) { const { done } = await reader.read(); if (done) return 'ended'; } }
      catch (e) { return e.name; }
    }`, `${server.url}/endless`);
    expect(outcome).toBe('AbortError');
    await Promise.race([
      closedByClient,
      new Promise((_, reject) => setTimeout(() => reject(new Error('the host kept the connection open')), 5000)),
    ]);
  });

  it('refuses plain HTTP to any host but the loopback, also through a redirect', async () => {
    await expect(app.invoke('http.fetch', { requestId: 'r1', url: 'http://example.org/' })).rejects.toThrow(
      'URL non autorisée : http://example.org/',
    );
    const viaPlatform = await app.run(`async () => window.skerrow.platform.fetch('http://10.0.0.1:8080/').then(
      () => 'fetched', (e) => e.message)`);
    expect(viaPlatform).toBe('URL non autorisée : http://10.0.0.1:8080/');
    await expect(
      app.run('async (url) => window.skerrow.platform.fetch(url)', `${server.url}/redirect-out`),
    ).rejects.toThrow('URL non autorisée : http://192.0.2.1/');
  });
});
