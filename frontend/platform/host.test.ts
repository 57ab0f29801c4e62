import { describe, expect, it } from 'vitest';
import { localServerAddress } from './host';

describe('localServerAddress', () => {
  it.each([
    [undefined, 'http://127.0.0.1:11434'],
    [{}, 'http://127.0.0.1:11434'],
    [{ localServer: 'http://127.0.0.1:20000' }, 'http://127.0.0.1:20000'],
    [{ localServer: 'http://192.168.1.5:11434' }, 'http://127.0.0.1:11434'],
    [{ localServer: 'http://127.0.0.1:1@evil.example' }, 'http://127.0.0.1:11434'],
    [{ localServer: 'https://127.0.0.1:20000' }, 'http://127.0.0.1:11434'],
    [{ localServer: 'http://127.0.0.1:20000/v1' }, 'http://127.0.0.1:11434'],
  ])('%j gives %s', (bridge, expected) => {
    expect(localServerAddress(bridge)).toBe(expected);
  });
});
