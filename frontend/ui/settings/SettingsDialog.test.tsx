import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ServicesProvider } from '../../app/ServicesProvider';
import type { KeyTestResult } from '../../models/keys';
import { testServices } from '../testServices';
import { SettingsDialog } from './SettingsDialog';

const erased = vi.hoisted(() => ({ deps: [] as { stopRuns: () => void }[] }));
vi.mock('../../stores/data', async (original) => ({
  ...(await original<typeof import('../../stores/data')>()),
  eraseAll: async (deps: { stopRuns: () => void }) => void erased.deps.push(deps),
}));

afterEach(cleanup);

const SECRET = 'gsk_live_FullSecretValue_93817';

function setup(tab = 'providers') {
  const services = testServices();
  services.settings.getState().set({ language: 'fr' });
  services.layout.getState().openSettings(tab);
  render(
    <ServicesProvider services={services}>
      <SettingsDialog />
    </ServicesProvider>,
  );
  return { services, user: userEvent.setup() };
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const toasts = (s: ReturnType<typeof testServices>) => s.layout.getState().toasts.map((x) => [x.text, x.tone]);

describe('providers tab', () => {
  it('opens on the providers with the Gemini card expanded while no key exists', () => {
    setup();
    expect(screen.getByTestId('settings-page-providers')).toBeTruthy();
    expect(screen.getByTestId('provider-head-gemini').getAttribute('aria-expanded')).toBe('true');
    expect(screen.getByTestId('provider-head-groq').getAttribute('aria-expanded')).toBe('false');
  });

  it('adds a key, tests it, and shows it only masked: never in the page, not while typed nor after', async () => {
    const { services, user } = setup();
    const tested: (string | null)[] = [];
    services.router.testKey = async (_p, secret) => {
      tested.push(secret);
      return { ok: true, latencyMs: 12, message: '3 modèles accessibles' };
    };
    await user.click(screen.getByTestId('provider-head-groq'));
    const card = screen.getByTestId('provider-groq');
    await user.type(within(card).getByTestId('key-input'), SECRET);
    expect(document.documentElement.outerHTML).not.toContain(SECRET);
    await user.type(within(card).getByTestId('key-label'), 'Perso{Enter}');
    await waitFor(() => expect(toasts(services)).toEqual([['Clé Groq valide — 3 modèles accessibles', 'ok']]));
    expect(tested).toEqual([SECRET]);
    const row = within(card).getByTestId('key-row');
    expect(row.textContent).toContain('Perso');
    expect(within(row).getByTestId('key-hint').textContent).toBe('gsk_••••3817');
    expect((within(card).getByTestId('key-input') as HTMLInputElement).value).toBe('');
    expect(document.documentElement.outerHTML).not.toContain(SECRET);
    expect(await services.platform.secrets.get(`key.${services.settings.getState().keys[0]!.id}`)).toBe(SECRET);

    services.router.testKey = async () => ({ ok: false, latencyMs: 5, message: 'HTTP 401 : bad key' });
    await user.click(within(row).getByTestId('key-test'));
    await waitFor(() => expect(toasts(services).at(-1)).toEqual(['Groq : HTTP 401 : bad key', 'error']));
  });

  it('keeps a key whose test fails and says so', async () => {
    const { services, user } = setup();
    services.router.testKey = async () => ({ ok: false, latencyMs: 5, message: 'HTTP 401 : invalid' });
    await user.click(screen.getByTestId('provider-head-groq'));
    await user.type(screen.getByTestId('key-input'), 'gsk_another_key_1234{Enter}');
    await waitFor(() => expect(toasts(services)).toEqual([['Clé ajoutée, mais le test a échoué : HTTP 401 : invalid', 'error']]));
    expect(services.settings.getState().keys).toHaveLength(1);
  });

  it('does not add twice when Enter is pressed again while the key test runs', async () => {
    const { services, user } = setup();
    const gate = deferred<KeyTestResult>();
    let calls = 0;
    services.router.testKey = () => {
      calls++;
      return gate.promise;
    };
    await user.click(screen.getByTestId('provider-head-groq'));
    const input = screen.getByTestId('key-input') as HTMLInputElement;
    await user.type(input, 'gsk_first_key_0001');
    // two Enters before the page re-renders
    act(() => {
      fireEvent.submit(screen.getByTestId('key-form'));
      fireEvent.submit(screen.getByTestId('key-form'));
    });
    await waitFor(() => expect(calls).toBe(1));
    // typed again while the first request runs: Enter does nothing
    await user.type(input, 'gsk_second_key_0002{Enter}{Enter}');
    expect(services.settings.getState().keys).toHaveLength(1);
    expect(calls).toBe(1);
    await act(async () => gate.resolve({ ok: true, latencyMs: 1, message: 'ok' }));
    expect(services.settings.getState().keys).toHaveLength(1);
  });

  it('creates a custom provider only from a complete form, without the trailing "/"', async () => {
    const { services, user } = setup();
    await user.click(screen.getByTestId('custom-provider-open'));
    await user.type(screen.getByTestId('custom-name'), 'Local');
    await user.type(screen.getByTestId('custom-url'), '127.0.0.1:1234/v1/');
    await user.type(screen.getByTestId('custom-models'), 'org/model-a{Enter}{Enter}model-b');
    expect((screen.getByTestId('custom-create') as HTMLButtonElement).disabled).toBe(true);
    await user.clear(screen.getByTestId('custom-url'));
    await user.type(screen.getByTestId('custom-url'), 'http://127.0.0.1:1234/v1/');
    await user.click(screen.getByTestId('custom-create'));
    const [p] = services.settings.getState().customProviders;
    expect(p).toMatchObject({ name: 'Local', baseUrl: 'http://127.0.0.1:1234/v1', quirks: { streamUsage: false, noAuth: false } });
    expect(p!.models.map((m) => [m.id, m.label])).toEqual([['org/model-a', 'model-a'], ['model-b', 'model-b']]);
    expect(screen.getByTestId(`provider-head-${p!.id}`).getAttribute('aria-expanded')).toBe('true');
  });

  it('offers the custom provider before the built-in cards; a mistaken model goes away; removal asks first', async () => {
    const { services, user } = setup();
    const tab = screen.getByTestId('settings-page-providers');
    const order = [...tab.querySelectorAll('[data-testid="custom-provider-open"], [data-testid^="provider-head-"]')];
    expect(order[0]!.getAttribute('data-testid')).toBe('custom-provider-open');
    const st = () => services.settings.getState();
    const id = st().addCustomProvider({ name: 'Banc', baseUrl: 'http://127.0.0.1:9/v1', defaultLimits: {}, quirks: { noAuth: true }, models: [] });
    await user.click(await screen.findByTestId(`provider-head-${id}`));
    const card = screen.getByTestId(`provider-${id}`);
    await user.type(within(card).getByTestId('model-input'), 'qwen{Enter}');
    await user.type(within(card).getByTestId('model-input'), 'typo{Enter}');
    await user.click(within(card).getByRole('button', { name: 'Retirer le modèle typo' }));
    expect(within(card).getAllByTestId('model-chip').map((c) => c.textContent)).toEqual(['qwen33k']);
    await user.click(within(card).getByTestId('remove-provider'));
    expect(st().customProviders).toHaveLength(1);
    await user.click(within(card).getByRole('button', { name: 'Annuler' }));
    await user.click(within(card).getByTestId('remove-provider'));
    await user.click(within(card).getByTestId('remove-provider-confirm'));
    expect(st().customProviders).toHaveLength(0);
  });
});

describe('MCP tab', () => {
  const TOKEN = 'ghp_SecretEnvToken_4242';
  const HEADER = 'Bearer hdr_SecretHeader_7777';

  async function withServers() {
    const env = setup('mcp');
    const s = env.services.settings.getState();
    await act(async () => {
      await s.upsertMcpServer({ id: 'mcp_a', name: 'gh', transport: 'stdio', command: 'npx', args: ['-y', 'srv', 'C:\\Mes Documents'], env: { GITHUB_TOKEN: TOKEN }, enabled: false });
      await s.upsertMcpServer({ id: 'mcp_b', name: 'remote', transport: 'http', url: 'https://127.0.0.1:9/mcp', headers: { Authorization: HEADER }, enabled: false });
    });
    return env;
  }

  it('lists servers with the names of their secrets, never the values', async () => {
    await withServers();
    const rows = screen.getAllByTestId('mcp-row');
    expect(rows.map((r) => within(r).getByTestId('mcp-secret-names').textContent)).toEqual(['GITHUB_TOKEN', 'Authorization']);
    expect(rows[0]!.textContent).toContain('npx -y srv C:\\Mes Documents');
    expect(document.documentElement.outerHTML).not.toContain(TOKEN);
    expect(document.documentElement.outerHTML).not.toContain('hdr_SecretHeader');
  });

  it('edits a server: quoted arguments, hidden values kept in the stored record unless changed', async () => {
    const { services, user } = await withServers();
    await user.click(within(screen.getAllByTestId('mcp-row')[0]!).getByTestId('mcp-edit'));
    expect((screen.getByTestId('mcp-args') as HTMLInputElement).value).toBe('-y srv "C:\\Mes Documents"');
    expect(document.documentElement.outerHTML).not.toContain(TOKEN);
    await user.clear(screen.getByTestId('mcp-name'));
    await user.type(screen.getByTestId('mcp-name'), 'github');
    await user.click(screen.getByTestId('mcp-save'));
    await waitFor(() => expect(screen.queryByTestId('mcp-form')).toBeNull());
    const saved = services.settings.getState().mcpServers[0]!;
    expect(saved).toMatchObject({ name: 'github', args: ['-y', 'srv', 'C:\\Mes Documents'], env: { GITHUB_TOKEN: TOKEN } });
    expect(JSON.parse((await services.platform.secrets.get('mcp.mcp_a'))!)).toEqual({ env: { GITHUB_TOKEN: TOKEN } });

    await user.click(within(screen.getAllByTestId('mcp-row')[1]!).getByTestId('mcp-edit'));
    const headers = screen.getByTestId('mcp-headers') as HTMLTextAreaElement;
    await user.type(headers, '{Enter}X-Team: core');
    await user.click(screen.getByTestId('mcp-save'));
    await waitFor(() => expect(screen.queryByTestId('mcp-form')).toBeNull());
    expect(services.settings.getState().mcpServers[1]!.headers).toEqual({ Authorization: HEADER, 'X-Team': 'core' });
  });

  it('switching a server on and off keeps its configuration and its secret', async () => {
    const { services, user } = await withServers();
    const toggle = within(screen.getAllByTestId('mcp-row')[0]!).getByTestId('mcp-enabled');
    await user.click(toggle);
    await waitFor(() => expect(services.settings.getState().mcpServers[0]!.enabled).toBe(true));
    await user.click(toggle);
    await waitFor(() => expect(services.settings.getState().mcpServers[0]!.enabled).toBe(false));
    expect(services.settings.getState().mcpServers[0]!.env).toEqual({ GITHUB_TOKEN: TOKEN });
    expect(JSON.parse((await services.platform.secrets.get('mcp.mcp_a'))!)).toEqual({ env: { GITHUB_TOKEN: TOKEN } });
  });
});

describe('general tab', () => {
  it('erase-all asks first, then stops every run before erasing; its hint does not say keys remain', async () => {
    const { services, user } = setup('general');
    const hint = screen.getByTestId('general-erase').closest('.setting-row')!.textContent!;
    expect(hint).toContain('clés du trousseau');
    expect(hint).not.toMatch(/restent/);
    services.runs.getState().reserve('t_1', new AbortController());
    services.runs.getState().reserve('t_2', new AbortController());
    await user.click(screen.getByTestId('general-erase'));
    expect(erased.deps).toHaveLength(0);
    await user.click(screen.getByTestId('general-erase-confirm'));
    await waitFor(() => expect(erased.deps).toHaveLength(1));
    expect(services.stopped).toEqual([]);
    erased.deps[0]!.stopRuns();
    expect(services.stopped.sort()).toEqual(['t_1', 't_2']);
  });
});

describe('agent tab', () => {
  it('edits the defaults and the global memory', async () => {
    const { services, user } = setup('agent');
    await user.type(screen.getByTestId('agent-memory'), 'Préfère pnpm');
    await user.click(screen.getByTestId('mode-plan'));
    await user.click(screen.getByTestId('agent-thinkingDefault'));
    const agent = services.settings.getState().agent;
    expect([agent.memory, agent.permissionMode, agent.thinkingDefault]).toEqual(['Préfère pnpm', 'plan', true]);
  });
});

describe('skills tab', () => {
  it('shows an installed skill off with its text, turns it on after reading, and adds one made here', async () => {
    const { services, user } = setup('skills');
    act(() => {
      services.skills.getState().install({ name: 'revue', description: 'Relire le code', content: 'Cherche les failles.', remoteId: 'r1' });
    });
    // Arrived from elsewhere: off until read.
    expect(services.skills.getState().installed.map((s) => [s.name, s.enabled])).toEqual([['revue', false]]);
    const row = await screen.findByTestId('skill-row');
    expect(within(row).getByTestId('skill-content').textContent).toBe('Cherche les failles.');
    expect(within(row).getByText('À relire avant activation')).toBeTruthy();
    await user.click(within(row).getByRole('switch', { name: 'Activer « revue »' }));
    expect(services.skills.getState().installed[0]!.enabled).toBe(true);

    await user.click(screen.getByTestId('skill-add'));
    expect((screen.getByTestId('skill-save') as HTMLButtonElement).disabled).toBe(true);
    await user.type(screen.getByTestId('skill-name'), 'tests-rapides');
    await user.type(screen.getByTestId('skill-description'), 'Écrire des tests');
    await user.type(screen.getByTestId('skill-text'), 'Un test par règle.');
    await user.click(screen.getByTestId('skill-save'));
    expect(services.skills.getState().installed.map((s) => [s.name, s.enabled])).toEqual([
      ['tests-rapides', true],
      ['revue', true],
    ]);
    await user.click(screen.getAllByRole('button', { name: 'Supprimer « revue »' })[0]!);
    expect(services.skills.getState().installed.map((s) => s.name)).toEqual(['tests-rapides']);
  });
});

describe('appearance tab', () => {
  it('draws each shape on its own tile, still until the pointer is over it', async () => {
    const { services } = setup('appearance');
    act(() => services.settings.getState().setAppearance({ mascotType: 'cat' }));
    const ghost = await screen.findByRole('button', { name: 'Fantôme' });
    const tiles = screen.getAllByRole('button', { pressed: false }).concat(screen.getAllByRole('button', { pressed: true }));
    const shapes = tiles.map((b) => b.querySelector('canvas')?.getAttribute('data-shape')).filter(Boolean);
    expect(new Set(shapes).size).toBe(18);
    const figure = () => ghost.querySelector('canvas')!;
    expect(figure().getAttribute('data-shape')).toBe('ghost');
    expect(figure().getAttribute('data-still')).toBe('true');
    fireEvent.pointerEnter(ghost);
    expect(figure().getAttribute('data-still')).toBeNull();
    fireEvent.pointerLeave(ghost);
    expect(figure().getAttribute('data-still')).toBe('true');
  });
});
