import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Agent } from '../../agent/loop';
import { ServicesProvider } from '../../app/ServicesProvider';
import { testServices } from '../testServices';
import { ContextMeter } from './ContextMeter';
import { TaskBar } from './TaskBar';

afterEach(cleanup);

function setup() {
  const services = testServices();
  services.settings.getState().set({ language: 'fr' });
  const send = vi.fn(async () => undefined);
  services.agent = {
    ...services.agent,
    send,
    contextWindow: () => ({ context: 100_000, target: null }),
    caches: { tokenFigures: new Map([['x', { system: 1000, tools: 2000 }]]) },
  } as unknown as Agent;
  const c = services.chat.getState();
  const id = c.createThread({ projectId: null });
  const u = c.appendUser(id, { text: 'Bonjour', attachments: [] });
  c.startAssistant(id, u);
  render(
    <ServicesProvider services={services}>
      <ContextMeter threadId={id} />
      <TaskBar threadId={id} />
    </ServicesProvider>,
  );
  return { services, id, send, user: userEvent.setup() };
}

describe('context meter', () => {
  it('shows lastPromptTokens as used, warns above the threshold and compacts on demand', async () => {
    const { services, id, send, user } = setup();
    act(() => services.chat.getState().setLastPromptTokens(id, 85_000));
    expect(screen.getByTestId('context-percent').textContent).toBe('85 %');
    expect(screen.getByTestId('context-percent').className).toContain('warn');
    await user.click(screen.getByRole('button', { name: 'Utilisation du contexte' }));
    expect(screen.getByTestId('context-used').textContent).toBe('85k / 100k');
    expect(screen.getByText('Compaction auto à 80 %')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Compacter' }));
    expect(send).toHaveBeenCalledWith(id, '/compact');
    expect(screen.queryByTestId('context-popover')).toBeNull();
  });

  it('cannot compact while the Thread runs', async () => {
    const { services, id, user } = setup();
    act(() => void services.runs.getState().reserve(id, new AbortController()));
    await user.click(screen.getByRole('button', { name: 'Utilisation du contexte' }));
    expect((screen.getByRole('button', { name: 'Compacter' }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('task bar', () => {
  it('shows progress and the task in hand, and hides a finished list once nothing runs', async () => {
    const { services, id, user } = setup();
    expect(screen.queryByTestId('task-bar')).toBeNull();
    act(() =>
      services.chat.getState().setTodos(id, [
        { id: 'td_1', content: 'Lire', status: 'completed' },
        { id: 'td_2', content: 'Écrire', status: 'in_progress', activeForm: 'Écriture' },
      ]),
    );
    expect(screen.getByTestId('task-toggle').textContent).toContain('Tâches 1/2· Écriture');
    await user.click(screen.getByTestId('task-toggle'));
    expect(screen.getByText('Lire')).toBeTruthy();
    act(() => void services.runs.getState().reserve(id, new AbortController()));
    act(() =>
      services.chat.getState().setTodos(id, [
        { id: 'td_1', content: 'Lire', status: 'completed' },
        { id: 'td_2', content: 'Écrire', status: 'completed' },
      ]),
    );
    expect(screen.getByTestId('task-bar')).toBeTruthy();
    act(() => services.runs.getState().finish(id));
    expect(screen.queryByTestId('task-bar')).toBeNull();
  });
});
