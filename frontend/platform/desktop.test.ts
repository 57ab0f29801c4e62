import { describe, expect, it, vi } from 'vitest';
import { createDesktopPlatform, takeRecovery } from './desktop';
import { FakeHost } from './fakeHost';
import { captureSize } from './captureDisplay';

function setup() {
  const host = new FakeHost();
  return { host, platform: createDesktopPlatform(host) };
}

describe('desktop platform: command mapping', () => {
  it('fills grep defaults and the screen capture default', async () => {
    const { host, platform } = setup();
    host.handlers.fs_grep = () => [];
    host.handlers.screen_capture = () => ({ dataUrl: 'data:', width: 1, height: 1 });
    await platform.fs.grep('/p', 'x', {});
    await platform.fs.grep('/p', 'y', { glob: '*.ts', caseInsensitive: true, maxResults: 5 });
    await platform.screen.capture();
    await platform.screen.capture({ hideWindow: false });
    expect(host.calls.map((c) => c.args)).toEqual([
      { root: '/p', pattern: 'x', glob: null, caseInsensitive: false, maxResults: 200 },
      { root: '/p', pattern: 'y', glob: '*.ts', caseInsensitive: true, maxResults: 5 },
      { hideWindow: true },
      { hideWindow: false },
    ]);
  });

  it('lets the host reach a private address only when asked to', async () => {
    const { host, platform } = setup();
    host.handlers.web_fetch = () => ({ url: 'u', title: 't', text: '' });
    host.handlers.web_screenshot = () => ({ dataUrl: 'data:', width: 1, height: 1 });
    await platform.web.fetchPage('http://10.0.0.1/');
    await platform.web.fetchPage('http://10.0.0.1/', { allowPrivate: true });
    await platform.web.screenshot('http://10.0.0.1/', { allowPrivate: false });
    await platform.web.screenshot('http://10.0.0.1/', { allowPrivate: true });
    expect(host.calls.map((c) => c.args)).toEqual([
      { url: 'http://10.0.0.1/' },
      { url: 'http://10.0.0.1/', allowPrivate: true },
      { url: 'http://10.0.0.1/' },
      { url: 'http://10.0.0.1/', allowPrivate: true },
    ]);
  });

  it('calls commands without arguments where they take none and passes errors unchanged', async () => {
    const { host, platform } = setup();
    host.handlers.system_info = () => ({ os: 'Debian' });
    host.handlers.secret_get = () => {
      throw 'identifiant de secret invalide';
    };
    await platform.system.info();
    expect(host.calls[0]).toEqual({ command: 'system_info', args: undefined });
    await expect(platform.secrets.get('')).rejects.toBe('identifiant de secret invalide');
    await expect(platform.fs.readFile('/p', 'a')).rejects.toBe('commande inconnue : fs_read_file');
  });

  it('maps secrets onto the secret commands', async () => {
    const { host, platform } = setup();
    const store = new Map<string, string>();
    host.handlers.secret_set = (a) => void store.set(a!.id as string, a!.value as string);
    host.handlers.secret_get = (a) => store.get(a!.id as string) ?? null;
    host.handlers.secret_delete = (a) => void store.delete(a!.id as string);
    await platform.secrets.set('key.k1', 'v');
    expect(await platform.secrets.get('key.k1')).toBe('v');
    await platform.secrets.remove('key.k1');
    expect(await platform.secrets.get('key.k1')).toBeNull();
    expect(platform.secrets.secure).toBe(true);
  });

  it('returns null from the folder dialog unless it answers one path', async () => {
    const { host, platform } = setup();
    const answers: unknown[] = ['/home/u/proj', null, ['/a', '/b']];
    host.handlers['dialog.pickFolder'] = () => answers.shift();
    expect(await platform.fs.pickFolder()).toBe('/home/u/proj');
    expect(await platform.fs.pickFolder()).toBeNull();
    expect(await platform.fs.pickFolder()).toBeNull();
    expect(host.calls[0]!.args).toEqual({ title: 'Choisir un dossier de travail' });
  });

  it('never lets openExternal fail towards its caller', async () => {
    const { host, platform } = setup();
    host.handlers['opener.open'] = () => {
      throw 'URL non autorisée';
    };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await expect(platform.openExternal('ftp://x')).resolves.toBeUndefined();
    expect(warn.mock.calls[0]![0]).toBe('Impossible d’ouvrir ftp://x');
    warn.mockRestore();
  });
});

