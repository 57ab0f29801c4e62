// The settings dialog in the real window, as a user drives it: a custom provider and its key
// (tested against a scripted server that refuses other keys), the key kept in the system keyring
// across a restart and never shown in full, a fallback chain edited, an MCP server with a token,
// and erase-all. Screenshots of every tab go to SKERROW_SHOTS when set.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { EVERYTHING } from '../frontend/agent/mcpTestKit';
import { startOpenAIServer, textReply, type OpenAIServer } from './peers/openai-server';
import { WebDriver, type AppSession } from './support/webdriver';
import { until } from './support/until';
import { takeShots } from './support/shots';

const KEY = 'sk-e2e-ScriptedProviderKey-5150';
const WRONG = 'sk-e2e-WrongKey-000000001';
const TOKEN = 'tok_e2e_McpEnvToken_8080';


describe('settings dialog', () => {
  let driver: WebDriver;
  let app: AppSession;
  let model: OpenAIServer;
  let providerId = '';
  let keyId = '';
  let serverId = '';
  const dataDir = mkdtempSync(join(tmpdir(), 'skerrow-settings-dialog-'));

  const state = <T>(body: string, ...args: unknown[]) => app.run<T>(body, ...args);
  const textOf = (selector: string, words: string) =>
    until(`${words} in ${selector}`, async () => {
      const text = await app.run<string | null>('async (s) => document.querySelector(s)?.innerText ?? null', selector);
      return text?.includes(words) ? text : undefined;
    });
  const toast = (words: string) => textOf('[data-testid="toasts"]', words);
  const page = () => state<string>('async () => document.documentElement.outerHTML');
  const keyring = (id: string) => app.invoke<string | null>('secret_get', { id });
  const shot = (name: string) => takeShots(app, name);
  const openTab = async (tab: string) => {
    await app.click(`[data-testid="settings-tab-${tab}"]`);
    await app.findText(`[data-testid="settings-page-${tab}"]`);
  };
  const openSettings = async () => {
    await app.press(['Control'], ',');
    await app.findText('[data-testid="settings-dialog"]');
  };

  beforeAll(async () => {
    model = await startOpenAIServer({ apiKey: KEY });
    driver = await WebDriver.start();
    app = await driver.launch({ dataDir });
  });
  afterAll(async () => {
    await app?.close();
    await driver?.stop();
    await model?.close();
  });

  it('a new user creates a provider for a local address, and its key is tested: refused with 401, then accepted', async () => {
    await app.click('[data-testid="language-fr"]');
    await app.click('[data-testid="onb-explore"]');
    await until('the onboarding to close', () => state<boolean>('async () => !document.querySelector(\'[data-testid="onboarding"]\')'));
    await openSettings();
    await textOf('[data-testid="settings-dialog"]', 'Fournisseurs & clés');
    await shot('providers-empty');

    await app.click('[data-testid="custom-provider-open"]');
    await app.type('[data-testid="custom-name"]', 'Scripted');
    await app.type('[data-testid="custom-url"]', `${model.baseUrl}/`);
    await app.type('[data-testid="custom-models"]', 'test-model');
    await shot('providers-custom-form');
    await app.click('[data-testid="custom-create"]');
    providerId = await until('the custom provider', () => state<string | undefined>('async () => window.skerrow.settings.getState().customProviders[0]?.id'));
    expect(await state('async () => window.skerrow.settings.getState().customProviders[0].baseUrl')).toBe(model.baseUrl);

    const card = `[data-testid="provider-${providerId}"]`;
    await app.type(`${card} [data-testid="key-input"]`, WRONG);
    await app.press([], 'Enter');
    await toast('Clé ajoutée, mais le test a échoué : HTTP 401');
    await shot('providers-key-refused');
    const wrongId = await state<string>('async () => window.skerrow.settings.getState().keys[0].id');
    expect(await keyring(`key.${wrongId}`)).toBe(WRONG);
    await app.click(`${card} [data-testid="key-remove"]`);
    await until('the wrong key to go', async () => (await keyring(`key.${wrongId}`)) === null);

    await app.type(`${card} [data-testid="key-input"]`, KEY);
    await app.type(`${card} [data-testid="key-label"]`, 'Perso');
    await app.press([], 'Enter');
    await toast('Clé Scripted valide — 1 modèles accessibles');
    keyId = await state<string>('async () => window.skerrow.settings.getState().keys[0].id');
    expect(await keyring(`key.${keyId}`)).toBe(KEY);
    expect(await app.findText(`${card} [data-testid="key-hint"]`)).toBe('sk-e••••5150');
    expect(await page()).not.toContain(KEY);
    await app.click(`${card} [data-testid="key-test"]`);
    await toast('Scripted : 1 modèles accessibles (');
    expect(model.requests.filter((r) => r.path === '/models').map((r) => r.headers.authorization)).toEqual([
      `Bearer ${WRONG}`,
      `Bearer ${KEY}`,
      `Bearer ${KEY}`,
    ]);
    await shot('providers-filled');
  });

  it('edits the fallback chain of a task', async () => {
    await openTab('routing');
    await shot('routing-default');
    await app.click(`[data-testid="chain-add"] optgroup[label="Scripted"] option`);
    await until('the model at the end of the chain', () =>
      state<boolean>('async (id) => window.skerrow.settings.getState().policy.code.at(-1).providerId === id', providerId),
    );
    const rows = await state<number>('async () => document.querySelectorAll(\'[data-testid="chain-row"]\').length');
    for (let i = rows - 1; i > 0; i--) await app.click(`[data-testid="chain-row"]:nth-child(${i + 1}) [data-testid="chain-up"]`);
    for (let i = 1; i < rows; i++) await app.click('[data-testid="chain-row"]:nth-child(2) [data-testid="chain-remove"]');
    expect(await state('async () => window.skerrow.settings.getState().policy.code')).toEqual([{ providerId, modelId: 'test-model' }]);
    await textOf('[data-testid="chain-summary"]', '1/1 modèles disponibles');
    await shot('routing-edited');
  });

  it('adds an MCP server with a token; switching it off and on keeps the token in the keyring', async () => {
    await openTab('mcp');
    await shot('mcp-empty');
    await app.click('[data-testid="mcp-add"]');
    await app.type('[data-testid="mcp-name"]', 'Everything');
    await app.type('[data-testid="mcp-command"]', process.execPath);
    await app.type('[data-testid="mcp-args"]', EVERYTHING);
    await app.type('[data-testid="mcp-env"]', `API_TOKEN=${TOKEN}`);
    await shot('mcp-form');
    await app.click('[data-testid="mcp-save"]');
    serverId = await until('the server', () => state<string | undefined>('async () => window.skerrow.settings.getState().mcpServers[0]?.id'));
    const row = `[data-server-id="${serverId}"]`;
    const stateOf = () => state<string>('async (s) => document.querySelector(s + \' [data-testid="mcp-state"]\').dataset.state', row);
    await until('the server to be ready', async () => (await stateOf()) === 'ready', 60_000);
    const stored = await keyring(`mcp.${serverId}`);
    expect(JSON.parse(stored!)).toEqual({ env: { API_TOKEN: TOKEN } });
    expect(await state('async (s) => document.querySelector(s).textContent', `${row} [data-testid="mcp-secret-names"]`)).toBe('API_TOKEN');
    expect(await page()).not.toContain(TOKEN);
    await shot('mcp-ready');

    await app.click(`${row} [data-testid="mcp-enabled"]`);
    await until('the server to stop', async () => (await stateOf()) === 'off');
    expect(await state('async () => window.skerrow.settings.getState().mcpServers[0].enabled')).toBe(false);
    expect(await keyring(`mcp.${serverId}`)).toBe(stored);
    await app.click(`${row} [data-testid="mcp-enabled"]`);
    await until('the server to be ready again', async () => (await stateOf()) === 'ready', 60_000);
    expect(await keyring(`mcp.${serverId}`)).toBe(stored);

    // Editing shows the value hidden and saving untouched keeps it.
    await app.click(`${row} [data-testid="mcp-edit"]`);
    expect(await state('async () => document.querySelector(\'[data-testid="mcp-env"]\').value')).toBe('API_TOKEN=••••••');
    await shot('mcp-edit');
    await app.click('[data-testid="mcp-save"]');
    await until('the form to close', () => state<boolean>('async () => !document.querySelector(\'[data-testid="mcp-form"]\')'));
    expect(await keyring(`mcp.${serverId}`)).toBe(stored);

    // A server that cannot start shows its error in its row.
    await app.click('[data-testid="mcp-add"]');
    await app.type('[data-testid="mcp-name"]', 'Introuvable');
    await app.type('[data-testid="mcp-command"]', '/nonexistent/mcp-server');
    await app.click('[data-testid="mcp-save"]');
    await until('the error row', () => state<boolean>('async () => !!document.querySelector(\'[data-testid="mcp-state"][data-state="error"]\')'), 30_000);
    await shot('mcp-error');
  });

  it('shows the other tabs', async () => {
    await state(
      "async () => window.skerrow.skills.getState().install({ name: 'revue-securite', description: 'Relire un changement pour y chercher des failles', content: 'Lis chaque fichier modifié.\\nCherche les injections, les secrets en clair et les droits manquants.', remoteId: 'demo' })",
    );
    for (const tab of ['agent', 'appearance', 'general', 'shortcuts', 'local', 'skills']) {
      await openTab(tab);
      await shot(`tab-${tab}`);
    }
    await openTab('general');
    await app.click('[data-testid="general-erase"]');
    await shot('general-confirm-erase');
    await app.click('[data-testid="general-erase-cancel"]');
  });

  it('keeps the key after a restart, read from the keyring, still masked; a chat uses it', async () => {
    await app.close();
    app = await driver.launch({ dataDir });
    await app.findText('[data-testid="app-shell"]');
    expect(await state('async (id) => window.skerrow.settings.getState().keyValue(id)', keyId)).toBe(KEY);
    await openSettings();
    await app.click(`[data-testid="provider-head-${providerId}"]`);
    expect(await app.findText(`[data-testid="provider-${providerId}"] [data-testid="key-hint"]`)).toBe('sk-e••••5150');
    expect(await page()).not.toContain(KEY);
    await app.click('[data-testid="settings-close"]');

    // The message is typed and sent in the composer, as a user would.
    model.enqueue(textReply('Bonjour, je suis prêt.'));
    await app.type('[data-testid="composer-input"]', 'Bonjour');
    await app.press([], 'Enter');
    await until('the answer in the chat', async () =>
      (await state<string>('async () => [...document.querySelectorAll(\'[data-testid="assistant-message"]\')].map((e) => e.innerText).join("")')).includes(
        'Bonjour, je suis prêt.',
      ),
    );
    const chats = model.requests.filter((r) => r.path === '/chat/completions');
    expect(chats.at(-1)?.headers.authorization).toBe(`Bearer ${KEY}`);
  });

  it('erase-all leaves no tolva.* storage and no keyring entry', async () => {
    await openSettings();
    await openTab('general');
    await app.click('[data-testid="general-erase"]');
    await app.click('[data-testid="general-erase-confirm"]');
    await until('the reload to the first-start screen', () =>
      state<boolean>('async () => !!document.querySelector(\'[data-testid="onboarding"]\')').catch(() => false),
    );
    // What the new page has written since its start is only its own fresh state.
    const left = await state<Record<string, string>>(
      'async () => Object.fromEntries(Object.keys(localStorage).filter((k) => k.startsWith("tolva.") || k === "skerrow.skills.v1").map((k) => [k, localStorage.getItem(k)]))',
    );
    expect(Object.keys(left).filter((k) => k !== 'tolva.settings.v1')).toEqual([]);
    const settings = left['tolva.settings.v1'];
    if (settings) expect(JSON.parse(settings).state).toMatchObject({ keys: [], customProviders: [], mcpServers: [], onboarded: false, language: null });
    expect(await page()).not.toContain('Scripted');
    expect(await keyring(`key.${keyId}`)).toBeNull();
    expect(await keyring(`mcp.${serverId}`)).toBeNull();
    await shot('after-erase');
  });
});
