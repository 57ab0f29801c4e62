// The English and German dictionaries are loaded on demand. The test setup loads both for the
// other suites, so each case here takes a fresh copy of the modules, with nothing loaded yet.
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import type { Language } from '../stores/settingsTypes';

afterEach(cleanup);
beforeEach(() => {
  vi.resetModules();
});

async function freshApp(language: Language | null) {
  const [{ ServicesProvider }, { testServices }, { useTranslate }, translate] = await Promise.all([
    import('../app/ServicesProvider'),
    import('../ui/testServices'),
    import('./useTranslate'),
    import('./translate'),
  ]);
  const services = testServices();
  services.settings.getState().set({ language });
  const seen: string[] = [];
  function Label() {
    const t = useTranslate();
    const text = t('Annuler');
    seen.push(text);
    return <span data-testid="label">{text}</span>;
  }
  const draw = () =>
    render(
      <ServicesProvider services={services}>
        <Label />
      </ServicesProvider>,
    );
  return { services, seen, draw, translate };
}

it('translates only once the dictionary has loaded, and loads it once', async () => {
  const { translate } = await freshApp(null);
  expect(translate.hasDictionary('en')).toBe(false);
  expect(translate.translate('Annuler', undefined, 'en')).toBe('Annuler');
  const first = translate.loadDictionary('en');
  expect(translate.loadDictionary('en')).toBe(first);
  await first;
  expect(translate.translate('Annuler', undefined, 'en')).toBe('Cancel');
  expect(translate.hasDictionary('de')).toBe(false);
  expect(translate.hasDictionary('fr')).toBe(true);
});

it.each([
  [null, 'Cancel'],
  ['en', 'Cancel'],
  ['de', 'Abbrechen'],
  ['fr', 'Annuler'],
] as const)('with the language %s loaded as at start, the very first render is already in it', async (language, expected) => {
  const { seen, draw, translate } = await freshApp(language);
  await translate.loadDictionary(language ?? 'en');
  draw();
  expect(seen).toEqual(seen.map(() => expected));
  expect(screen.getByTestId('label').textContent).toBe(expected);
});

it('switching language loads its dictionary and re-renders in it, keeping the old texts meanwhile', async () => {
  const { services, seen, draw, translate } = await freshApp('en');
  await translate.loadDictionary('en');
  draw();
  expect(translate.hasDictionary('de')).toBe(false);

  act(() => services.settings.getState().set({ language: 'de' }));
  expect(screen.getByTestId('label').textContent).toBe('Cancel');

  expect(await screen.findByText('Abbrechen')).toBeTruthy();
  expect(translate.hasDictionary('de')).toBe(true);
  expect(new Set(seen)).toEqual(new Set(['Cancel', 'Abbrechen']));
});
