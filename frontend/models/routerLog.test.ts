import { describe, expect, it, vi } from 'vitest';
import { memoryBackend } from '../stores/persist';
import { MEMORY_LIMIT, STORED_LIMIT, createRouterLog } from './routerLog';
import type { RouterEventInput } from './streamTypes';

const KEY = 'tolva.router.events.v1';
const entry = (n: number): RouterEventInput => ({
  kind: 'error',
  task: 'code',
  target: { providerId: 'groq', modelId: 'm' },
  keyId: null,
  status: 500,
  reason: 'server',
  message: `échec ${n}`,
});

describe('router event log', () => {
  it('keeps 400 entries newest first in memory and stores the newest 200 in an envelope', () => {
    const backend = memoryBackend();
    let now = 1000;
    const log = createRouterLog({ backend, now: () => now++ });
    for (let i = 0; i < 450; i++) log.getState().push(entry(i));
    const events = log.getState().events;
    expect(events).toHaveLength(MEMORY_LIMIT);
    expect(events[0]).toMatchObject({ message: 'échec 449', ts: 1449, kind: 'error' });
    expect(events[0]!.id).toMatch(/^ev_/);
    const stored = JSON.parse(backend.data.get(KEY)!) as { state: { events: { message: string }[] }; version: number };
    expect(stored.version).toBe(0);
    expect(stored.state.events).toHaveLength(STORED_LIMIT);
    expect(stored.state.events[0]!.message).toBe('échec 449');
    expect(stored.state.events.at(-1)!.message).toBe('échec 250');

    const again = createRouterLog({ backend });
    expect(again.getState().events).toHaveLength(STORED_LIMIT);
    expect(again.getState().events[0]!.message).toBe('échec 449');
    again.getState().clear();
    expect(JSON.parse(backend.data.get(KEY)!).state.events).toEqual([]);
  });

  it('starts empty from an envelope of another version and keeps it aside', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const backend = memoryBackend({ [KEY]: JSON.stringify({ state: { events: [] }, version: 3 }) });
    const log = createRouterLog({ backend });
    expect(log.getState().events).toEqual([]);
    expect(backend.data.has(`${KEY}.corrupt`)).toBe(true);
    expect(error).toHaveBeenCalled();
    error.mockRestore();
  });
});
