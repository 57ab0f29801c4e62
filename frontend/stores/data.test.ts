import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buildExport, eraseAll, exportAll, exportFileName, readChatData } from './data';
import { createChatPersistence, type ChatPersistence } from '../agent/chatPersistence';
import { createChatStore, type ChatStore } from '../agent/chatStore';
import { openKeyvalStore, type KeyvalStore } from './keyval';
import { localBackend, resumeWrites } from './persist';
import { createSettingsStore, type SettingsStore } from './settings';
import { memorySecrets, type MemorySecrets } from './testDoubles';

const API_KEY = 'gsk_live_Zq8v1pLkS3cretValue9931';
const MCP_TOKEN = 'ghp_McpEnvSecretToken4242';
const HEADER_TOKEN = 'hdr-SecretBearer-7777';
const SECRETS = [API_KEY, MCP_TOKEN, HEADER_TOKEN];

interface World {
  secrets: MemorySecrets;
  store: SettingsStore;
  keyval: KeyvalStore;
  chat: ChatPersistence;
  conversations: ChatStore;
}

async function world(): Promise<World> {
  const secrets = memorySecrets();
  const store = createSettingsStore({ secrets: secrets.secrets, backend: localBackend() });
  const keyval = openKeyvalStore(undefined, undefined, () => new IDBFactory());
  const chat = createChatPersistence(keyval);
  const conversations = createChatStore({ backend: chat });
  await conversations.getState().hydrate();
  conversations.getState().createProject('Projet', '/projet');
  const id = conversations.getState().createThread({ projectId: null });
  conversations.getState().renameThread(id, 'Bonjour');
  await chat.flush();
  await keyval.set('tolva.fsroot.demo', { kind: 'handle' });
  return { secrets, store, keyval, chat, conversations };
}

async function addSecrets(w: World) {
  await w.store.getState().addKey('groq', API_KEY, 'Perso');
  await w.store.getState().upsertMcpServer({ id: 'mcp_a', name: 'gh', transport: 'stdio', command: 'npx', args: [], env: { GITHUB_TOKEN: MCP_TOKEN }, enabled: true });
  await w.store.getState().upsertMcpServer({ id: 'mcp_b', name: 'remote', transport: 'http', url: 'https://127.0.0.1:9/mcp', headers: { Authorization: `Bearer ${HEADER_TOKEN}` }, enabled: false });
}

async function allStoredText(keyval: KeyvalStore): Promise<string> {
  const local = Object.keys(localStorage).map((k) => `${k}=${localStorage.getItem(k)}`);
  const idb = await Promise.all((await keyval.keys()).map(async (k) => `${k}=${JSON.stringify(await keyval.get(k))}`));
  return [...local, ...idb].join('\n');
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  resumeWrites();
  vi.restoreAllMocks();
});

describe('export', () => {
  it('names the file with the UTC date', () => {
    expect(exportFileName(new Date('2026-03-04T23:30:00-05:00'))).toBe('tolva-export-2026-03-05.json');
  });

  it('holds conversations and the settings subset, indented by two spaces', async () => {
    const w = await world();
    w.store.getState().updateAgent({ maxSteps: 40 });
    const now = new Date('2026-01-02T03:04:05.000Z');
    const text = buildExport(await readChatData(w.chat, w.store), w.store.getState(), now);
    expect(text.split('\n')[1]).toBe('  "version": 1,');
    const data = JSON.parse(text);
    expect(Object.keys(data)).toEqual(['version', 'exportedAt', 'threads', 'projects', 'settings']);
    expect(data.exportedAt).toBe('2026-01-02T03:04:05.000Z');
    expect(data.threads).toEqual(Object.values(w.conversations.getState().threads));
    expect(data.threads.map((t: { title: string }) => t.title)).toEqual(['Bonjour']);
    expect(data.projects.map((p: { name: string }) => p.name)).toEqual(['Projet']);
    expect(Object.keys(data.settings)).toEqual(['policy', 'agent', 'mcpServers', 'providerState', 'customProviders']);
    expect(data.settings.agent.maxSteps).toBe(40);
  });

  it('reads empty conversations when the chat store holds nothing readable', async () => {
    const keyval = openKeyvalStore(undefined, undefined, () => new IDBFactory());
    const chat = createChatPersistence(keyval);
    const settings = createSettingsStore({ secrets: memorySecrets().secrets, backend: localBackend() });
    expect(await readChatData(chat, settings)).toEqual({ threads: [], projects: [] });
    await keyval.set('tolva.chat.v1', '{broken');
    expect(await readChatData(chat, settings)).toEqual({ threads: [], projects: [] });
  });

  it('downloads application/json under the export name', async () => {
    const w = await world();
    let blob: Blob | null = null;
    vi.spyOn(URL, 'createObjectURL').mockImplementation((b) => {
      blob = b as Blob;
      return 'blob:export';
    });
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    let downloaded = '';
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      downloaded = this.download;
    });
    const name = await exportAll(await readChatData(w.chat, w.store), w.store, new Date('2026-05-06T07:08:09Z'));
    expect(name).toBe('tolva-export-2026-05-06.json');
    expect(downloaded).toBe(name);
    expect(blob!.type).toBe('application/json');
    expect(JSON.parse(await blob!.text()).version).toBe(1);
  });
});

