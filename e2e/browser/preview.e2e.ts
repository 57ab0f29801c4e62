// The browser preview in Debian's Chromium: the front end built for a tab, served by the
// preview server on 127.0.0.1, talking to a scripted model server on 127.0.0.1.
import { spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it, onTestFinished } from 'vitest';
import type { Platform } from '../../frontend/platform/types';
import type { FolderHandle } from '../../frontend/platform/webfs/handleDir';
import { chunk, startOpenAIServer, textReply, type OpenAIServer, type ScriptedReply } from '../peers/openai-server';
import { startServer } from '../support/servers';
import { hostPolicy, startPreviewServer, type PreviewServer } from './previewServer';

/** The parts of the page's test handle these tests use. */
interface PagePart {
  id: string;
  type: string;
  status?: string;
  name?: string;
}
interface TestHandle {
  settings: {
    getState(): {
      addKey(providerId: string, secret: string): Promise<{ id: string }>;
      addCustomProvider(config: object): string;
      setPolicy(task: string, chain: object[]): void;
      set(values: object): void;
    };
  };
  chat: {
    getState(): {
      projects: Record<string, { id: string; root: string }>;
      threads: Record<string, { nodes: Record<string, { role: string; parts?: PagePart[] }> }>;
      createThread(options: object): string;
      upsertArtifact(threadId: string, meta: object, content: string, messageId: string): void;
    };
  };
  layout: { getState(): { openRight(panel: object): void } };
  agent: { send(threadId: string, text: string): Promise<void> };
  runs: { getState(): { resolvePermission(partId: string, response: object): void } };
  platform: Pick<Platform, 'fs' | 'secrets'>;
}
declare global {
  interface Window {
    skerrow: TestHandle;
    previewRun?: Promise<void>;
  }
}

const repo = resolve(__dirname, '../..');
const outDir = join(repo, 'build/preview-test');
const KEY = 'sk-preview-5f3a9c1e7b2d4a6f';

let server: OpenAIServer;
let preview: PreviewServer;
let baseUrl: string;
let browser: Browser;
let context: BrowserContext | undefined;
const steps: ScriptedReply[] = [];

function toolCall(name: string, args: object): ScriptedReply {
  return {
    events: [
      chunk({ role: 'assistant', content: null }),
      chunk({ tool_calls: [{ index: 0, id: `call_${name}`, type: 'function', function: { name, arguments: JSON.stringify(args) } }] }),
      chunk({}, 'tool_calls'),
    ],
  };
}

beforeAll(async () => {
  // The preview's own build, with the test handle (mode preview-test); make preview never has it.
  const built = spawnSync('npx', ['vite', 'build', '--config', 'frontend/vite.config.ts', '--mode', 'preview-test', '--outDir', outDir, '--logLevel', 'warn'], {
    cwd: repo,
    encoding: 'utf8',
  });
  if (built.status !== 0) throw new Error(`vite build: ${built.stderr}`);
  preview = await startPreviewServer(outDir);
  baseUrl = preview.baseUrl;
  server = await startOpenAIServer({ cors: true, handler: () => steps.shift() ?? textReply('Fin.') });
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});

afterEach(async () => {
  await context?.close();
  context = undefined;
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
  preview?.stop();
});

/** What the page said on its console and asked of the local model server's address. */
interface Watch {
  consoleErrors: string[];
  localServerProbes: string[];
}

/** The preview loaded in a fresh context (its own storage). */
async function openPreview(watch: Watch = { consoleErrors: [], localServerProbes: [] }, viewport = { width: 1380, height: 900 }): Promise<Page> {
  context = await browser.newContext({ viewport });
  const page = await context.newPage();
  page.on('console', (msg) => {
    if (msg.type() === 'error') watch.consoleErrors.push(msg.text());
  });
  page.on('pageerror', (error) => watch.consoleErrors.push(error.message));
  // Everything the page asks for must stay on the loopback address. No local model server here,
  // whatever else runs on this machine.
  await page.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith('http://127.0.0.1:11434/')) {
      watch.localServerProbes.push(url);
      return route.abort('connectionrefused');
    }
    return /^(https?:\/\/127\.0\.0\.1[:/]|data:|blob:)/.test(url) ? route.continue() : route.abort();
  });
  await page.goto(baseUrl);
  // First start shows the onboarding over everything; these journeys begin after it.
  await page.waitForFunction(() => 'skerrow' in window);
  await page.evaluate(() => window.skerrow.settings.getState().set({ onboarded: true, language: 'fr' }));
  await page.getByTestId('composer-input').waitFor();
  return page;
}