describe('desktop platform: shell runs', () => {
  it('gives two concurrent runs only their own chunks and drops the subscription after', async () => {
    const { host, platform } = setup();
    const pending: Array<(r: unknown) => void> = [];
    host.handlers.shell_run = () => new Promise((resolve) => pending.push(resolve));
    const a: string[] = [];
    const b: string[] = [];
    const runA = platform.shell.run('/p', 'a', { timeoutMs: 1000, onChunk: (s, c) => a.push(`${s}:${c}`) });
    const runB = platform.shell.run('/p', 'b', { timeoutMs: 1000, onChunk: (s, c) => b.push(`${s}:${c}`) });
    await Promise.resolve();
    const [idA, idB] = host.calls.map((c) => c.args!.runId as string);
    expect(idA).toMatch(/^run_/);
    expect(idA).not.toBe(idB);
    host.emit('shell-output', { runId: idA, stream: 'stdout', chunk: 'one' });
    host.emit('shell-output', { runId: idB, stream: 'stderr', chunk: 'two' });
    host.emit('shell-output', { runId: 'run_other', stream: 'stdout', chunk: 'x' });
    expect(host.listenerCount('shell-output')).toBe(2);
    pending.forEach((resolve) => resolve({ code: 0 }));
    await Promise.all([runA, runB]);
    expect(a).toEqual(['stdout:one']);
    expect(b).toEqual(['stderr:two']);
    expect(host.listenerCount('shell-output')).toBe(0);
  });

  it('kills the run on abort, ignores a failing kill, and settles with the host report', async () => {
    const { host, platform } = setup();
    let finish: (r: unknown) => void = () => {};
    host.handlers.shell_run = (args) => {
      expect(args).toMatchObject({ root: '/p', command: 'sleep 9', timeoutMs: 5000 });
      return new Promise((resolve) => (finish = resolve));
    };
    host.handlers.shell_kill = () => {
      finish({ stdout: '', stderr: '', code: null, durationMs: 3, timedOut: false });
      throw 'gone already';
    };
    const controller = new AbortController();
    const run = platform.shell.run('/p', 'sleep 9', { timeoutMs: 5000, signal: controller.signal });
    await Promise.resolve();
    controller.abort();
    await expect(run).resolves.toMatchObject({ code: null, timedOut: false });
    expect(host.calls.filter((c) => c.command === 'shell_kill')).toHaveLength(1);
  });
});

