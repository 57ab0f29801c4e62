import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { ServicesProvider } from '../../../app/ServicesProvider';
import { testServices } from '../../testServices';
import { DiffView } from './DiffView';

afterEach(cleanup);

const lines = (n: number, word: string) => Array.from({ length: n }, (_, i) => `${word} ${i + 1}`).join('\n') + '\n';

function show(before: string, after: string) {
  const services = testServices();
  services.settings.getState().set({ language: 'fr' });
  return render(
    <ServicesProvider services={services}>
      <DiffView before={before} after={after} path="package-lock.json" />
    </ServicesProvider>,
  ).container;
}

describe('DiffView', () => {
  it('shows a full rewrite as the file replaced and its new text', () => {
    const container = show(lines(5000, 'ancienne'), lines(5000, 'nouvelle'));
    expect(screen.getByText('Fichier remplacé : 5000 lignes')).toBeTruthy();
    const text = screen.getByLabelText('Nouveau texte').textContent ?? '';
    expect(text.startsWith('nouvelle 1\nnouvelle 2\n')).toBe(true);
    expect(text).not.toContain('ancienne');
    expect(container.querySelectorAll('.diff-del')).toHaveLength(0);
  });

  it('shows an edit as its rows', () => {
    const before = lines(20, 'ligne');
    const container = show(before, before.replace('ligne 10\n', 'ligne dix\n'));
    expect(container.querySelector('.diff-del')?.textContent).toContain('ligne 10');
    expect(container.querySelector('.diff-add')?.textContent).toContain('ligne dix');
    expect(screen.queryByTestId('diff-replaced')).toBeNull();
  });
});