const screens = join(repo, 'build/screens');

/** The settings dialog on one of its tabs, opened from the sidebar. */
async function openSettingsTab(page: Page, tab: 'providers' | 'local'): Promise<void> {
  await page.getByTestId('open-settings').click();
  await page.getByTestId(`settings-tab-${tab}`).click();
}

/** Every string held in local storage and in every IndexedDB database of the page. */
async function storedText(page: Page): Promise<{ text: string; records: string[] }> {
  return page.evaluate(async () => {
    const parts: string[] = [];
    const records: string[] = [];
    for (let i = 0; i < localStorage.length; i++) parts.push(`${localStorage.key(i)}=${localStorage.getItem(localStorage.key(i)!)}`);
    const describe = (v: unknown): string => {
      if (v instanceof ArrayBuffer) return new TextDecoder().decode(v);
      if (ArrayBuffer.isView(v)) return new TextDecoder().decode(v);
      if (v instanceof CryptoKey) return `CryptoKey(${v.extractable})`;
      if (v && typeof v === 'object') return Object.values(v).map(describe).join(' ');
      return String(v);
    };
    for (const info of await indexedDB.databases()) {
      const db = await new Promise<IDBDatabase>((ok, ko) => {
        const req = indexedDB.open(info.name!);
        req.onsuccess = () => ok(req.result);
        req.onerror = () => ko(req.error);
      });
      for (const name of db.objectStoreNames) {
        const [keys, values] = await new Promise<[IDBValidKey[], unknown[]]>((ok, ko) => {
          const store = db.transaction(name).objectStore(name);
          const k = store.getAllKeys();
          const v = store.getAll();
          v.onsuccess = () => ok([k.result, v.result]);
          v.onerror = () => ko(v.error);
        });
        keys.forEach((k, i) => {
          records.push(String(k));
          parts.push(`${String(k)}=${describe(values[i])}`);
        });
      }
      db.close();
    }
    return { text: parts.join('\n'), records };
  });
}

const addKey = (page: Page) =>
  page.evaluate(async (key) => {
    const entry = await window.skerrow.settings.getState().addKey('openai', key);
    return entry.id;
  }, KEY);

const secretOf = (page: Page, id: string) =>
  page.evaluate((sid) => window.skerrow.platform.secrets.get(sid), `key.${id}`);

/** Sends `text` in a new conversation (in the demo project when asked) answered by the scripted model. */
const sendToScriptedModel = (page: Page, text: string, inDemo: boolean) =>
  page.evaluate(
    async ([apiBase, message, demo]) => {
      const { settings, chat, agent } = window.skerrow;
      const s = settings.getState();
      const id = s.addCustomProvider({ name: 'Scripted', baseUrl: apiBase, defaultLimits: {}, quirks: { noAuth: true },
        models: [{ id: 'test-model', label: 'Modèle de test', context: 32768, caps: { tools: true, vision: false, reasoning: false } }] });
      for (const task of ['code', 'reasoning', 'fast', 'vision', 'long']) s.setPolicy(task, [{ providerId: id, modelId: 'test-model' }]);
      const project = demo ? Object.values(chat.getState().projects).find((p) => p.root === 'demo://tolva-demo') : undefined;
      const threadId = chat.getState().createThread(project ? { projectId: project.id } : {});
      window.previewRun = agent.send(threadId, message);
      return threadId;
    },
    [server.baseUrl, text, inDemo] as const,
  );

/** The conversation's first tool Part named `name`. */
const toolPart = (page: Page, threadId: string, name: string) =>
  page.evaluate(
    ([id, tool]) => {
      for (const n of Object.values(window.skerrow.chat.getState().threads[id]!.nodes)) {
        const p = n.parts?.find((x) => x.type === 'tool' && x.name === tool);
        if (p) return p as PagePart & { display?: unknown; result?: string };
      }
      return undefined;
    },
    [threadId, name] as const,
  );

