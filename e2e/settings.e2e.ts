// Settings survive a restart of the real app with the same data folder; API keys go to the
// system keyring, never to the web view's storage.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { WebDriver, type AppSession } from './support/webdriver';

const SECRET = 'gsk_e2e_RestartSecret_5150';
const MCP_TOKEN = 'ghp_e2e_McpToken_8080';

let driver: WebDriver;
let app: AppSession | undefined;

beforeAll(async () => {
  driver = await WebDriver.start();
});

afterAll(async () => {
  await app?.close();
  await driver?.stop();
});

describe('settings across a restart', () => {
  it('are read back after the app restarts on the same data folder', async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'skerrow-settings-'));
    app = await driver.launch({ dataDir });
    const first = await app.run<{ keyId: string; stored: string }>(
      `async (secret, token) => {
        const s = window.skerrow.settings.getState();
        s.updateAgent({ maxSteps: 55, style: 'concise' });
        s.setAppearance({ mascotColor: '#f2555a', mascotHat: 'crown' });
        s.set({ userName: 'Léa', onboarded: true });
        s.hideModel('gemini', 'gemini-2.5-pro');
        s.setPolicy('fast', [{ providerId: 'groq', modelId: 'llama-3.1-8b-instant' }]);
        const key = await s.addKey('groq', secret);
        await s.upsertMcpServer({ id: 'mcp_e2e', name: 'gh', transport: 'stdio', command: 'npx', args: [],
          env: { GITHUB_TOKEN: token }, enabled: false });
        const stored = Object.keys(localStorage).map((k) => k + '=' + localStorage.getItem(k)).join('\\n');
        return { keyId: key.id, stored };
      }`,
      SECRET,
      MCP_TOKEN,
    );
    expect(first.stored).toContain('tolva.settings.v1');
    expect(first.stored).not.toContain(SECRET);
    expect(first.stored).not.toContain(MCP_TOKEN);
    await app.close();

    app = await driver.launch({ dataDir });
    const back = await app.run<Record<string, unknown>>(
      `async (keyId) => {
        const store = window.skerrow.settings;
        await store.getState().loadKeySecrets();
        await store.getState().loadMcpSecrets();
        const s = store.getState();
        return {
          maxSteps: s.agent.maxSteps, style: s.agent.style, temperature: s.agent.temperature,
          color: s.appearance.mascotColor, hat: s.appearance.mascotHat, userName: s.userName,
          onboarded: s.onboarded, hidden: s.providerState.gemini && s.providerState.gemini.hiddenModels,
          fast: s.policy.fast, codeLength: s.policy.code.length, keys: s.keys.map((k) => k.label),
          secret: s.keyValue(keyId), env: s.mcpServers[0] && s.mcpServers[0].env,
          mascotVar: getComputedStyle(document.documentElement).getPropertyValue('--color-mascot').trim(),
        };
      }`,
      first.keyId,
    );
    expect(back).toEqual({
      maxSteps: 55,
      style: 'concise',
      temperature: 0.4,
      color: '#f2555a',
      hat: 'crown',
      userName: 'Léa',
      onboarded: true,
      hidden: ['gemini-2.5-pro'],
      fast: [{ providerId: 'groq', modelId: 'llama-3.1-8b-instant' }],
      codeLength: 7,
      keys: ['Clé 1'],
      secret: SECRET,
      env: { GITHUB_TOKEN: MCP_TOKEN },
      mascotVar: '#f2555a',
    });
    // the keyring holds the key under key.{id}
    expect(await app.invoke('secret_get', { id: `key.${first.keyId}` })).toBe(SECRET);
    await app.run(`async (keyId) => window.skerrow.settings.getState().removeKey(keyId)`, first.keyId);
    expect(await app.invoke('secret_get', { id: `key.${first.keyId}` })).toBeNull();
    await app.run(`async () => window.skerrow.settings.getState().removeMcpServer('mcp_e2e')`);
    expect(await app.invoke('secret_get', { id: 'mcp.mcp_e2e' })).toBeNull();
  });
});
