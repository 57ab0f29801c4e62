import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ServicesProvider } from '../../../app/ServicesProvider';
import { testServices } from '../../testServices';
import { Palette } from './Palette';

afterEach(cleanup);

async function openPalette(options: Parameters<typeof testServices>[0] = {}) {
  const services = testServices(options);
  services.settings.getState().set({ language: 'fr' });
  const threadId = services.chat.getState().createThread();
  const send = vi.spyOn(services.agent, 'send');
  services.layout.getState().setPalette(true);
  render(
    <ServicesProvider services={services}>
      <Palette />
    </ServicesProvider>,
  );
  await act(() => new Promise((r) => setTimeout(r, 0)));
  return { services, threadId, send, user: userEvent.setup() };
}

describe('palette commands', () => {
  it.each([
    ['a command that takes an argument goes into the draft', '/fix', { text: '/fix ' }, []],
    ['a command without one is sent at once', '/init', null, ['/init']],
  ])('%s', async (_name, query, fill, sent) => {
    const { services, threadId, send, user } = await openPalette();
    await user.type(screen.getByTestId('palette-input'), query);
    await user.keyboard('{Enter}');
    expect(services.layout.getState().paletteOpen).toBe(false);
    const request = services.layout.getState().composerFill;
    expect(request ? { text: request.text } : null).toEqual(fill);
    if (request) expect(request.threadId).toBe(threadId);
    expect(send.mock.calls.map(([, text]) => text)).toEqual(sent);
  });
});

describe('palette in the browser preview', () => {
  it('finds the demo project and opens it, then no longer offers it', async () => {
    const { services, user } = await openPalette({ web: {} });
    await user.type(screen.getByTestId('palette-input'), 'démo');
    expect(screen.getAllByTestId('palette-item')[0]!.textContent).toBe('Ouvrir le projet de démo');
    await user.keyboard('{Enter}');
    expect(Object.values(services.chat.getState().projects).map((p) => p.root)).toEqual(['demo://tolva-demo']);
    services.layout.getState().setPalette(true);
    await user.type(await screen.findByTestId('palette-input'), 'démo');
    expect(screen.queryAllByTestId('palette-item').map((el) => el.textContent)).not.toContain('Ouvrir le projet de démo');
  });
});