describe('desktop platform: MCP servers', () => {
  it('routes lines by server id and drops only the exiting server subscriptions', async () => {
    const { host, platform } = setup();
    host.handlers.mcp_spawn = () => null;
    host.handlers.mcp_send = () => null;
    host.handlers.mcp_kill = () => {
      throw 'inconnu';
    };
    const lines: string[] = [];
    const exits: Array<number | null> = [];
    const one = await platform.mcp.spawn('mcp_1', 'node', ['s.js'], { A: '1' }, (l) => lines.push(`1:${l}`), (c) => exits.push(c));
    await platform.mcp.spawn('mcp_2', 'node', [], {}, (l) => lines.push(`2:${l}`), () => {});
    host.emit('mcp-line', { id: 'mcp_1', line: 'a' });
    host.emit('mcp-line', { id: 'mcp_2', line: 'b' });
    host.emit('mcp-exit', { id: 'mcp_1', code: 0 });
    host.emit('mcp-line', { id: 'mcp_1', line: 'late' });
    host.emit('mcp-line', { id: 'mcp_2', line: 'c' });
    expect(lines).toEqual(['1:a', '2:b', '2:c']);
    expect(exits).toEqual([0]);
    expect(host.listenerCount('mcp-line')).toBe(1);
    await one.send('{"jsonrpc":"2.0"}');
    await expect(one.close()).resolves.toBeUndefined();
    expect(host.calls.find((c) => c.command === 'mcp_send')!.args).toEqual({ id: 'mcp_1', line: '{"jsonrpc":"2.0"}' });
  });

  it('ignores the events of an earlier process under the same id', async () => {
    const { host, platform } = setup();
    let next = 1;
    host.handlers.mcp_spawn = () => ({ instance: next++ });
    host.handlers.mcp_kill = () => null;
    const first: string[] = [];
    const old = await platform.mcp.spawn('mcp_r', 'node', [], {}, (l) => first.push(l), (c) => first.push(`exit:${c}`));
    host.emit('mcp-line', { id: 'mcp_r', line: 'one', instance: 1 });
    await old.close();
    const lines: string[] = [];
    const exits: Array<number | null> = [];
    // The restart answers only after the old process's last line and exit have come in.
    host.handlers.mcp_spawn = () => {
      host.emit('mcp-line', { id: 'mcp_r', line: 'stale', instance: 1 });
      host.emit('mcp-exit', { id: 'mcp_r', code: null, instance: 1 });
      host.emit('mcp-line', { id: 'mcp_r', line: 'early', instance: 2 });
      return { instance: next++ };
    };
    await platform.mcp.spawn('mcp_r', 'node', [], {}, (l) => lines.push(l), (c) => exits.push(c));
    host.emit('mcp-exit', { id: 'mcp_r', code: null, instance: 1 });
    host.emit('mcp-line', { id: 'mcp_r', line: 'fresh', instance: 2 });
    expect(lines).toEqual(['early', 'fresh']);
    expect(exits).toEqual([]);
    expect(first).toEqual(['one', 'stale', 'exit:null']);
    host.emit('mcp-exit', { id: 'mcp_r', code: 3, instance: 2 });
    expect(exits).toEqual([3]);
    expect(host.listenerCount('mcp-line')).toBe(0);
    expect(host.listenerCount('mcp-exit')).toBe(0);
  });

  it('leaves no subscription behind when the spawn fails', async () => {
    const { host, platform } = setup();
    host.handlers.mcp_spawn = () => {
      throw 'Impossible de lancer';
    };
    await expect(platform.mcp.spawn('m', 'nope', [], {}, () => {}, () => {})).rejects.toBe('Impossible de lancer');
    expect(host.listenerCount('mcp-line')).toBe(0);
    expect(host.listenerCount('mcp-exit')).toBe(0);
  });
});

describe('desktop platform: local server install', () => {
  it('hands every progress payload over and unsubscribes when the install settles', async () => {
    const { host, platform } = setup();
    host.handlers.ollama_install = () => {
      host.emit('ollama-install', { phase: 'download', received: 0, total: 10, message: null });
      host.emit('ollama-install', { phase: 'done', received: 0, total: 0, message: '0.5.1' });
      return '0.5.1';
    };
    const seen: string[] = [];
    expect(await platform.ollama.install((p) => seen.push(p.phase))).toBe('0.5.1');
    expect(seen).toEqual(['download', 'done']);
    expect(host.listenerCount('ollama-install')).toBe(0);
  });
});

describe('captureSize', () => {
  it.each([
    [3840, 2160, 1920, 1080],
    [800, 600, 800, 600],
    [0, 0, 1280, 720],
    [2000, 999, 1920, 959],
  ])('%ix%i → %ix%i', (w, h, ew, eh) => {
    expect(captureSize(w, h)).toEqual({ width: ew, height: eh });
  });
});

describe('desktop platform: the page loaded again by the host', () => {
  it.each([
    ['?recovered=unresponsive', 'unresponsive', '/'],
    ['?recovered=crashed&x=1', 'crashed', '/?x=1'],
    ['?recovered=other', null, '/'],
    ['', null, null],
  ])('reads %j once and takes it off the address', (search, reason, address) => {
    const replaced: string[] = [];
    const history = { replaceState: (_s: unknown, _t: string, url?: string | URL | null) => void replaced.push(String(url)) };
    expect(takeRecovery({ search, pathname: '/', hash: '' }, history)).toBe(reason);
    expect(replaced).toEqual(address === null ? [] : [address]);
  });

  it('hands the host\'s saving event to the page', () => {
    const { host, platform } = setup();
    let calls = 0;
    const off = platform.window.onSaving(() => calls++);
    host.emit('window-saving', {});
    off();
    host.emit('window-saving', {});
    expect(calls).toBe(1);
  });
});
