import { afterEach, describe, expect, it, vi } from 'vitest';
import { defaultPolicy } from '../models/catalog';
import { selectEffectiveProviders } from '../models/providers';
import { memoryBackend } from './persist';
import { createSettingsStore, defaultAgentSettings, defaultSettings, type SettingsStore } from './settings';
import { memorySecrets, type MemorySecrets } from './testDoubles';

const KEY = 'tolva.settings.v1';

afterEach(() => vi.restoreAllMocks());

function setup(stored?: unknown, secrets: MemorySecrets = memorySecrets()) {
  const backend = memoryBackend(stored === undefined ? {} : { [KEY]: typeof stored === 'string' ? stored : JSON.stringify(stored) });
  const store = createSettingsStore({ secrets: secrets.secrets, backend });
  return { backend, store, secrets, saved: () => JSON.parse(backend.data.get(KEY)!) };
}

function restart(backend: ReturnType<typeof memoryBackend>, secrets: MemorySecrets): SettingsStore {
  return createSettingsStore({ secrets: secrets.secrets, backend });
}

function persistedOf(store: SettingsStore) {
  const s = store.getState();
  return Object.fromEntries(Object.keys(defaultSettings()).map((k) => [k, s[k as keyof typeof s]]));
}

describe('defaults and restore', () => {
  it('starts from every default when nothing is stored', () => {
    const { store } = setup();
    expect(persistedOf(store)).toEqual(defaultSettings());
    expect(store.getState().agent).toEqual({
      permissionMode: 'default',
      maxSteps: 30,
      autoCompact: true,
      compactThreshold: 0.8,
      thinkingDefault: false,
      webSearchDefault: true,
      style: 'normal',
      globalInstructions: '',
      memory: '',
      temperature: 0.4,
      shellTimeoutMs: 120_000,
    });
    expect(store.getState().appearance).toEqual({ mascotType: 'square', mascotColor: '#5ab8f6', mascotHat: 'none', mascotGlasses: 'none' });
  });

  it('writes the envelope with version 1 and only persisted fields', () => {
    const { store, saved } = setup();
    store.getState().set({ userName: 'Léa' });
    const envelope = saved();
    expect(envelope.version).toBe(1);
    expect(envelope.state.userName).toBe('Léa');
    expect(Object.keys(envelope.state).sort()).toEqual(Object.keys(defaultSettings()).sort());
  });

  it('survives a restart', () => {
    const { store, backend, secrets } = setup();
    store.getState().updateAgent({ maxSteps: 50 });
    store.getState().setAppearance({ mascotHat: 'crown' });
    store.getState().hideModel('gemini', 'gemini-2.5-pro');
    const again = restart(backend, secrets);
    expect(again.getState().agent.maxSteps).toBe(50);
    expect(again.getState().appearance.mascotHat).toBe('crown');
    expect(again.getState().providerState.gemini!.hiddenModels).toEqual(['gemini-2.5-pro']);
  });

  it('gives a field added later its default and merges policy task by task', () => {
    const oldAgent: Record<string, unknown> = { ...defaultAgentSettings(), maxSteps: 10 };
    delete oldAgent.shellTimeoutMs;
    const chain = [{ providerId: 'groq', modelId: 'llama-3.1-8b-instant' }];
    const { store } = setup({ state: { agent: oldAgent, policy: { code: chain }, appearance: { mascotColor: '#f2555a' } }, version: 1 });
    const s = store.getState();
    expect(s.agent.maxSteps).toBe(10);
    expect(s.agent.shellTimeoutMs).toBe(120_000);
    expect(s.policy.code).toEqual(chain);
    expect(s.policy.fast).toEqual(defaultPolicy().fast);
    expect(s.appearance).toEqual({ mascotType: 'square', mascotColor: '#f2555a', mascotHat: 'none', mascotGlasses: 'none' });
  });

  it.each([
    ['bad JSON', '{"state": {"userName": '],
    ['a foreign value', '"hello"'],
    ['a newer version', JSON.stringify({ state: { userName: 'Futur' }, version: 2 })],
    ['an older version', JSON.stringify({ state: { userName: 'Ancien' }, version: 0 })],
    ['a state that is a list', JSON.stringify({ state: [], version: 1 })],
  ])('starts from the defaults on %s and keeps it aside', (_label, raw) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { store, backend } = setup(raw);
    expect(persistedOf(store)).toEqual(defaultSettings());
    expect(backend.data.get(`${KEY}.corrupt`)).toBe(raw);
    expect(error).toHaveBeenCalled();
    // the store is usable and writes a fresh envelope
    store.getState().set({ onboarded: true });
    expect(JSON.parse(backend.data.get(KEY)!).state.onboarded).toBe(true);
    expect(backend.data.get(`${KEY}.corrupt`)).toBe(raw);
  });

  it('drops only the unreadable fields and keeps the original aside', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const raw = JSON.stringify({
      state: {
        userName: 'Léa',
        keys: [{ id: 'key_1', providerId: 'groq', label: 'Clé 1', hint: '••••', createdAt: 1 }, { id: 3 }],
        policy: { code: 'nope', fast: [{ providerId: 'groq', modelId: 'x' }], unknownTask: [] },
        agent: { maxSteps: 'many', temperature: 0.7, permissionMode: 'yolo' },
        appearance: { mascotColor: 'blue', mascotHat: 'beret' },
        mcpServers: {},
        language: 'xx',
        localSpeedFactor: 12,
        sendOnEnter: false,
        providerState: { groq: { enabled: 'yes' }, gemini: { hiddenModels: ['gemini-2.5-pro'] } },
      },
      version: 1,
    });
    const { store, backend } = setup(raw);
    const s = store.getState();
    expect(s.userName).toBe('Léa');
    expect(s.keys.map((k) => k.id)).toEqual(['key_1']);
    expect(s.policy.code).toEqual(defaultPolicy().code);
    expect(s.policy.fast).toEqual([{ providerId: 'groq', modelId: 'x' }]);
    expect(s.agent.maxSteps).toBe(30);
    expect(s.agent.temperature).toBe(0.7);
    expect(s.agent.permissionMode).toBe('default');
    expect(s.appearance.mascotColor).toBe('#5ab8f6');
    expect(s.appearance.mascotHat).toBe('beret');
    expect(s.mcpServers).toEqual([]);
    expect(s.language).toBeNull();
    expect(s.localSpeedFactor).toBe(3);
    expect(s.sendOnEnter).toBe(false);
    expect(s.providerState).toEqual({ gemini: { enabled: true, extraModels: [], hiddenModels: ['gemini-2.5-pro'] } });
    expect(backend.data.get(`${KEY}.corrupt`)).toBe(raw);
  });
});

