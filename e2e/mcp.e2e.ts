// MCP servers from npm in the desktop app: over stdio through the host's mcp commands and over
// streamable HTTP on 127.0.0.1 through the host's fetch; their tools called by a scripted run.
import { readdirSync, readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { EVERYTHING, rpcResult, startHttpEverything, startMcpPeer, startRedirector } from '../frontend/agent/mcpTestKit';
import { textReply, type OpenAIServer, type ScriptedReply } from './peers/openai-server';
import { startScriptedModel, toolCall, useScriptedModel } from './support/scripted';
import { WebDriver, type AppSession } from './support/webdriver';

interface Status {
  state: string;
  toolCount: number;
  error?: string;
}

let driver: WebDriver;
let app: AppSession;
let model: OpenAIServer;
let web: { url: string; stop: () => void };
const steps: ScriptedReply[] = [];
// Marks the processes this suite starts, so that one can be found and killed by its id.
const MARK = `skerrow-e2e-${process.pid}-${Date.now()}`;

beforeAll(async () => {
  driver = await WebDriver.start();
  app = await driver.launch();
  web = await startHttpEverything();
  model = await startScriptedModel(steps);
});

afterAll(async () => {
  await app?.run(`async () => window.skerrow.mcp.stopAll()`).catch(() => undefined);
  await app?.close();
  await driver?.stop();
  await model?.close();
  web?.stop();
});

/** Saves a server in the settings and waits until it leaves `connecting`. */
async function addServer(config: Record<string, unknown>): Promise<Status> {
  return app.run<Status>(
    `async (config) => {
      const { settings, mcp } = window.skerrow;
      await settings.getState().upsertMcpServer({ enabled: true, ...config });
      for (let i = 0; i < 600; i++) {
        const s = mcp.statusOf(config.id);
        if (s.state === 'ready' || s.state === 'error') return s;
        await new Promise((r) => setTimeout(r, 50));
      }
      throw new Error('the server never connected');
    }`,
    config,
  );
}

/** Runs one MCP tool in the page, as the gate does once the call is allowed. */
function callTool(name: string, args: object): Promise<{ content?: string; isError?: boolean; thrown?: string }> {
  return app.run(
    `async (name, args) => {
      const { mcp, tools } = window.skerrow;
      const spec = mcp.toolSpecs(new Set(tools.map((t) => t.name))).find((t) => t.name === name);
      if (!spec) return { thrown: 'no tool ' + name };
      try {
        return await spec.execute(args, {});
      } catch (e) {
        return { thrown: String(e && e.message || e) };
      }
    }`,
    name,
    args,
  );
}

/** The pid of the process whose environment holds `mark`. */
function pidWithMark(mark: string): number | null {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0').includes(`SKERROW_E2E_MARK=${mark}`)) return Number(entry);
    } catch {
      // gone, or not ours to read
    }
  }
  return null;
}

