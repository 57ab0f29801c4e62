import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { ServicesProvider } from '../../app/ServicesProvider';
import { testServices } from '../testServices';
import { ProvidersTab } from './ProvidersTab';

afterEach(cleanup);

function show(web: boolean) {
  const services = testServices(web ? { web: {} } : {});
  services.settings.getState().set({ language: 'fr' });
  render(
    <ServicesProvider services={services}>
      <ProvidersTab />
    </ServicesProvider>,
  );
  return { services, user: userEvent.setup() };
}

describe('where the providers tab says keys are kept', () => {
  it('in the browser preview: in memory until the user asks to keep them encrypted', async () => {
    const { services, user } = show(true);
    const note = screen.getByTestId('keys-note');
    expect(note.textContent).toContain('Aperçu navigateur : les clés API restent en mémoire et sont oubliées au rechargement de la page.');
    expect(note.textContent).not.toContain('stockage local');
    await user.click(screen.getByRole('switch', { name: 'Garder les clés entre deux visites (chiffrées dans ce navigateur)' }));
    expect(services.platform.secrets.keep!.enabled()).toBe(true);
    expect(note.textContent).toContain('Aperçu navigateur : les clés API sont gardées dans ce navigateur, chiffrées.');
    expect(screen.getByRole('switch', { name: 'Garder les clés entre deux visites (chiffrées dans ce navigateur)' }).getAttribute('aria-checked')).toBe('true');
  });

  it('on the desktop: nothing to say, the keyring keeps them', () => {
    show(false);
    expect(screen.queryByTestId('keys-note')).toBeNull();
  });
});
