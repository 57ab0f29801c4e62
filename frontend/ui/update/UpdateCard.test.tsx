import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ServicesProvider } from '../../app/ServicesProvider';
import type { Platform } from '../../platform';
import { testServices } from '../testServices';
import { UpdateButton } from './UpdateButton';
import { UpdateCard } from './UpdateCard';

afterEach(cleanup);

function setup(kind: 'desktop' | 'web' = 'desktop') {
  const services = testServices();
  services.settings.getState().set({ language: 'fr' });
  (services.platform as { kind: Platform['kind'] }).kind = kind;
  render(
    <ServicesProvider services={services}>
      <UpdateCard />
      <UpdateButton />
    </ServicesProvider>,
  );
  return { services, user: userEvent.setup() };
}

describe('update card and button', () => {
  it('shows the card only once an update is ready, and restarts from it', async () => {
    const { services, user } = setup();
    expect(screen.queryByTestId('update-card')).toBeNull();
    expect(screen.getByTestId('update-button').textContent).toBe('Rechercher une mise à jour');
    const install = vi.spyOn(services.updater, 'installUpdate').mockResolvedValue();
    act(() => services.updater.store.setState({ phase: 'ready', version: '0.2.0', progress: 1 }));
    expect(screen.getByTestId('update-card').textContent).toContain('Mise à jour prête');
    expect(screen.getByText('Skerrow 0.2.0')).toBeTruthy();
    expect(screen.getByTestId('update-button').textContent).toBe('Redémarrer pour passer à 0.2.0');
    await user.click(screen.getByRole('button', { name: 'Redémarrer' }));
    expect(install).toHaveBeenCalledTimes(1);
    act(() => services.updater.store.setState({ phase: 'installing' }));
    const restart = screen.getByTestId('update-restart') as HTMLButtonElement;
    expect(restart.textContent).toBe('Installation…');
    expect(restart.disabled).toBe(true);
  });

  it('puts the failure in the button’s tooltip', () => {
    const { services } = setup();
    act(() => services.updater.store.setState({ phase: 'error', error: 'Téléchargement interrompu : x' }));
    const button = screen.getByTestId('update-button');
    expect(button.textContent).toBe('Échec · Réessayer');
    expect(button.getAttribute('title')).toBe('Téléchargement interrompu : x');
  });

  it('shows neither in the browser preview', () => {
    const { services } = setup('web');
    act(() => services.updater.store.setState({ phase: 'ready', version: '0.2.0' }));
    expect(screen.queryByTestId('update-card')).toBeNull();
    expect(screen.queryByTestId('update-button')).toBeNull();
  });
});