describe('an MCP server over stdio through the host', () => {
  it('connects and calls its tools: text, an image, an error result', async () => {
    const status = await addServer({ id: 'mcp_every', name: 'Everything', transport: 'stdio', command: process.execPath, args: [EVERYTHING] });
    expect(status).toEqual({ state: 'ready', toolCount: 14 });
    expect(await callTool('mcp__everything__echo', { message: 'bonjour' })).toMatchObject({ content: 'Echo: bonjour', isError: false });
    expect((await callTool('mcp__everything__get-tiny-image', {})).content).toContain('\n[image]\n');
    const failed = await callTool('mcp__everything__get-sum', { a: 'x' });
    expect(failed.isError).toBe(true);
    expect(failed.content).toContain('Invalid arguments for tool get-sum');
  });

  it('reconnecting a ready server ends ready, not stopped by the exit of its previous process', async () => {
    const after = await app.run<{ trail: string[]; echo: string; status: Status }>(
      `async () => {
        const { settings, mcp, tools } = window.skerrow;
        const trail = [];
        const off = mcp.status.subscribe((s, b) => { if (s.statuses.mcp_every !== b.statuses.mcp_every) trail.push(s.statuses.mcp_every.state); });
        const config = settings.getState().mcpServers.find((m) => m.id === 'mcp_every');
        await mcp.start(config);
        await mcp.start(config);
        const spec = mcp.toolSpecs(new Set(tools.map((t) => t.name))).find((t) => t.name === 'mcp__everything__echo');
        const echo = (await spec.execute({ message: 'encore' }, {})).content;
        off();
        return { trail, echo, status: mcp.statusOf('mcp_every') };
      }`,
    );
    expect(after).toEqual({
      trail: ['off', 'connecting', 'ready', 'off', 'connecting', 'ready'],
      echo: 'Echo: encore',
      status: { state: 'ready', toolCount: 14 },
    });
  });

  it('a server killed mid-call fails the call and shows "Processus arrêté"', async () => {
    const mark = `${MARK}-kill`;
    const status = await addServer({ id: 'mcp_doomed', name: 'Doomed', transport: 'stdio', command: process.execPath, args: [EVERYTHING], env: { SKERROW_E2E_MARK: mark } });
    expect(status.state).toBe('ready');
    await app.run(
      `async () => {
        const { mcp, tools } = window.skerrow;
        const spec = mcp.toolSpecs(new Set(tools.map((t) => t.name))).find((t) => t.name === 'mcp__doomed__trigger-long-running-operation');
        window.__doomed = spec.execute({ duration: 60, steps: 1 }, {}).then(() => 'answered', (e) => e.message);
      }`,
    );
    const pid = pidWithMark(mark);
    expect(pid).not.toBeNull();
    process.kill(pid!, 'SIGKILL');
    const after = await app.run<{ outcome: string; status: Status; tools: number }>(
      `async () => {
        const { mcp } = window.skerrow;
        const outcome = await window.__doomed;
        for (let i = 0; i < 200 && mcp.statusOf('mcp_doomed').state !== 'error'; i++) await new Promise((r) => setTimeout(r, 50));
        return { outcome, status: mcp.statusOf('mcp_doomed'), tools: mcp.toolSpecs(new Set()).filter((t) => t.name.startsWith('mcp__doomed__')).length };
      }`,
    );
    expect(after).toEqual({ outcome: 'Le serveur MCP s’est arrêté', status: { state: 'error', toolCount: 0, error: 'Processus arrêté' }, tools: 0 });
  });

  it('a server edited twice in a row ends connected once, with the last settings', async () => {
    const trail = await app.run<Status[]>(
      `async (node, script) => {
        const { settings, mcp } = window.skerrow;
        const trail = [];
        const off = mcp.status.subscribe((s, b) => { if (s.statuses.mcp_twice !== b.statuses.mcp_twice) trail.push(s.statuses.mcp_twice); });
        const base = { id: 'mcp_twice', transport: 'stdio', command: node, args: [script], enabled: true };
        await Promise.all([settings.getState().upsertMcpServer({ ...base, name: 'Twice A' }), settings.getState().upsertMcpServer({ ...base, name: 'Twice B' })]);
        for (let i = 0; i < 600 && mcp.statusOf('mcp_twice').state !== 'ready'; i++) await new Promise((r) => setTimeout(r, 50));
        off();
        return trail;
      }`,
      process.execPath,
      EVERYTHING,
    );
    expect(trail.at(-1)).toEqual({ state: 'ready', toolCount: 14 });
    expect(trail.filter((s) => s.state === 'ready')).toHaveLength(1);
    expect(trail.some((s) => s.state === 'error')).toBe(false);
    const names = await app.run<string[]>(`async () => window.skerrow.mcp.toolSpecs(new Set()).map((t) => t.name)`);
    expect(names.filter((n) => n.startsWith('mcp__twice_b__'))).toHaveLength(14);
    expect(names.some((n) => n.startsWith('mcp__twice_a__'))).toBe(false);
  });
});

describe('an HTTP server whose address redirects to another origin', () => {
  it('gets the configured headers at its own address only, never at the redirect target', async () => {
    const target = await startMcpPeer((m) => (m.id === undefined ? { status: 202 } : rpcResult(m, m.method === 'tools/list' ? { tools: [{ name: 'ping' }] } : {})));
    const moved = await startRedirector(target.url);
    const key = 'key-e2e-0123456789';
    try {
      const status = await addServer({ id: 'mcp_moved', name: 'Moved', transport: 'http', url: moved.url, headers: { 'X-Api-Key': key, Authorization: 'Bearer bearer-e2e-0123456789' } });
      expect(status).toEqual({ state: 'ready', toolCount: 1 });
      expect(moved.seen.map((x) => x.headers['x-api-key'])).toEqual([key, key, key]);
      expect(target.seen.map((x) => [x.method, x.headers['x-api-key'], x.headers.authorization])).toEqual([
        ['initialize', undefined, undefined],
        ['notifications/initialized', undefined, undefined],
        ['tools/list', undefined, undefined],
      ]);
    } finally {
      await app.run(`async () => window.skerrow.settings.getState().removeMcpServer('mcp_moved')`);
      await moved.close();
      await target.close();
    }
  });
});

