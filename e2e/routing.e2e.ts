// A newcomer's first messages in the real window, with no key and no local server installed:
// the first message gets the "no model available" notice and its settings button without any
// attempt, the picker and the chains say why the local models are unavailable, and a custom
// provider added and tested in the settings then answers a new conversation on "Auto".
// Screenshots go to SKERROW_SHOTS when set.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { NOTHING_AVAILABLE } from '../frontend/models/router';
import { startOpenAIServer, textReply, type OpenAIServer } from './peers/openai-server';
import { takeShots } from './support/shots';
import { until } from './support/until';
import { clickButton } from './support/buttons';
import { WebDriver, type AppSession } from './support/webdriver';

const KEY = 'sk-e2e-RoutingJourneyKey-7070';

describe('routing for a newcomer', () => {
  let driver: WebDriver;
  let app: AppSession;
  let model: OpenAIServer;

  const state = <T>(body: string, ...args: unknown[]) => app.run<T>(body, ...args);
  const textOf = (selector: string, words: string) =>
    until(`${words} in ${selector}`, async () => {
      const text = await app.run<string | null>('async (s) => document.querySelector(s)?.innerText ?? null', selector);
      return text?.includes(words) ? text : undefined;
    });
  const send = async (text: string) => {
    await app.click('[data-testid="composer-input"]');
    await app.typeKeys(text);
    await app.press([], 'Enter');
  };

  beforeAll(async () => {
    model = await startOpenAIServer({ apiKey: KEY, handler: () => textReply('Bonjour, ici le serveur scripté.') });
    driver = await WebDriver.start();
    app = await driver.launch();
  });
  afterAll(async () => {
    await app?.close();
    await driver?.stop();
    await model?.close();
  });

  it('with no key and no local server, the first message gets the notice and its settings button without any attempt', async () => {
    // the real state of this machine: no local server anywhere
    expect(await app.invoke('ollama_status')).toMatchObject({ installed: false, running: false });
    await app.click('[data-testid="language-fr"]');
    await app.click('[data-testid="onb-explore"]');
    await until('the onboarding to close', () => state<boolean>('async () => !document.querySelector(\'[data-testid="onboarding"]\')'));

    await send('Bonjour');
    const notice = await textOf('[data-testid="notice-card"]', 'Aucun modèle disponible');
    expect(notice).toContain(NOTHING_AVAILABLE);
    expect(await app.findText('[data-testid="notice-settings"]')).toBe('Ajouter une clé API');
    // the router tried nothing: no attempt, no retry against a server that is not there
    expect(await state<number>('async () => window.skerrow.routerLog.getState().events.length')).toBe(0);

    // the picker and the chains say why the local models cannot be used
    const pickerOnOllama = async () => {
      const open = await state<boolean>('async () => Boolean(document.querySelector(\'[data-testid="model-popover"]\'))');
      if (!open) await app.click('[data-testid="model-picker"]');
      const search = await state<string>('async () => document.querySelector(\'[data-testid="model-search"]\')?.value ?? ""');
      if (search !== 'Ollama') await app.type('[data-testid="model-search"]', 'Ollama');
    };
    await takeShots(app, 'routing-picker-not-installed', pickerOnOllama);
    await pickerOnOllama();
    expect(await app.findText('[data-testid="model-not-installed-ollama"]')).toBe('Ollama n’est pas installé');
    expect(await state<boolean>('async () => document.querySelector(\'[data-testid="model-option-ollama-llama3.2"]\').disabled')).toBe(true);
    await app.press([], 'Escape');

    await clickButton(app, 'Routeur d’API');
    await app.click('[data-testid="chain-tab-fast"]');
    await textOf('[data-testid="chains"]', '0/5 modèles disponibles');
    expect(await textOf('[data-testid="chains"]', 'non installé')).toContain('Ollama');
    expect(await app.findText('[data-testid="provider-ollama"] [data-testid="provider-status"]')).toBe('Non installé');
    await takeShots(app, 'routing-chains-not-installed', async () => {
      // scroll the view's own container, not the window
      await state(`async () => {
        const chains = document.querySelector('[data-testid="chains"]');
        let box = chains.parentElement;
        while (box && box.scrollHeight <= box.clientHeight) box = box.parentElement;
        if (box) box.scrollTop += chains.getBoundingClientRect().top - box.getBoundingClientRect().top - 16;
      }`);
    });
  });

  it('a custom provider added and tested in the settings answers a new conversation on Auto', async () => {
    // back to the conversation, whose notice leads to the providers
    await app.click('[data-thread-id]');
    await app.click('[data-testid="notice-settings"]');
    await textOf('[data-testid="settings-dialog"]', 'Fournisseurs & clés');
    await app.click('[data-testid="custom-provider-open"]');
    await app.type('[data-testid="custom-name"]', 'Scripted');
    await app.type('[data-testid="custom-url"]', model.baseUrl);
    await app.type('[data-testid="custom-models"]', 'test-model');
    await app.click('[data-testid="custom-create"]');
    await textOf('[data-testid="toasts"]', 'Modèles de Scripted ajoutés aux chaînes Code & agent, Raisonnement, Rapide');
    const providerId = await until('the custom provider', () => state<string | undefined>('async () => window.skerrow.settings.getState().customProviders[0]?.id'));

    const card = `[data-testid="provider-${providerId}"]`;
    await app.type(`${card} [data-testid="key-input"]`, KEY);
    await app.press([], 'Enter');
    await textOf('[data-testid="toasts"]', 'Clé Scripted valide — 1 modèles accessibles');
    await app.click('[data-testid="settings-close"]');

    await app.click('[data-testid="new-conversation"]');
    await until('the picker on Auto', async () => (await state<string | null>('async () => document.querySelector(\'[data-testid="model-picker"]\')?.textContent ?? null')) === 'Auto');
    const before = model.requests.length;
    await send('Qui répond ?');
    await textOf('[data-testid="message-list"]', 'Bonjour, ici le serveur scripté.');
    const chats = model.requests.slice(before).filter((r) => r.path.endsWith('/chat/completions'));
    expect(chats.some((r) => JSON.stringify(r.body).includes('Qui répond ?'))).toBe(true);
    expect(chats.every((r) => r.body?.model === 'test-model')).toBe(true);
  });
});
