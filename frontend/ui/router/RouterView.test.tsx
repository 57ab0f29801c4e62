import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ServicesProvider } from '../../app/ServicesProvider';
import { defaultPolicy } from '../../models/catalog';
import { testServices } from '../testServices';
import { RouterView } from './RouterView';

afterEach(cleanup);

const caps = { tools: true, vision: false, reasoning: false };

function setup() {
  const services = testServices();
  const s = services.settings.getState();
  s.set({ language: 'fr' });
  const alpha = s.addCustomProvider({
    name: 'Alpha',
    baseUrl: 'http://127.0.0.1:9/v1',
    defaultLimits: { rpm: 10 },
    quirks: { noAuth: true },
    models: [
      { id: 'a1', label: 'Alpha Un', context: 8192, caps },
      { id: 'a2', label: 'Alpha Deux', context: 8192, caps },
    ],
  });
  const beta = s.addCustomProvider({
    name: 'Beta',
    baseUrl: 'http://127.0.0.1:10/v1',
    defaultLimits: {},
    quirks: { noAuth: true },
    models: [{ id: 'b1', label: 'Beta Un', context: 32768, caps }],
  });
  s.setPolicy('code', [
    { providerId: alpha, modelId: 'a1' },
    { providerId: alpha, modelId: 'a2' },
    { providerId: beta, modelId: 'b1' },
  ]);
  // Alpha switched off: only Beta's model is available.
  s.setProviderEnabled(alpha, false);
  render(
    <ServicesProvider services={services}>
      <RouterView />
    </ServicesProvider>,
  );
  const chain = () => services.settings.getState().policy.code.map((t) => t.modelId);
  return { services, alpha, beta, chain, user: userEvent.setup() };
}

const rowLabels = () => screen.getAllByTestId(/^chain-row-/).map((r) => r.querySelector('.rt-model-label')!.textContent);

