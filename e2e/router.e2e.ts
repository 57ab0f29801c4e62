// The router dashboard and the model picker in the real window: a fallback chain reordered with
// the keyboard sends the next request to the model now first, the journal shows the attempt,
// and the picker pins a model for the Thread. Screenshots go to SKERROW_SHOTS when set.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startOpenAIServer, textReply, type OpenAIServer } from './peers/openai-server';
import { clickButton as pressButton } from './support/buttons';
import { WebDriver, type AppSession } from './support/webdriver';
import { until } from './support/until';
import { takeShots } from './support/shots';



/** A model server that names itself in every answer. */
function namedServer(name: string): Promise<OpenAIServer> {
  return startOpenAIServer({ handler: () => textReply(`Réponse de ${name}`) });
}

/** The chat requests a server got that carry the text (title requests aside). */
function chatsWith(server: OpenAIServer, text: string): number {
  return server.requests.filter((r) => {
    const messages = (r.body?.messages ?? []) as { content: unknown }[];
    const title = String(messages[0]?.content ?? '').startsWith('Write a 2-6 word title');
    return r.path.endsWith('/chat/completions') && !title && JSON.stringify(messages).includes(text);
  }).length;
}

describe('router dashboard', () => {
  let driver: WebDriver;
  let app: AppSession;
  let serverA: OpenAIServer;
  let serverB: OpenAIServer;
  let ids: { a: string; b: string };

  const shot = (name: string) => takeShots(app, name);
  const text = (selector: string) => app.run<string>('async (s) => document.querySelector(s)?.innerText ?? ""', selector);
  const clickButton = (label: string) => pressButton(app, label);

  beforeAll(async () => {
    [serverA, serverB] = await Promise.all([namedServer('A'), namedServer('B')]);
    driver = await WebDriver.start();
    app = await driver.launch();
    await app.run(`async () => {
      window.skerrow.settings.getState().set({ language: 'fr', onboarded: true });
      await window.skerrow.chat.getState().hydrate();
    }`);
  });
  afterAll(async () => {
    await app?.close();
    await driver?.stop();
    await serverA?.close();
    await serverB?.close();
  });

  it('shows the empty dashboard', async () => {
    await clickButton('Routeur d’API');
    await until('the dashboard', async () => (await text('[data-testid="journal-empty"]')).includes('Les requêtes apparaîtront ici.'));
    // The local server needs no key: it is the one provider configured from the start.
    expect(await text('[data-testid="providers"]')).toMatch(/1 configuré[\s\S]*Ollama/);
    expect(await text('[data-testid="stat-rate"]')).toContain('—');
    await shot('router-empty');
  });

  it('sends the next request to the model moved first in the chain', async () => {
    // Two providers, each on its own scripted server; every chain tries A, then B.
    ids = await app.run<{ a: string; b: string }>(
      `async (urlA, urlB) => {
        const s = window.skerrow.settings.getState();
        const model = (id, label) => ({ id, label, context: 32768, caps: { tools: true, vision: false, reasoning: false } });
        const a = s.addCustomProvider({ name: 'Serveur A', baseUrl: urlA, defaultLimits: { rpm: 20, rpd: 500 }, quirks: { noAuth: true }, models: [model('model-a', 'Modèle A')] });
        const b = s.addCustomProvider({ name: 'Serveur B', baseUrl: urlB, defaultLimits: { rpm: 10, tpm: 20000 }, quirks: { noAuth: true }, models: [model('model-b', 'Modèle B')] });
        for (const task of ['code', 'reasoning', 'fast', 'vision', 'long'])
          s.setPolicy(task, [{ providerId: a, modelId: 'model-a' }, { providerId: b, modelId: 'model-b' }]);
        return { a, b };
      }`,
      serverA.baseUrl,
      serverB.baseUrl,
    );
    // A Thread without a folder runs the reasoning chain: open its tab.
    await app.click('[data-testid="chain-tab-reasoning"]');
    await until('the two rows', async () => (await text('[data-testid="chain-row-1"]')).includes('Modèle B'));
    expect(await text('[data-testid="chains"]')).toContain('2/2 modèles disponibles');

    // The keyboard user reaches the second row's handle and moves it up.
    await app.run(`async () => document.querySelector('[data-testid="chain-handle-1"]').focus()`);
    await app.press([], 'ArrowUp');
    await until('the announcement', async () => (await text('[data-testid="chain-announce"]')) === 'Modèle B déplacé en position 1 sur 2');
    expect(await text('[data-testid="chain-row-0"]')).toContain('Modèle B');
    const chain = await app.run<string[]>(`async () => window.skerrow.settings.getState().policy.reasoning.map((t) => t.modelId)`);
    expect(chain).toEqual(['model-b', 'model-a']);

    // No composer here yet: the request goes through the agent facade, as the composer's would.
    const threadId = await app.run<string>(`async () => {
      const { chat, agent } = window.skerrow;
      const id = chat.getState().createThread({ projectId: null });
      await agent.send(id, 'Bonjour routeur');
      return id;
    }`);
    expect(chatsWith(serverB, 'Bonjour routeur')).toBe(1);
    expect(chatsWith(serverA, 'Bonjour routeur')).toBe(0);
    const answer = await app.run<string>(
      `async (id) => {
        const t = window.skerrow.chat.getState().threads[id];
        const node = Object.values(t.nodes).find((n) => n.role === 'assistant');
        return node.parts.filter((p) => p.type === 'text').map((p) => p.text).join('');
      }`,
      threadId,
    );
    expect(answer).toBe('Réponse de B');

    // The journal shows the attempt on B, for the reasoning task.
    await until('the journal row', async () => (await text('[data-testid="journal"]')).includes('Serveur B · Modèle B'));
    const rows = await app.run<string[]>(`async () => [...document.querySelectorAll('[data-testid="journal-row"]')].map((r) => r.innerText)`);
    expect(rows.some((r) => /Succès[\s\S]*Serveur B · Modèle B[\s\S]*Raisonnement/.test(r))).toBe(true);
    expect(await text(`[data-testid="provider-${ids.b}"]`)).toContain('Opérationnel');
  });

  it('shows a busy dashboard: a failure absorbed by the fallback, quotas, latencies', async () => {
    serverB.setHandler(null);
    // B refuses one request: it falls back to A, which answers (a retry in place would be no fallback)
    serverB.enqueue({ status: 400, body: JSON.stringify({ error: { message: 'Requête refusée' } }), contentType: 'application/json' });
    serverB.setHandler(() => textReply('Réponse de B'));
    await app.run(`async () => {
      const { chat, agent } = window.skerrow;
      for (let i = 0; i < 4; i++) {
        const id = chat.getState().createThread({ projectId: null });
        await agent.send(id, 'Question ' + i);
      }
    }`);
    await until('the failure in the journal', async () => (await text('[data-testid="journal"]')).includes('Échec'));
    await app.run(`async () => document.querySelector('[data-testid="router-view"]').parentElement.scrollTo(0, 0)`);
    await shot('router-busy');
    await app.run(`async () => document.querySelector('[data-testid="providers"]').scrollIntoView()`);
    await shot('router-busy-providers');
    await app.run(`async () => document.querySelector('[data-testid="journal"]').scrollIntoView()`);
    await shot('router-busy-journal');
    expect(await text('[data-testid="stat-fallbacks"]')).toMatch(/^Bascules\s*1/);
  });

  it('pins a model for the Thread from the picker in the header', async () => {
    const threadId = await app.run<string>(`async () => {
      const { chat, layout } = window.skerrow;
      layout.getState().setView('chat');
      const id = chat.getState().createThread({ projectId: null });
      chat.getState().setActiveThread(id);
      return id;
    }`);
    await until('the picker', async () => (await text('[data-testid="model-picker"]')).trim() === 'Auto');
    await app.click('[data-testid="model-picker"]');
    await until('the popover', async () => (await text('[data-testid="model-popover"]')).toLowerCase().includes('routeur automatique'));
    await shot('picker-open');
    await app.click(`[data-testid="model-option-${ids.a}-model-a"]`);
    await until('the pinned label', async () => (await text('[data-testid="model-picker"]')).trim() === 'Modèle A');
    const settings = await app.run<{ pinned: unknown; task: string }>(
      `async (id) => window.skerrow.chat.getState().threads[id].settings`,
      threadId,
    );
    expect(settings).toMatchObject({ pinned: { providerId: ids.a, modelId: 'model-a' }, task: 'auto' });
  });
});
