import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { ServicesProvider } from '../../../app/ServicesProvider';
import { testServices } from '../../testServices';
import { Onboarding } from './Onboarding';

afterEach(cleanup);
// Each step fades in once the previous one has faded out.

function show(fields: { onboarded: boolean; language: 'fr' | 'en' | 'de' | null }, web = false) {
  const services = testServices(web ? { web: {} } : {});
  services.settings.getState().set(fields);
  render(
    <ServicesProvider services={services}>
      <Onboarding />
    </ServicesProvider>,
  );
  return { services, user: userEvent.setup() };
}

describe('onboarding', () => {
  it('for an onboarded user without a language shows only the language step, and closing it sets English', async () => {
    const { services, user } = show({ onboarded: true, language: null });
    expect(screen.getAllByText('Choose your language').length).toBeGreaterThan(0);
    expect(screen.queryByTestId('onb-skip')).toBeNull();
    await user.keyboard('{Escape}');
    expect(services.settings.getState().language).toBe('en');
  });

  it('choosing a language moves on in that language; the first name is kept when finishing', async () => {
    const { services, user } = show({ onboarded: false, language: null });
    await user.click(screen.getByTestId('language-de'));
    await user.type(await screen.findByRole('textbox', { name: 'Ihr Vorname (optional)' }), '  Zoé ');
    await user.click(screen.getByTestId('onb-explore'));
    expect(services.settings.getState()).toMatchObject({ onboarded: true, language: 'de', userName: 'Zoé' });
  });

  it('connects a key: stored, tested, announced, then the last step', async () => {
    const { services, user } = show({ onboarded: false, language: 'fr' });
    await user.click(screen.getByTestId('onb-provider'));
    await user.click(await screen.findByText('Groq'));
    const connect = await screen.findByRole('button', { name: 'Connecter Groq' });
    expect((connect as HTMLButtonElement).disabled).toBe(true);
    await user.type(screen.getByLabelText('Collez votre clé ici'), 'gsk_0123456789{Enter}');
    expect(await screen.findByText('Tout est prêt')).toBeTruthy();
    expect(services.settings.getState().keys.map((k) => k.providerId)).toEqual(['groq']);
    expect(services.layout.getState().toasts.map((t) => [t.text, t.tone])).toEqual([['Groq connecté — 3 modèles accessibles', 'ok']]);
  });

  it.each([
    ['on the desktop', false, false, 'Stockée chiffrée dans le trousseau de votre système, jamais envoyée ailleurs.'],
    ['in the browser preview', true, false, 'Aperçu navigateur : gardée en mémoire jusqu’au rechargement de la page. Pour la garder chiffrée dans ce navigateur : Paramètres › Fournisseurs & clés.'],
    ['in the browser preview, keys kept', true, true, 'Aperçu navigateur : gardée chiffrée dans ce navigateur, jamais envoyée ailleurs.'],
  ])('says where the key is kept %s', async (_where, web, kept, text) => {
    const { services, user } = show({ onboarded: false, language: 'fr' }, web);
    if (kept) await services.platform.secrets.keep!.set(true);
    await user.click(screen.getByTestId('onb-provider'));
    await user.click(await screen.findByText('Groq'));
    expect(await screen.findByText(text)).toBeTruthy();
  });
});
