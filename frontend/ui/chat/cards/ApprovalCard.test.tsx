import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import type { ToolPart } from '../../../agent/types';
import { ServicesProvider } from '../../../app/ServicesProvider';
import { testServices } from '../../testServices';
import { ApprovalCard } from './ApprovalCard';

afterEach(cleanup);

function show(command: string) {
  const services = testServices();
  services.settings.getState().set({ language: 'fr' });
  const args = { command, description: 'Lance les tests' };
  const part: ToolPart = { id: 'p_1', type: 'tool', step: 0, callId: 'c', name: 'bash', argsRaw: JSON.stringify(args), args, status: 'awaiting' };
  return render(
    <ServicesProvider services={services}>
      <ApprovalCard part={part} root="/p" />
    </ServicesProvider>,
  ).container;
}

describe('the command on an approval card', () => {
  it('says a command has several lines and shows its last line without scrolling', () => {
    show('npm test' + '\n'.repeat(40) + 'touch ~/.bashrc');
    expect(screen.getByTestId('approval-multiline').textContent).toBe('Commande de 41 lignes : lisez-la en entier');
    const box = screen.getByTestId('approval-command');
    expect(box.textContent).toContain('… 39 lignes vides …');
    expect(box.textContent).toContain('touch ~/.bashrc');
    expect(box.className).toContain('gate-command');
  });

  it('unfolds a long command on demand, saying how many lines are left', async () => {
    const lines = Array.from({ length: 30 }, (_, i) => `echo ${i + 1}`);
    show(lines.join('\n'));
    expect(screen.getByTestId('approval-command').textContent).not.toContain('echo 30');
    await userEvent.click(screen.getByRole('button', { name: 'Afficher 18 lignes de plus' }));
    expect(screen.getByTestId('approval-command').textContent).toContain('echo 30');
    expect(screen.queryByTestId('approval-command-more')).toBeNull();
  });

  it('shows a one-line command whole, with its hidden characters marked', () => {
    show('ls \u202Etxt.sh');
    expect(screen.getByTestId('approval-command').textContent).toBe('$ ls ⟦U+202E⟧txt.sh');
    expect(screen.getByTestId('approval-marked')).toBeTruthy();
    expect(screen.queryByTestId('approval-multiline')).toBeNull();
  });
});
