import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { ServicesProvider } from '../../app/ServicesProvider';
import { testServices } from '../testServices';
import { ModelPicker } from './ModelPicker';

afterEach(cleanup);

const caps = { tools: true, vision: true, reasoning: false };

function setup(options: Parameters<typeof testServices>[0] = {}) {
  const services = testServices(options);
  const s = services.settings.getState();
  s.set({ language: 'fr' });
  // Listed first but without a key: shown after the provider that has one.
  const beta = s.addCustomProvider({
    name: 'Beta',
    baseUrl: 'http://127.0.0.1:10/v1',
    defaultLimits: {},
    quirks: {},
    models: [{ id: 'b1', label: 'Beta Un', context: 32768, caps }],
  });
  const alpha = s.addCustomProvider({
    name: 'Alpha',
    baseUrl: 'http://127.0.0.1:9/v1',
    defaultLimits: { rpm: 10 },
    quirks: { noAuth: true },
    models: [
      { id: 'xa1', label: 'Alpha Un', context: 8192, caps },
      { id: 'xa2', label: 'Alpha Deux', context: 131072, caps },
    ],
  });
  // Alpha Un is cooling down on its only slot.
  (services.tracker as unknown as { setCooldown(slot: string, ms: number, reason: string): void }).setCooldown('local|xa1', 60_000, 'Pause');
  const threadId = services.chat.getState().createThread({ projectId: null });
  services.chat.getState().setThreadSettings(threadId, { task: 'code' });
  render(
    <ServicesProvider services={services}>
      <ModelPicker threadId={threadId} />
    </ServicesProvider>,
  );
  const settings = () => services.chat.getState().threads[threadId]!.settings;
  return { services, alpha, beta, settings, user: userEvent.setup() };
}

const groupNames = () => screen.getAllByRole('group').map((g) => g.getAttribute('aria-label'));
const dot = (el: HTMLElement) => el.querySelector('.rt-dot')!.className.replace('rt-dot rt-dot-', '');

describe('model picker', () => {
  it('lists the automatic entries, then the providers with a key first, with their state', async () => {
    const { alpha, beta, user } = setup();
    expect(screen.getByTestId('model-picker').textContent).toBe('Code & agent');
    await user.click(screen.getByTestId('model-picker'));
    const names = groupNames();
    // The built-in providers have no key here: the keyless custom one comes after them, the
    // one that needs none before them.
    expect(names[0]).toBe('Routeur automatique');
    expect(names.indexOf('Alpha')).toBeLessThan(names.indexOf('Groq'));
    expect(names.indexOf('Groq')).toBeLessThan(names.indexOf('Beta'));
    const auto = within(screen.getByRole('group', { name: 'Routeur automatique' })).getAllByRole('button');
    expect(auto.map((b) => b.textContent)).toEqual([
      'AutomatiqueChoisit la chaîne selon la tâche (code, vision, long contexte…)',
      'Code & agentBoucle agentique, édition de fichiers, outils',
      'RaisonnementProblèmes complexes, analyse approfondie',
      'RapideTitres, résumés, compaction, formatage',
      'VisionMessages contenant des images',
      'Long contexteConversations au-delà de 100k tokens',
    ]);
    expect(screen.getByTestId('model-task-code').getAttribute('aria-current')).toBe('true');
    expect(dot(screen.getByTestId(`model-option-${alpha}-xa1`))).toBe('warn');
    expect(dot(screen.getByTestId(`model-option-${alpha}-xa2`))).toBe('ok');
    expect(screen.getByTestId(`model-option-${alpha}-xa2`).textContent).toContain('131k');
    const keyless = screen.getByTestId(`model-option-${beta}-b1`);
    expect([dot(keyless), (keyless as HTMLButtonElement).disabled]).toEqual(['off', true]);
    expect(screen.getByTestId(`model-add-key-${beta}`).textContent).toBe('Ajouter une clé');
  });

  it('shows the local models unavailable while the local server is not installed, and offers to install it', async () => {
    let installed = false;
    const { services, user } = setup({ ollama: { status: async () => ({ installed, running: false, version: null, path: null, canAutoInstall: true }) } });
    await act(() => services.localServer.refresh());
    await user.click(screen.getByTestId('model-picker'));
    const option = screen.getByTestId('model-option-ollama-llama3.2') as HTMLButtonElement;
    expect([dot(option), option.disabled, option.title]).toEqual(['off', true, 'non installé']);
    expect(screen.getByTestId('model-not-installed-ollama').textContent).toBe('Ollama n’est pas installé');
    // it cannot answer: listed after the providers that can
    expect(groupNames().indexOf('Alpha')).toBeLessThan(groupNames().indexOf('Ollama (local)'));

    installed = true;
    await act(() => services.localServer.refresh());
    await user.keyboard('{Escape}');
    await user.click(screen.getByTestId('model-picker'));
    const ready = screen.getByTestId('model-option-ollama-llama3.2') as HTMLButtonElement;
    expect([dot(ready), ready.disabled]).toEqual(['ok', false]);
    expect(screen.queryByTestId('model-not-installed-ollama')).toBeNull();

    installed = false;
    await act(() => services.localServer.refresh());
    await user.click(screen.getByTestId('model-install-ollama'));
    expect(services.layout.getState().settingsTab).toBe('local');
  });

  it('pins a model keeping the task, and a task unpins', async () => {
    const { alpha, settings, user } = setup();
    await user.click(screen.getByTestId('model-picker'));
    await user.click(screen.getByTestId(`model-option-${alpha}-xa2`));
    expect(settings()).toMatchObject({ pinned: { providerId: alpha, modelId: 'xa2' }, task: 'code' });
    expect(screen.queryByTestId('model-popover')).toBeNull();
    expect(screen.getByTestId('model-picker').textContent).toBe('Alpha Deux');

    await user.click(screen.getByTestId('model-picker'));
    expect(screen.getByTestId(`model-option-${alpha}-xa2`).getAttribute('aria-current')).toBe('true');
    // Pinned: no automatic entry is marked.
    expect(screen.getByTestId('model-task-code').getAttribute('aria-current')).toBeNull();
    await user.click(screen.getByTestId('model-task-auto'));
    expect(settings()).toMatchObject({ pinned: null, task: 'auto' });
    expect(screen.getByTestId('model-picker').textContent).toBe('Auto');
  });

  it('searches by provider name, model label or id, and switches the fallback', async () => {
    const { services, alpha, user } = setup();
    await user.click(screen.getByTestId('model-picker'));
    await user.type(screen.getByTestId('model-search'), 'ALPHA');
    expect(groupNames()).toEqual(['Alpha']);
    expect(within(screen.getByRole('group', { name: 'Alpha' })).getAllByRole('button')).toHaveLength(2);
    await user.clear(screen.getByTestId('model-search'));
    await user.type(screen.getByTestId('model-search'), 'xa2');
    expect(screen.getAllByTestId(new RegExp(`^model-option-`)).map((b) => b.dataset.testid)).toEqual([`model-option-${alpha}-xa2`]);
    const before = services.settings.getState().fallbackWhenPinned;
    await user.click(screen.getByTestId('model-fallback'));
    expect(services.settings.getState().fallbackWhenPinned).toBe(!before);
    await user.keyboard('{Escape}');
    expect(screen.queryByTestId('model-popover')).toBeNull();
    expect(document.activeElement).toBe(screen.getByTestId('model-picker'));
  });
});