describe('catalog actions', () => {
  it('change the effective list and persist', () => {
    const { store, saved } = setup();
    const st = () => store.getState();
    st().setProviderEnabled('groq', false);
    st().addModels('groq', [{ id: 'x/new', label: 'new', context: 1, caps: { tools: true, vision: false, reasoning: false } }]);
    st().replaceModels('ollama', []);
    const id = st().addCustomProvider({ name: 'Local', baseUrl: 'http://127.0.0.1:5/v1', defaultLimits: {}, quirks: { noAuth: true }, models: [] });
    expect(id.startsWith('custom_')).toBe(true);
    const providers = selectEffectiveProviders(st());
    expect(providers.find((p) => p.id === 'groq')!.models.at(-1)!.id).toBe('x/new');
    expect(providers.find((p) => p.id === 'ollama')!.models).toEqual([]);
    expect(providers.at(-1)!.id).toBe(id);
    expect(saved().state.providerState.groq.enabled).toBe(false);
    expect(saved().state.customProviders[0].custom).toBe(true);
  });

  it('removing a custom provider also removes its keys, their secrets and its targets', async () => {
    const { store, secrets } = setup();
    const st = () => store.getState();
    const id = st().addCustomProvider({ name: 'Local', baseUrl: 'http://127.0.0.1:5/v1', defaultLimits: {}, quirks: {}, models: [] });
    const key = await st().addKey(id, 'sk-custom-123456');
    const other = await st().addKey('groq', 'gsk-other-123456');
    st().setPolicy('code', [{ providerId: id, modelId: 'm' }, ...defaultPolicy().code]);
    st().removeCustomProvider(id);
    await vi.waitFor(() => expect(secrets.values.has(`key.${key.id}`)).toBe(false));
    expect(st().keys.map((k) => k.id)).toEqual([other.id]);
    expect(st().keyValue(key.id)).toBeUndefined();
    expect(st().policy.code).toEqual(defaultPolicy().code);
    expect(secrets.values.get(`key.${other.id}`)).toBe('gsk-other-123456');
  });

  it('setPolicy replaces a chain and resetPolicy restores every default', () => {
    const { store } = setup();
    store.getState().setPolicy('vision', []);
    expect(store.getState().policy.vision).toEqual([]);
    store.getState().resetPolicy();
    expect(store.getState().policy).toEqual(defaultPolicy());
    store.getState().setFallbackWhenPinned(false);
    expect(store.getState().fallbackWhenPinned).toBe(false);
  });

  it('the generic setter keeps the speed factor in range', () => {
    const { store } = setup();
    store.getState().set({ localSpeedFactor: 0.1, language: 'fr', sendOnEnter: false });
    expect(store.getState().localSpeedFactor).toBe(0.25);
    expect(store.getState().language).toBe('fr');
    expect(store.getState().sendOnEnter).toBe(false);
  });
});