describe('router dashboard', () => {
  it('reorders a chain with the arrow keys on a row handle, saves it and announces each move', async () => {
    const { chain, user } = setup();
    expect(rowLabels()).toEqual(['Alpha Un', 'Alpha Deux', 'Beta Un']);
    expect(screen.getByText('1/3 modèles disponibles', { exact: false })).toBeTruthy();
    expect(screen.getByTestId('chain-reason-0').textContent).toBe('fournisseur désactivé');
    expect(screen.queryByTestId('chain-reason-2')).toBeNull();

    act(() => screen.getByTestId('chain-handle-2').focus());
    await user.keyboard('{ArrowUp}');
    expect(chain()).toEqual(['a1', 'b1', 'a2']);
    expect(screen.getByTestId('chain-announce').textContent).toBe('Beta Un déplacé en position 2 sur 3');
    // The focus follows the moved entry, so that the next key moves it again.
    expect(document.activeElement).toBe(screen.getByTestId('chain-handle-1'));
    await user.keyboard('{ArrowUp}');
    expect(chain()).toEqual(['b1', 'a1', 'a2']);
    // Past the top nothing moves; End sends it last.
    await user.keyboard('{ArrowUp}');
    expect(chain()).toEqual(['b1', 'a1', 'a2']);
    await user.keyboard('{End}');
    expect(chain()).toEqual(['a1', 'a2', 'b1']);
    expect(rowLabels()).toEqual(['Alpha Un', 'Alpha Deux', 'Beta Un']);
    expect(screen.getByTestId('chain-announce').textContent).toBe('Beta Un déplacé en position 3 sur 3');
  });

  it('reorders a chain by dragging a row handle, and a press without a move changes nothing', async () => {
    const { chain, user } = setup();
    // Nothing lays the page out here: rows stand 36 px apart.
    const rect = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const i = Number(this.dataset.testid?.match(/^chain-row-(\d+)$/)?.[1] ?? 0);
      return { top: i * 36, height: 36, bottom: i * 36 + 36, left: 0, right: 600, width: 600, x: 0, y: i * 36, toJSON: () => ({}) } as DOMRect;
    });
    const handle = screen.getByTestId('chain-handle-0');
    await user.pointer([{ keys: '[MouseLeft>]', target: handle }, { keys: '[/MouseLeft]', target: handle }]);
    expect(chain()).toEqual(['a1', 'a2', 'b1']);
    await user.pointer([{ keys: '[MouseLeft>]', target: handle, coords: { clientY: 10 } }, { target: handle, coords: { clientY: 80 } }, { keys: '[/MouseLeft]', target: handle, coords: { clientY: 80 } }]);
    expect(chain()).toEqual(['a2', 'b1', 'a1']);
    rect.mockRestore();
  });

  it('removes a row, leaves the others in order, and restores the default chains', async () => {
    const { services, chain, user } = setup();
    await user.click(screen.getByTestId('chain-remove-1'));
    expect(chain()).toEqual(['a1', 'b1']);
    await user.click(screen.getByTestId('chains-default'));
    expect(services.settings.getState().policy.code).toEqual(defaultPolicy().code);
  });

  it('shows the journal and the providers from the log', async () => {
    const { services, beta, user } = setup();
    expect(screen.getByTestId('journal-empty').textContent).toBe('Les requêtes apparaîtront ici.');
    const target = { providerId: beta, modelId: 'b1' };
    act(() => {
      // a request that failed after a retry, then one that got its answer
      const log = services.routerLog.getState();
      log.push({ kind: 'error', task: 'code', target, keyId: null, status: 503, message: 'Surcharge', requestId: 'r1' });
      log.push({ kind: 'error', task: 'code', target, keyId: null, message: 'Erreur réseau', requestId: 'r1' });
      log.push({ kind: 'error', final: true, task: 'code', target, keyId: null, message: 'Aucun modèle n’a pu répondre.', requestId: 'r1' });
      log.push({ kind: 'success', task: 'fast', target, keyId: null, latencyMs: 1500, ttftMs: 300, tokensIn: 900, tokensOut: 300, requestId: 'r2' });
    });
    const rows = screen.getAllByTestId('journal-row');
    expect(rows.map((r) => r.textContent)).toEqual([
      expect.stringMatching(/Succès.*Beta · Beta Un.*Rapide.*1\.5 s.*1\.2k/),
      expect.stringMatching(/ÉchecBeta · Beta UnAucun modèle/),
      expect.stringMatching(/ÉchecBeta · Beta UnErreur réseau/),
      expect.stringMatching(/Échec 503.*Beta · Beta Un.*Surcharge.*Code & agent.*—.*—/),
    ]);
    // the failed request counts once, whatever its attempts
    expect(within(screen.getByTestId('stat-rate')).getByText('50%')).toBeTruthy();
    expect(within(screen.getByTestId(`provider-${beta}`)).getByTestId('provider-status').textContent).toBe('Opérationnel');
    await user.selectOptions(screen.getByTestId('journal-filter-kind'), 'error');
    expect(screen.getAllByTestId('journal-row')).toHaveLength(3);
    await user.click(screen.getByTestId('journal-clear'));
    expect(screen.getByTestId('journal-empty')).toBeTruthy();
  });

  it('shows the local models unavailable while the local server is not installed, with the reason', async () => {
    let installed = false;
    const services = testServices({ ollama: { status: async () => ({ installed, running: false, version: null, path: null, canAutoInstall: true }) } });
    services.settings.getState().set({ language: 'fr' });
    await services.localServer.refresh();
    render(
      <ServicesProvider services={services}>
        <RouterView />
      </ServicesProvider>,
    );
    const user = userEvent.setup();
    await user.click(screen.getByTestId('chain-tab-fast'));
    const local = defaultPolicy().fast.findIndex((t) => t.providerId === 'ollama');
    expect(screen.getByText('0/5 modèles disponibles', { exact: false })).toBeTruthy();
    expect(screen.getByTestId(`chain-reason-${local}`).textContent).toBe('non installé');
    expect(within(screen.getByTestId('provider-ollama')).getByTestId('provider-status').textContent).toBe('Non installé');

    installed = true;
    await act(() => services.localServer.refresh());
    expect(screen.getByText('1/5 modèles disponibles', { exact: false })).toBeTruthy();
    expect(screen.queryByTestId(`chain-reason-${local}`)).toBeNull();
    expect(within(screen.getByTestId('provider-ollama')).getByTestId('provider-status').textContent).toBe('Opérationnel');
  });
});
