import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, expect, it, vi } from 'vitest';
import { ServicesProvider } from '../../app/ServicesProvider';
import { testServices } from '../testServices';
import { AppShell } from './AppShell';

afterEach(cleanup);

beforeAll(() => {
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(800);
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(760);
});

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

// Fading a whole view in is a full repaint per frame in a window painted without a GPU: a
// Thread switch swaps the Thread inside the shown view, only a change of view replays the fade.
it('switching Threads keeps the view in place; switching views replaces it', async () => {
  const services = testServices();
  services.settings.getState().set({ language: 'fr', onboarded: true });
  const c = services.chat.getState();
  const a = c.createThread({ projectId: null });
  const b = c.createThread({ projectId: null });
  c.appendUser(a, { text: 'Bonjour A', attachments: [] });
  c.appendUser(b, { text: 'Bonjour B', attachments: [] });
  c.setActiveThread(a);
  render(
    <ServicesProvider services={services}>
      <AppShell />
    </ServicesProvider>,
  );
  await act(() => services.chat.getState().hydrate());
  await settle();
  const view = () => screen.getByTestId('thread-view').parentElement;
  const first = view();
  expect(screen.getByText('Bonjour A')).toBeTruthy();

  act(() => services.chat.getState().setActiveThread(b));
  await settle();
  expect(screen.getByText('Bonjour B')).toBeTruthy();
  expect(screen.queryByText('Bonjour A')).toBeNull();
  expect(view()).toBe(first);

  act(() => services.layout.getState().setView('router'));
  await settle();
  act(() => services.layout.getState().setView('chat'));
  await settle();
  expect(view()).not.toBe(first);
});

// The main panel always shows a Thread and its composer once the conversations are restored.
it.each([
  ['another Thread exists', true],
  ['it was the last Thread', false],
])('deleting the active Thread, the last of its project, when %s keeps a Thread and its composer on screen', async (_, withOther) => {
  const services = testServices();
  services.settings.getState().set({ language: 'fr', onboarded: true });
  const c = services.chat.getState();
  const other = withOther ? c.createThread({ projectId: null }) : null;
  if (other) c.appendUser(other, { text: 'Ailleurs', attachments: [] });
  const projectId = c.createProject('site', '/w/site');
  const only = c.createThread({ projectId });
  c.setActiveThread(only);
  render(
    <ServicesProvider services={services}>
      <AppShell />
    </ServicesProvider>,
  );
  await act(() => services.chat.getState().hydrate());
  await settle();
  expect(screen.getByTestId('composer')).toBeTruthy();

  act(() => services.chat.getState().deleteThread(only));
  await settle();
  const active = services.chat.getState().activeThreadId;
  expect(active).not.toBeNull();
  expect(active).not.toBe(only);
  if (other) expect(active).toBe(other);
  else expect(Object.keys(services.chat.getState().summaries)).toEqual([active]);
  expect(screen.getByTestId('composer')).toBeTruthy();
});