describe('browser preview', () => {
  it('is served under the app scheme’s policy, which also lets the page reach providers, and nothing outside the build', async () => {
    const res = await fetch(baseUrl);
    expect(res.status).toBe(200);
    expect(res.headers.get('content-security-policy')).toBe(
      hostPolicy('kCsp').replace('connect-src \'self\' data: blob:', 'connect-src \'self\' data: blob: https: http://127.0.0.1:* http://localhost:*'),
    );
    expect(res.headers.get('x-content-type-options')).toBe('nosniff');
    for (const path of ['%2e%2e/package.json', '..%2f..%2fpackage.json', 'missing.js']) {
      expect((await fetch(baseUrl + path)).status).toBe(404);
    }
  });

  it('loads without a console error, and looks for a local model server only once the user asks', async () => {
    const watch: Watch = { consoleErrors: [], localServerProbes: [] };
    const page = await openPreview(watch);
    await page.getByTestId('composer-input').waitFor();
    expect(watch).toEqual({ consoleErrors: [], localServerProbes: [] });

    await openSettingsTab(page, 'local');
    // No server answers: the panel says so once it has looked.
    await page.getByTestId('local-desktop-only').waitFor();
    expect(watch.localServerProbes).toContain('http://127.0.0.1:11434/api/version');
  });

  it('opens the demo project from the sidebar, shows a file beside a full-width composer, and the agent fixes src/cart.ts after approval', async () => {
    const page = await openPreview(undefined, { width: 1400, height: 900 });
    // The palette knows the demo project too.
    await page.getByTestId('sidebar-search').click();
    await page.getByTestId('palette-input').fill('démo');
    await expect(page.getByTestId('palette-item').first().textContent()).resolves.toBe('Ouvrir le projet de démo');
    await page.keyboard.press('Escape');
    await page.getByTestId('palette').waitFor({ state: 'detached' });

    mkdirSync(screens, { recursive: true });
    await page.screenshot({ path: join(screens, 'preview-start-1400x900.png') });
    await page.getByRole('button', { name: 'Essayer le projet de démo' }).click();
    await page.getByRole('treeitem', { name: /tolva-demo/ }).waitFor();
    await expect(page.getByRole('button', { name: 'Essayer le projet de démo' }).count()).resolves.toBe(0);

    // A file of the project in the side panel leaves the conversation its room.
    await page.getByTestId('file-tree-toggle').click();
    await page.getByRole('button', { name: 'README.md' }).click();
    await page.getByTestId('side-panel').getByText('tolva-demo', { exact: false }).first().waitFor();
    const composer = (await page.getByTestId('composer-box').boundingBox())!;
    const panel = (await page.getByTestId('side-panel').boundingBox())!;
    expect(composer.width).toBeGreaterThan(400);
    expect(composer.x + composer.width).toBeLessThanOrEqual(panel.x);
    for (const [width, height] of [[1380, 900], [980, 640]] as const) {
      await page.setViewportSize({ width, height });
      await page.screenshot({ path: join(screens, `preview-demo-${width}x${height}.png`) });
    }

    steps.length = 0;
    server.requests.length = 0;
    steps.push(
      toolCall('read_file', { path: 'src/cart.ts' }),
      toolCall('edit_file', { path: 'src/cart.ts', old_string: 'i <= items.length', new_string: 'i < items.length' }),
      textReply('La boucle s’arrête maintenant au dernier article.'),
    );
    const threadId = await sendToScriptedModel(page, 'Corrige le bug de src/cart.ts', true);

    const before = await page.evaluate(async (id) => {
      const { chat } = window.skerrow;
      for (;;) {
        for (const n of Object.values(chat.getState().threads[id]!.nodes)) {
          const p = n.role === 'assistant' && n.parts?.find((x) => x.type === 'tool' && x.status === 'awaiting');
          if (p) return { partId: p.id, tool: p.name };
        }
        await new Promise((r) => setTimeout(r, 50));
      }
    }, threadId);
    expect(before.tool).toBe('edit_file');
    // Nothing is written before the approval.
    const unchanged = await page.evaluate(() => window.skerrow.platform.fs.readFile('demo://tolva-demo', 'src/cart.ts'));
    expect(unchanged).toContain('i <= items.length');

    const after = await page.evaluate(async (partId) => {
      const { runs, platform } = window.skerrow;
      runs.getState().resolvePermission(partId, { allow: true });
      await window.previewRun;
      return platform.fs.readFile('demo://tolva-demo', 'src/cart.ts');
    }, before.partId);
    expect(after).toContain('for (let i = 0; i < items.length; i++) {');
    expect(after).not.toContain('<=');

    const chats = server.requests.filter((r) => r.path === '/chat/completions');
    // The file's text went back to the model after read_file.
    expect(JSON.stringify(chats[1]!.body!.messages)).toContain('i <= items.length');

    // The demo project lives in the page: a reload brings the original back.
    await page.reload();
    await page.getByTestId('composer-input').waitFor();
    const reloaded = await page.evaluate(() => window.skerrow.platform.fs.readFile('demo://tolva-demo', 'src/cart.ts'));
    expect(reloaded).toContain('i <= items.length');
  });

  it('forgets an API key at reload when it is not kept, and stores it nowhere', async () => {
    const page = await openPreview();
    await openSettingsTab(page, 'providers');
    await expect(page.getByTestId('keys-note').textContent()).resolves.toContain(
      'Aperçu navigateur : les clés API restent en mémoire et sont oubliées au rechargement de la page.',
    );
    const id = await addKey(page);
    expect(await secretOf(page, id)).toBe(KEY);
    expect((await storedText(page)).text).not.toContain(KEY);
    await page.reload();
    await page.getByTestId('composer-input').waitFor();
    expect(await secretOf(page, id)).toBeNull();
    expect((await storedText(page)).text).not.toContain(KEY);
  });

  it('keeps an API key across reloads once asked, stored only encrypted', async () => {
    const page = await openPreview();
    await openSettingsTab(page, 'providers');
    await page.getByRole('switch', { name: /Garder les clés/ }).click();
    await page.getByText('Aperçu navigateur : les clés API sont gardées dans ce navigateur, chiffrées.').waitFor();
    mkdirSync(screens, { recursive: true });
    await page.screenshot({ path: join(screens, 'preview-keys-1380x900.png') });
    const id = await addKey(page);
    await page.reload();
    await page.getByTestId('composer-input').waitFor();
    await openSettingsTab(page, 'providers');
    await expect(page.getByRole('switch', { name: /Garder les clés/ }).getAttribute('aria-checked')).resolves.toBe('true');
    expect(await secretOf(page, id)).toBe(KEY);
    const stored = await storedText(page);
    expect(stored.text).not.toContain(KEY);
    expect(stored.records).toEqual(expect.arrayContaining([`tolva.secret.key.${id}`, 'tolva.secretkey']));
    expect(stored.text).toContain('tolva.secretkey=CryptoKey(false)');
  });

  it('works in granted folders: distinct roots for two folders of one name, grep in a worker, access kept at reload', async () => {
    const page = await openPreview();
    // The directory picker hands out folders named "src" from the page's private file system:
    // real folder handles, without a dialog.
    await page.addInitScript(() => {
      let n = Number(sessionStorage.getItem('picks') ?? 0);
      window.showDirectoryPicker = async () => {
        sessionStorage.setItem('picks', String(++n));
        const disk = await (await navigator.storage.getDirectory()).getDirectoryHandle(`disk${n}`, { create: true });
        return (await disk.getDirectoryHandle('src', { create: true })) as unknown as FolderHandle;
      };
    });
    await page.reload();
    await page.getByTestId('composer-input').waitFor();
    const workers: string[] = [];
    page.on('worker', (w) => workers.push(w.url()));
    const first = await page.evaluate(async () => {
      const { fs } = window.skerrow.platform;
      const roots = [await fs.pickFolder(), await fs.pickFolder()];
      await fs.writeFile(roots[0]!, 'lib/a.ts', 'const needle = 1;\n');
      await fs.writeFile(roots[1]!, 'b.ts', 'const other = 2;\n');
      return {
        roots,
        grep: await fs.grep(roots[0]!, 'NEEDLE', { caseInsensitive: true }),
        grepOther: await fs.grep(roots[1]!, 'needle'),
        glob: await fs.glob(roots[0]!, '*.ts', 10),
        missing: await fs.readFile(roots[1]!, 'lib/a.ts').catch((e: Error) => e.message),
      };
    });
    expect(first).toEqual({
      roots: ['web://src', 'web://src-2'],
      grep: [{ path: 'lib/a.ts', line: 1, text: 'const needle = 1;' }],
      grepOther: [],
      glob: ['lib/a.ts'],
      missing: 'Dossier introuvable : lib',
    });
    // Each grep over a granted folder ran in a worker of its own.
    expect(workers.filter((url) => url.includes('grepWorker'))).toHaveLength(2);
    await page.reload();
    await page.getByTestId('composer-input').waitFor();
    const again = await page.evaluate(() => window.skerrow.platform.fs.readFile('web://src', 'web://src/lib/a.ts'));
    expect(again).toBe('const needle = 1;\n');
  });

  it('asks before the model reads a page on the user’s machine, and reads it once allowed', async () => {
    const read: string[] = [];
    const lan = await startServer((req, res) => {
      read.push(req.url ?? '');
      res.writeHead(200, { 'Content-Type': 'text/html', 'Access-Control-Allow-Origin': '*' });
      res.end('<title>Routeur</title><p>Console du routeur</p>');
    });
    onTestFinished(() => lan.close());
    const lanPage = `${lan.url}/routeur`;
    const page = await openPreview();
    steps.length = 0;
    server.requests.length = 0;
    steps.push(toolCall('web_fetch', { url: lanPage }), textReply('Lu.'));
    const threadId = await sendToScriptedModel(page, 'Lis la page du routeur', false);
    const card = page.getByRole('region', { name: 'Autoriser Lecture web ?' });
    await card.waitFor();
    expect(await toolPart(page, threadId, 'web_fetch')).toMatchObject({
      status: 'awaiting',
      display: { kind: 'text', text: 'Adresse locale ou privée : 127.0.0.1' },
    });
    // Nothing was read before the answer.
    expect(read).toEqual([]);
    await card.getByRole('button', { name: /^Autoriser/ }).first().click();
    await page.evaluate(() => window.previewRun);
    expect((await toolPart(page, threadId, 'web_fetch'))?.result).toBe(`# Routeur\n${lanPage}\n\nConsole du routeur`);
    expect(read).toEqual(['/routeur']);
  });

  it('runs an HTML artifact in its frame, under the artifact page’s own policy', async () => {
    const page = await openPreview();
    await page.evaluate(() => {
      const { chat, layout } = window.skerrow;
      const threadId = chat.getState().createThread({});
      const page = '<!doctype html><p id="said">…</p><script>document.getElementById("said").textContent = "Le script a tourné";</script>';
      chat.getState().upsertArtifact(threadId, { id: 'page', type: 'html', title: 'Page' }, page, 'a_preview');
      layout.getState().openRight({ kind: 'artifact', id: 'page' });
    });
    await page.frameLocator('[data-testid="artifact-frame"]').getByText('Le script a tourné').waitFor();
  });

  it('leaves local models to the desktop app, without an install command', async () => {
    const page = await openPreview();
    await openSettingsTab(page, 'local');
    await expect(page.getByTestId('local-desktop-only').textContent()).resolves.toBe(
      'L’aperçu navigateur ne peut ni détecter ni démarrer Ollama. L’application de bureau le trouve, l’installe et le lance pour vous : 100 % hors ligne, gratuit et privé.',
    );
    await expect(page.getByTestId('local-command').count()).resolves.toBe(0);
    mkdirSync(screens, { recursive: true });
    await page.setViewportSize({ width: 980, height: 640 });
    await page.screenshot({ path: join(screens, 'preview-local-980x640.png') });
  });
});
