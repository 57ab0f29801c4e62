import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { ServicesProvider } from '../../app/ServicesProvider';
import type { FetchLike } from '../../models/listModels';
import { selectEffectiveProviders } from '../../models/providers';
import type { InstallProgress, LocalServerStatus, SystemSnapshot } from '../../platform/types';
import { testServices, type TestServiceOptions } from '../testServices';
import { LocalModelsPanel } from './LocalModelsPanel';

afterEach(cleanup);

const RUNNING: LocalServerStatus = { installed: true, running: true, version: '0.9.1', path: '/usr/bin/ollama', canAutoInstall: true };
const MISSING: LocalServerStatus = { installed: false, running: false, version: null, path: null, canAutoInstall: true };
const MACHINE: SystemSnapshot = {
  os: 'linux', arch: 'x86_64', cpuName: 'AMD Ryzen 5 5600', cpuThreads: 12, cpuCores: 6, totalRamMb: 16384, availableRamMb: 9000,
  gpus: [{ name: 'NVIDIA GeForce RTX 3060', vramMb: 12288 }], diskFreeMb: 6 * 1024, appleSilicon: false,
};

/** A stand-in for the server's model API, with the requests it saw. */
function modelServer(installed: { name: string; size: number }[], options: { slowGenerate?: boolean } = {}) {
  const seen: string[] = [];
  const pulls: AbortSignal[] = [];
  const fetch: FetchLike = async (url, init) => {
    const path = new URL(url).pathname;
    const body = init?.body ? (JSON.parse(String(init.body)) as { model?: string }) : {};
    seen.push(`${init?.method ?? 'GET'} ${path}${body.model ? ` ${body.model}` : ''}`);
    if (path === '/api/tags') return Response.json({ models: installed });
    if (path === '/api/show') return Response.json({ capabilities: ['completion'] });
    if (path === '/api/delete') {
      installed.splice(installed.findIndex((m) => m.name === body.model), 1);
      return new Response(null, { status: 200 });
    }
    if (path === '/api/generate' && options.slowGenerate) {
      return new Promise<Response>((_, reject) => init!.signal!.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
    }
    if (path === '/api/generate') return Response.json({ eval_count: 64, eval_duration: 2e9 });
    if (path === '/api/pull') {
      pulls.push(init!.signal!);
      const stream = new ReadableStream<Uint8Array>({
        start(controller) {
          controller.enqueue(new TextEncoder().encode(JSON.stringify({ status: 'pulling', digest: 'sha256:a', total: 1000, completed: 250 }) + '\n'));
          init!.signal!.addEventListener('abort', () => controller.error(new DOMException('aborted', 'AbortError')));
        },
      });
      return new Response(stream);
    }
    return new Response('not found', { status: 404 });
  };
  return { fetch, seen, pulls, installed };
}

function show(options: TestServiceOptions & { variant?: 'settings' | 'onboarding'; factor?: number; onFinish?: () => void } = {}) {
  const services = testServices({ systemInfo: async () => MACHINE, ...options });
  services.settings.getState().set({ language: 'fr', localSpeedFactor: options.factor ?? 1 });
  render(
    <ServicesProvider services={services}>
      <LocalModelsPanel variant={options.variant ?? 'settings'} onFinish={options.onFinish} />
    </ServicesProvider>,
  );
  return { services, user: userEvent.setup() };
}

const phase = () => screen.getByTestId('local-setup').dataset.phase;

describe('setup', () => {
  it('a running server goes straight to the browser, refreshing the model list', async () => {
    const server = modelServer([{ name: 'qwen3:4b', size: 2.5e9 }]);
    const { services } = show({ fetch: server.fetch, ollama: { status: async () => RUNNING } });
    expect(await screen.findByText('Ollama 0.9.1')).toBeTruthy();
    expect(server.seen).toContain('GET /api/tags');
    expect(selectEffectiveProviders(services.settings.getState()).find((p) => p.id === 'ollama')?.models.map((m) => m.id)).toEqual(['qwen3:4b']);
    expect(await screen.findByText('NVIDIA GeForce RTX 3060 · 12 Go')).toBeTruthy();
  });

  it('an installed server that is not running is started; a start failure shows its text and "Réessayer" checks again', async () => {
    let starts = 0;
    const status = async () => ({ ...RUNNING, running: false, version: null });
    const start = () => {
      starts += 1;
      return starts === 1 ? Promise.reject('Ollama ne répond pas après le démarrage.') : Promise.resolve('0.9.2');
    };
    const { user } = show({ ollama: { status, start } });
    expect((await screen.findByRole('alert')).textContent).toBe('Ollama ne répond pas après le démarrage.');
    expect(screen.getByText('Un problème est survenu')).toBeTruthy();
    await user.click(screen.getByTestId('local-retry'));
    expect(await screen.findByText('Ollama 0.9.2')).toBeTruthy();
    expect(starts).toBe(2);
  });

  it('installs with progress: unknown size, then a known one, then the install and start phases', async () => {
    let report: (p: InstallProgress) => void = () => undefined;
    let finish: (version: string) => void = () => undefined;
    const install = (onProgress: (p: InstallProgress) => void) => {
      report = onProgress;
      return new Promise<string>((resolve) => (finish = resolve));
    };
    const { user } = show({ ollama: { status: async () => MISSING, install } });
    expect(await screen.findByText('Ollama n’est pas installé')).toBeTruthy();
    await user.click(screen.getByTestId('local-install'));
    expect(phase()).toBe('installing');
    expect(screen.getByTestId('local-install-amount').textContent).toBe('0 / ? Mo0 %');
    act(() => report({ phase: 'download', received: 5 * 1048576, total: 0, message: null }));
    expect(screen.getByTestId('local-install-amount').textContent).toBe('5 / ? Mo0 %');
    expect(screen.getByTestId('local-install-progress').getAttribute('aria-valuenow')).toBe('0');
    act(() => report({ phase: 'download', received: 30 * 1048576, total: 40 * 1048576, message: null }));
    expect(screen.getByTestId('local-install-amount').textContent).toBe('30 / 40 Mo75 %');
    expect(screen.getByTestId('local-install-progress').getAttribute('aria-valuenow')).toBe('75');
    act(() => report({ phase: 'install', received: 0, total: 0, message: null }));
    expect(screen.getByText('Installation en cours…')).toBeTruthy();
    expect(screen.getByText('Ça prend généralement moins d’une minute.')).toBeTruthy();
    expect(screen.getByTestId('local-install-progress').getAttribute('aria-valuenow')).toBeNull();
    act(() => report({ phase: 'start', received: 0, total: 0, message: null }));
    expect(screen.getByText('Démarrage d’Ollama…')).toBeTruthy();
    await act(async () => finish('0.9.3'));
    expect(await screen.findByText('Ollama 0.9.3')).toBeTruthy();
  });

  it('an install failure shows its text; without automatic install the command and the download page are offered', async () => {
    const { user } = show({ ollama: { status: async () => MISSING, install: () => Promise.reject('Téléchargement refusé (HTTP 404 Not Found)') } });
    await user.click(await screen.findByTestId('local-install'));
    expect((await screen.findByRole('alert')).textContent).toBe('Téléchargement refusé (HTTP 404 Not Found)');
    cleanup();
    show({ ollama: { status: async () => ({ ...MISSING, canAutoInstall: false }) } });
    expect((await screen.findByTestId('local-command')).textContent).toContain('ollama.com/install.sh');
    expect(screen.getByTestId('local-download-page')).toBeTruthy();
    expect(screen.queryByTestId('local-install')).toBeNull();
  });

  it('says how big the download is and where it installs before offering it', async () => {
    show({ ollama: { status: async () => ({ ...MISSING, installDir: '/home/ana/.local/share/skerrow/ollama' }) } });
    expect((await screen.findByTestId('local-install-note')).textContent).toBe(
      'Téléchargement d’environ 2 Go depuis ollama.com, installé dans /home/ana/.local/share/skerrow/ollama.',
    );
    cleanup();
    show({ ollama: { status: async () => MISSING } });
    expect((await screen.findByTestId('local-install-note')).textContent).toBe('Téléchargement d’environ 2 Go depuis ollama.com.');
  });

  it('in the browser preview, a server not found is left to the desktop app: no install, no command', async () => {
    show({ web: {}, ollama: { status: async () => ({ ...MISSING, canAutoInstall: false }) } });
    expect((await screen.findByTestId('local-desktop-only')).textContent).toBe(
      'L’aperçu navigateur ne peut ni détecter ni démarrer Ollama. L’application de bureau le trouve, l’installe et le lance pour vous : 100 % hors ligne, gratuit et privé.',
    );
    expect(screen.getByRole('heading').textContent).toBe('Modèles locaux dans l’application de bureau');
    expect(screen.queryByText('Ollama n’est pas installé')).toBeNull();
    expect(screen.queryByTestId('local-command')).toBeNull();
    expect(screen.queryByTestId('local-install')).toBeNull();
  });

  it('in onboarding, leaves going back to the dialog while not ready, and the footer finishes once ready', async () => {
    let finished = 0;
    show({ variant: 'onboarding', onFinish: () => void (finished += 1), ollama: { status: async () => MISSING } });
    expect(await screen.findByTestId('local-install')).toBeTruthy();
    expect(screen.queryByText('Plus tard')).toBeNull();
    cleanup();
    const server = modelServer([]);
    const again = show({ variant: 'onboarding', onFinish: () => void (finished += 1), fetch: server.fetch, ollama: { status: async () => RUNNING } });
    expect(await screen.findByText('Installez au moins un modèle pour discuter hors ligne.')).toBeTruthy();
    await again.user.click(screen.getByTestId('local-finish-later'));
    expect(finished).toBe(1);
  });
});

describe('model browser', () => {
  it('says whether speeds are calibrated, offers "Mesurer" only with a catalog model installed, and finds nothing for a wrong search', async () => {
    const server = modelServer([{ name: 'mystery:latest', size: 1e9 }]);
    const { user } = show({ fetch: server.fetch, factor: 2, ollama: { status: async () => RUNNING } });
    expect(await screen.findByText('Vitesses calibrées sur votre PC')).toBeTruthy();
    expect(screen.queryByTestId('local-measure')).toBeNull();
    await user.type(screen.getByTestId('local-search'), 'zzz');
    expect(screen.getByText('Aucun modèle ne correspond.')).toBeTruthy();
  });

  it('"Mesurer" calibrates and tells the measured speed', async () => {
    const server = modelServer([{ name: 'qwen3:4b', size: 2.5e9 }]);
    const { services, user } = show({ fetch: server.fetch, ollama: { status: async () => RUNNING } });
    expect(await screen.findByText('Vitesses estimées d’après votre matériel')).toBeTruthy();
    await user.click(await screen.findByTestId('local-measure'));
    expect(await screen.findByText('Vitesses calibrées sur votre PC')).toBeTruthy();
    expect(services.layout.getState().toasts.map((t) => t.text)).toContain('Qwen3 4B : 32 tokens/s mesurés sur votre PC');
  });

  it('a measure in progress can be cancelled, leaving the estimates and saying nothing', async () => {
    const server = modelServer([{ name: 'qwen3:4b', size: 2.5e9 }], { slowGenerate: true });
    const { services, user } = show({ fetch: server.fetch, ollama: { status: async () => RUNNING } });
    await user.click(await screen.findByTestId('local-measure'));
    expect((screen.getByTestId('local-measure') as HTMLButtonElement).disabled).toBe(true);
    await user.click(screen.getByTestId('local-measure-cancel'));
    expect(await screen.findByText('Vitesses estimées d’après votre matériel')).toBeTruthy();
    await act(async () => undefined);
    expect(screen.queryByTestId('local-measure-cancel')).toBeNull();
    expect(services.settings.getState().localSpeedFactor).toBe(1);
    expect(services.layout.getState().toasts).toEqual([]);
  });

  it('a download shows its progress and is cancelled; a failed one shows "Échec" and its message', async () => {
    const server = modelServer([]);
    const { services, user } = show({ fetch: server.fetch, systemInfo: async () => ({ ...MACHINE, diskFreeMb: 500 * 1024 }), ollama: { status: async () => RUNNING } });
    const best = (await screen.findByTestId('local-recommendation')).dataset.model!;
    const row = screen.getByTestId(`local-row-${best}`);
    await user.click(within(row).getByTestId('local-row-install'));
    expect((await within(row).findByTestId('local-row-progress')).textContent).toContain('25 %');
    // The card follows the same download.
    expect(screen.getByTestId('local-reco-install').textContent).toBe('Téléchargement…');
    await user.click(within(row).getByTestId('local-row-cancel'));
    expect(server.pulls[0]!.aborted).toBe(true);
    expect(await within(row).findByTestId('local-row-install')).toBeTruthy();
    act(() => services.localModels.store.getState().setPull(best, { status: 'error', completed: 0, total: 0, speed: 0, controller: new AbortController(), error: 'pull model manifest: file does not exist' }));
    expect(within(row).getByText('Échec').getAttribute('title')).toBe('pull model manifest: file does not exist');
    expect(within(row).getByTestId('local-row-retry')).toBeTruthy();
  });

  it('a model larger than the free space cannot be installed from its row', async () => {
    show({ fetch: modelServer([]).fetch, ollama: { status: async () => RUNNING } });
    await screen.findByTestId('local-list');
    await userEvent.setup().click(screen.getByTestId('local-tab-all'));
    const row = screen.getByTestId('local-row-qwen3:14b');
    expect(within(row).getByText('Espace disque insuffisant')).toBeTruthy();
    expect((within(row).getByTestId('local-row-install') as HTMLButtonElement).disabled).toBe(true);
  });

  it('"Utiliser" pins the model on a new conversation when none is open; delete asks first', async () => {
    const server = modelServer([{ name: 'qwen3:4b', size: 2.5e9 }]);
    const { services, user } = show({ fetch: server.fetch, ollama: { status: async () => RUNNING } });
    const row = await screen.findByTestId('local-row-qwen3:4b');
    expect(services.chat.getState().activeThreadId).toBeNull();
    await user.click(within(row).getByTestId('local-row-use'));
    const active = services.chat.getState().activeThreadId!;
    expect(services.chat.getState().threads[active]?.settings.pinned).toEqual({ providerId: 'ollama', modelId: 'qwen3:4b' });
    expect(services.layout.getState().toasts.at(-1)?.text).toBe('Qwen3 4B sélectionné pour cette conversation');
    // Not installed: nothing to choose.
    for (const other of screen.getAllByRole('listitem').filter((r) => r.dataset.state === 'available')) expect(within(other).queryByTestId('local-row-use')).toBeNull();
    expect(screen.getAllByRole('listitem').filter((r) => r.dataset.state === 'available').length).toBeGreaterThan(2);

    await user.click(within(row).getByTestId('local-row-delete'));
    await user.click(within(row).getByTestId('local-row-keep'));
    expect(server.seen).not.toContain('DELETE /api/delete qwen3:4b');
    await user.click(within(row).getByTestId('local-row-delete'));
    await user.click(within(row).getByTestId('local-row-confirm-delete'));
    expect(await within(row).findByTestId('local-row-install')).toBeTruthy();
    expect(server.seen).toContain('DELETE /api/delete qwen3:4b');
  });
});