describe('secrets never leak', () => {
  it('no API key or MCP value reaches local storage, IndexedDB, the export or a log line', async () => {
    const logged: unknown[] = [];
    for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const) {
      vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logged.push(...args));
    }
    const w = await world();
    await addSecrets(w);
    await w.store.getState().loadKeySecrets();
    await w.store.getState().loadMcpSecrets();
    // the app still has what it needs in memory
    expect(w.store.getState().keyValue(w.store.getState().keys[0]!.id)).toBe(API_KEY);
    expect(w.store.getState().mcpServers[0]!.env!.GITHUB_TOKEN).toBe(MCP_TOKEN);
    // a restart reads everything back from storage and the secret store
    const again = createSettingsStore({ secrets: w.secrets.secrets, backend: localBackend() });
    await again.getState().loadKeySecrets();
    await again.getState().loadMcpSecrets();
    expect(again.getState().mcpServers[1]!.headers!.Authorization).toBe(`Bearer ${HEADER_TOKEN}`);
    again.getState().set({ userName: 'Léa' });

    const exportText = buildExport(await readChatData(w.chat, again), again.getState());
    const stored = await allStoredText(w.keyval);
    expect(stored).toContain('tolva.settings.v1');
    expect(exportText).toContain('GITHUB_TOKEN');
    for (const secret of SECRETS) {
      expect(stored).not.toContain(secret);
      expect(exportText).not.toContain(secret);
      expect(logged.map((x) => String(x)).join('\n')).not.toContain(secret);
    }
    expect(exportText).not.toContain('"keys"');
    expect(exportText).not.toContain(w.store.getState().keys[0]!.id);
    expect([...w.secrets.values.values()].join()).toContain(API_KEY);
  });
});

describe('erase all', () => {
  function seedLocal() {
    localStorage.setItem('tolva.ui.v1', '{"state":{"sidebarOpen":false},"version":0}');
    localStorage.setItem('tolva.router.daily.v1', '{"day":"2026-01-01","counts":{}}');
    localStorage.setItem('tolva.settings.v1.corrupt', 'junk');
    localStorage.setItem('tolva.secret.key.key_web', 'web-secret');
    localStorage.setItem('skerrow.skills.v1', '{"state":{"installed":[]},"version":0}');
    localStorage.setItem('unrelated', 'stays');
  }

  it('removes data, settings, the skills and every stored secret, then reloads', async () => {
    const w = await world();
    await addSecrets(w);
    seedLocal();
    const reload = vi.fn();
    await eraseAll({ secrets: w.secrets.secrets, settings: w.store, keyval: w.keyval, chat: w.chat, local: localStorage, reload });
    expect(reload).toHaveBeenCalledTimes(1);
    expect(w.secrets.values.size).toBe(0);
    expect(await w.keyval.keys()).toEqual([]);
    expect(Object.keys(localStorage).sort()).toEqual(['unrelated']);
    expect(w.store.getState().keyValue(w.store.getState().keys[0]!.id)).toBeUndefined();
    // nothing is written back before the reload
    w.store.getState().set({ userName: 'after' });
    w.conversations.getState().createThread();
    await w.conversations.getState().flush();
    expect(localStorage.getItem('tolva.settings.v1')).toBeNull();
    expect(await w.keyval.keys()).toEqual([]);
  });

  it('stops the runs first, then removes the secrets, cancels pending writes, clears and reloads', async () => {
    const w = await world();
    await addSecrets(w);
    seedLocal();
    const trail: string[] = [];
    const secrets = { ...w.secrets.secrets, remove: async (id: string) => void trail.push(`remove ${id.split('.')[0]}`) };
    const keyval: KeyvalStore = { ...w.keyval, clear: async () => void trail.push('clear') };
    const local = { get length() { return 1; }, key: () => 'tolva.ui.v1', removeItem: (k: string) => void trail.push(`local ${k}`) } as unknown as Storage;
    await eraseAll({
      secrets,
      settings: w.store,
      keyval,
      chat: { cancelPending: () => void trail.push('cancel writes') },
      local,
      reload: () => void trail.push('reload'),
      stopRuns: () => void trail.push('stop runs'),
    });
    expect(trail).toEqual(['stop runs', 'remove key', 'remove mcp', 'remove mcp', 'cancel writes', 'clear', 'local tolva.ui.v1', 'reload']);
  });

  it('touches nothing else when a secret cannot be removed, and can be run again', async () => {
    const w = await world();
    await addSecrets(w);
    seedLocal();
    const before = await allStoredText(w.keyval);
    w.secrets.failing.add('mcp.mcp_b');
    const reload = vi.fn();
    const deps = { secrets: w.secrets.secrets, settings: w.store, keyval: w.keyval, chat: w.chat, local: localStorage, reload };
    await expect(eraseAll(deps)).rejects.toThrow(/Effacement interrompu.*trousseau verrouillé/);
    expect(reload).not.toHaveBeenCalled();
    expect(await allStoredText(w.keyval)).toBe(before);
    w.store.getState().set({ userName: 'still writing' });
    expect(localStorage.getItem('tolva.settings.v1')).toContain('still writing');

    w.secrets.failing.clear();
    await eraseAll(deps);
    expect(w.secrets.values.size).toBe(0);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('leaves local storage whole when the key-value store cannot be cleared', async () => {
    const w = await world();
    seedLocal();
    w.store.getState().set({ userName: 'Léa' });
    const keyval: KeyvalStore = { ...w.keyval, clear: () => Promise.reject(new Error('base bloquée')) };
    const localBefore = JSON.stringify({ ...localStorage });
    const reload = vi.fn();
    await expect(eraseAll({ secrets: w.secrets.secrets, settings: w.store, keyval, chat: w.chat, local: localStorage, reload })).rejects.toThrow('base bloquée');
    expect(JSON.stringify({ ...localStorage })).toBe(localBefore);
    expect(await w.keyval.get('tolva.chat.v1')).toBeDefined();
    expect(reload).not.toHaveBeenCalled();
    w.store.getState().set({ userName: 'Zoé' });
    expect(localStorage.getItem('tolva.settings.v1')).toContain('Zoé');
  });
});