describe('key actions', () => {
  it('labels, masks and stores the secret only in the secret store', async () => {
    const { store, secrets, backend } = setup();
    const st = () => store.getState();
    await st().addKey('groq', 'gsk-first-abcdef');
    await st().addKey('groq', 'gsk-second-abcdef', 'Travail');
    const third = await st().addKey('groq', '  short  ', '   ');
    expect(st().keys.map((k) => k.label)).toEqual(['Clé 1', 'Travail', 'Clé 3']);
    expect(third.hint).toBe('••••');
    expect(st().keys[0]!.hint).toBe('gsk-••••cdef');
    expect(third.id.startsWith('key_')).toBe(true);
    expect(secrets.values.get(`key.${third.id}`)).toBe('short');
    expect(st().keyValue(third.id)).toBe('short');
    expect(backend.data.get(KEY)).not.toContain('gsk-first-abcdef');
    expect(backend.data.get(KEY)).not.toContain('short"');
  });

  it('fails without any change when the secret cannot be stored', async () => {
    const { store, secrets } = setup();
    secrets.secrets.set = async () => {
      throw new Error('trousseau verrouillé');
    };
    await expect(store.getState().addKey('groq', 'gsk-abcdefghijk')).rejects.toThrow('trousseau verrouillé');
    expect(store.getState().keys).toEqual([]);
  });

  it('refuses a blank secret', async () => {
    const { store } = setup();
    await expect(store.getState().addKey('groq', '   ')).rejects.toThrow();
    expect(store.getState().keys).toEqual([]);
  });

  it('removeKey succeeds when the secret is already gone or the store fails', async () => {
    const { store, secrets } = setup();
    const a = await store.getState().addKey('groq', 'gsk-aaaaaaaaaa');
    const b = await store.getState().addKey('groq', 'gsk-bbbbbbbbbb');
    secrets.values.delete(`key.${a.id}`);
    await store.getState().removeKey(a.id);
    secrets.failing.add(`key.${b.id}`);
    await store.getState().removeKey(b.id);
    expect(store.getState().keys).toEqual([]);
    expect(store.getState().keyValue(b.id)).toBeUndefined();
  });

  it('toggleKey flips disabled, absent counting as false', async () => {
    const { store } = setup();
    const k = await store.getState().addKey('groq', 'gsk-aaaaaaaaaa');
    store.getState().toggleKey(k.id);
    expect(store.getState().keys[0]!.disabled).toBe(true);
    store.getState().toggleKey(k.id);
    expect(store.getState().keys[0]!.disabled).toBe(false);
  });

  it('loadKeySecrets fills the cache after a restart and skips unreadable secrets', async () => {
    const { store, secrets, backend } = setup();
    const a = await store.getState().addKey('groq', 'gsk-aaaaaaaaaa');
    const b = await store.getState().addKey('gemini', 'AIza-bbbbbbbbbb');
    const c = await store.getState().addKey('gemini', 'AIza-cccccccccc');
    secrets.failing.add(`key.${b.id}`);
    secrets.values.set(`key.${c.id}`, '');
    const again = restart(backend, secrets);
    expect(again.getState().keyValue(a.id)).toBeUndefined();
    await again.getState().loadKeySecrets();
    expect(again.getState().keyValue(a.id)).toBe('gsk-aaaaaaaaaa');
    expect(again.getState().keyValue(b.id)).toBeUndefined();
    expect(again.getState().keyValue(c.id)).toBeUndefined();
  });
});