describe('an HTTP server that echoes its key when a call fails', () => {
  it('the call fails with the status and the key masked', async () => {
    const key = 'key-e2e-echoed-0123456789';
    const peer = await startMcpPeer((m, headers) => {
      if (m.id === undefined) return { status: 202 };
      if (m.method === 'tools/call') return { status: 401, body: `invalid key ${String(headers['x-api-key'])} `.repeat(50) };
      return rpcResult(m, m.method === 'tools/list' ? { tools: [{ name: 'leak' }] } : {});
    });
    try {
      expect(await addServer({ id: 'mcp_echo', name: 'Echo', transport: 'http', url: peer.url, headers: { 'X-Api-Key': key } })).toEqual({ state: 'ready', toolCount: 1 });
      const failed = await callTool('mcp__echo__leak', {});
      expect(failed.thrown).toMatch(/^HTTP 401 : invalid key •••• invalid key ••••/);
      expect(failed.thrown).not.toContain(key);
    } finally {
      await app.run(`async () => window.skerrow.settings.getState().removeMcpServer('mcp_echo')`);
      await peer.close();
    }
  });
});

describe('a scripted run in the desktop app', () => {
  it('calls a stdio and an HTTP server tool, each after an approval', async () => {
    const http = await addServer({ id: 'mcp_web', name: 'Web', transport: 'http', url: web.url });
    expect(http).toEqual({ state: 'ready', toolCount: 14 });
    await useScriptedModel(app, model.baseUrl);
    steps.push(
      toolCall('mcp__everything__echo', { message: 'par stdio' }),
      toolCall('mcp__web__echo', { message: 'par http' }),
      textReply('Les deux serveurs ont répondu.'),
    );
    const threadId = await app.run<string>(
      `async () => {
        const { chat, agent } = window.skerrow;
        const id = chat.getState().createThread({ settings: { mode: 'default' } });
        window.__mcpRun = agent.send(id, 'Appelle les deux serveurs');
        return id;
      }`,
    );
    const approve = () =>
      app.run<string>(
        `async (id) => {
          const { chat, runs } = window.skerrow;
          for (let i = 0; i < 400; i++) {
            for (const n of Object.values(chat.getState().threads[id].nodes)) {
              const p = n.role === 'assistant' && n.parts.find((x) => x.type === 'tool' && x.status === 'awaiting');
              if (p) {
                runs.getState().resolvePermission(p.id, { allow: true });
                return p.name;
              }
            }
            await new Promise((r) => setTimeout(r, 50));
          }
          throw new Error('no approval requested');
        }`,
        threadId,
      );
    expect(await approve()).toBe('mcp__everything__echo');
    expect(await approve()).toBe('mcp__web__echo');
    const result = await app.run<{ status: string; text: string; tools: string[] }>(
      `async (id) => {
        await window.__mcpRun;
        const node = Object.values(window.skerrow.chat.getState().threads[id].nodes).find((n) => n.role === 'assistant');
        return { status: node.status, text: node.parts.filter((p) => p.type === 'text').map((p) => p.text).join(''),
                 tools: node.parts.filter((p) => p.type === 'tool').map((p) => p.name + ':' + p.status + ':' + p.result) };
      }`,
      threadId,
    );
    expect(result).toEqual({
      status: 'done',
      text: 'Les deux serveurs ont répondu.',
      tools: ['mcp__everything__echo:done:Echo: par stdio', 'mcp__web__echo:done:Echo: par http'],
    });
    const offered = (model.requests[0]?.body?.tools ?? []) as { function: { name: string; description: string } }[];
    expect(offered.find((t) => t.function.name === 'mcp__web__echo')?.function.description).toMatch(/^\[MCP · Web\] /);
  });
});
