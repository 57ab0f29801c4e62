import { afterEach, describe, expect, it, vi } from 'vitest';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
  delete (window as { __SKERROW_HOST__?: unknown }).__SKERROW_HOST__;
});

describe('choice of platform', () => {
  it('is the desktop platform when the host bridge is there', async () => {
    (window as { __SKERROW_HOST__?: unknown }).__SKERROW_HOST__ = { invoke: async () => null, listen: () => () => {} };
    const { platform, platformProblem } = await import('./index');
    expect(platform.kind).toBe('desktop');
    expect(platformProblem).toBeNull();
  });

  it('is the browser platform in an ordinary tab', async () => {
    const { platform, platformProblem } = await import('./index');
    expect(platform.kind).toBe('web');
    expect(platform.secrets.secure).toBe(false);
    expect(platformProblem).toBeNull();
  });

  it('never falls back to the browser on the app origin without the bridge', async () => {
    vi.stubGlobal('location', { protocol: 'app:', origin: 'app://localhost' });
    const { platform, platformProblem } = await import('./index');
    expect(platform.kind).toBe('desktop');
    expect(platformProblem).toMatch(/introuvable/);
    await expect(platform.secrets.set('key.k', 'secret')).rejects.toBe(platformProblem);
    expect(JSON.stringify({ ...localStorage })).not.toContain('secret');
  });
});