describe('MCP servers', () => {
  const server = {
    id: 'mcp_1',
    name: 'github',
    transport: 'stdio' as const,
    command: 'npx',
    args: ['-y', 'server'],
    env: { GITHUB_TOKEN: 'ghp_supersecret', LOG: 'debug' },
    enabled: true,
  };

  it('keeps env and header values in one secret per server and only the names in storage', async () => {
    const { store, secrets, backend } = setup();
    await store.getState().upsertMcpServer(server);
    await store.getState().upsertMcpServer({ id: 'mcp_2', name: 'remote', transport: 'http', url: 'https://mcp.test/mcp', headers: { Authorization: 'Bearer tok-123' }, enabled: true });
    expect(store.getState().mcpServers[0]!.env).toEqual(server.env);
    const stored = backend.data.get(KEY)!;
    expect(stored).not.toContain('ghp_supersecret');
    expect(stored).not.toContain('tok-123');
    expect(JSON.parse(stored).state.mcpServers[0].env).toEqual({ GITHUB_TOKEN: '', LOG: '' });
    expect(JSON.parse(secrets.values.get('mcp.mcp_1')!)).toEqual({ env: server.env });
    expect(JSON.parse(secrets.values.get('mcp.mcp_2')!)).toEqual({ headers: { Authorization: 'Bearer tok-123' } });

    const again = restart(backend, secrets);
    expect(again.getState().mcpServers[0]!.env).toEqual({ GITHUB_TOKEN: '', LOG: '' });
    await again.getState().loadMcpSecrets();
    expect(again.getState().mcpServers[0]!.env).toEqual(server.env);
    expect(again.getState().mcpServers[1]!.headers).toEqual({ Authorization: 'Bearer tok-123' });
    expect(backend.data.get(KEY)).not.toContain('ghp_supersecret');
  });

  it('replaces by id, drops the secret when values are removed, and removes', async () => {
    const { store, secrets } = setup();
    await store.getState().upsertMcpServer(server);
    await store.getState().upsertMcpServer({ ...server, name: 'gh', env: {} });
    expect(store.getState().mcpServers.map((m) => m.name)).toEqual(['gh']);
    expect(secrets.values.has('mcp.mcp_1')).toBe(false);
    await store.getState().upsertMcpServer(server);
    await store.getState().removeMcpServer('mcp_1');
    expect(store.getState().mcpServers).toEqual([]);
    expect(secrets.values.has('mcp.mcp_1')).toBe(false);
  });

  it('never writes values it could not read: the server waits, says why, and then keeps the stored ones', async () => {
    const { store, secrets, backend } = setup();
    await store.getState().upsertMcpServer(server);
    const stored = secrets.values.get('mcp.mcp_1');
    secrets.failingReads.add('mcp.mcp_1');
    const again = restart(backend, secrets);
    await again.getState().loadMcpSecrets();
    expect(again.getState().mcpSecretErrors).toEqual({ mcp_1: 'lecture refusée (mcp.mcp_1)' });
    const shown = again.getState().mcpServers[0]!;
    expect(shown.env).toEqual({ GITHUB_TOKEN: '', LOG: '' });

    // toggling it while its values cannot be read changes nothing
    await expect(again.getState().upsertMcpServer({ ...shown, enabled: false })).rejects.toThrow('lecture refusée');
    expect(secrets.values.get('mcp.mcp_1')).toBe(stored);
    expect(again.getState().mcpServers[0]!.enabled).toBe(true);

    // once they can be read, the blanks take the stored values and a typed value wins
    secrets.failingReads.clear();
    await again.getState().upsertMcpServer({ ...shown, enabled: false });
    expect(secrets.values.get('mcp.mcp_1')).toBe(stored);
    expect(again.getState().mcpServers[0]).toEqual({ ...server, enabled: false });
    expect(again.getState().mcpSecretErrors).toEqual({});
    await again.getState().upsertMcpServer({ ...server, env: { GITHUB_TOKEN: 'ghp_new', LOG: '' } });
    expect(JSON.parse(secrets.values.get('mcp.mcp_1')!)).toEqual({ env: { GITHUB_TOKEN: 'ghp_new', LOG: '' } });
  });

  it('fills the blanks from the secret store when a server is saved before its values were loaded', async () => {
    const { store, secrets, backend } = setup();
    await store.getState().upsertMcpServer(server);
    const again = restart(backend, secrets);
    const shown = again.getState().mcpServers[0]!;
    await again.getState().upsertMcpServer({ ...shown, env: { ...shown.env, GITHUB_TOKEN: 'ghp_typed' } });
    expect(JSON.parse(secrets.values.get('mcp.mcp_1')!)).toEqual({ env: { GITHUB_TOKEN: 'ghp_typed', LOG: 'debug' } });
  });

  it('fails without change when the values cannot be stored', async () => {
    const { store, secrets } = setup();
    secrets.failing.add('mcp.mcp_1');
    await expect(store.getState().upsertMcpServer(server)).rejects.toThrow('trousseau verrouillé');
    expect(store.getState().mcpServers).toEqual([]);
  });
});
