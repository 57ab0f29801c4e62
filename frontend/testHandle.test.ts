import { describe, expect, it } from 'vitest';
import { FakeHost } from './platform/fakeHost';
import { installTestHandle, testHandleAllowed } from './testHandle';

function hostWith(automation: boolean | undefined) {
  const host = new FakeHost();
  if (automation !== undefined) Object.defineProperty(host, 'automation', { value: automation });
  return host;
}

describe('the page test handle', () => {
  it('is allowed only when the host runs for automation or development, or on the dev server', () => {
    expect(testHandleAllowed(hostWith(false), true)).toBe(false);
    expect(testHandleAllowed(hostWith(undefined), true)).toBe(false);
    expect(testHandleAllowed(hostWith(true), false)).toBe(true);
    expect(testHandleAllowed(undefined, false)).toBe(false);
    expect(testHandleAllowed(undefined, true)).toBe(true);
  });

  it('is not defined on a normal start, and frozen when it is', () => {
    const normal = {};
    installTestHandle(normal, { runs: 1 }, testHandleAllowed(hostWith(false), false));
    expect('skerrow' in normal).toBe(false);
    const driven: { skerrow?: { runs: number } } = {};
    installTestHandle(driven, { runs: 1 }, testHandleAllowed(hostWith(true), false));
    expect(driven.skerrow).toEqual({ runs: 1 });
    expect(Object.isFrozen(driven.skerrow)).toBe(true);
  });
});
