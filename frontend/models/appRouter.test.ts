import { describe, expect, it } from 'vitest';
import { useSettings } from '../stores/settings';
import { localServer, router } from './appRouter';

describe('the app router', () => {
  it('reads providers, keys and policy from the settings store', () => {
    const request = { task: 'fast' as const, messages: [{ role: 'user' as const, content: 'Titre ?' }] };
    // only the local server needs no key, and it counts only once it is known installed
    expect(router.candidates(request)).toEqual([]);
    localServer.store.setState({ status: { installed: true, running: false, version: null, path: null, canAutoInstall: false } });
    expect(router.candidates(request)).toEqual([{ providerId: 'ollama', modelId: 'llama3.2' }]);
    // a key record whose secret is not in the cache is not usable
    useSettings.setState({ keys: [{ id: 'key_x', providerId: 'groq', label: 'Clé 1', hint: '••••', createdAt: 0 }] });
    expect(router.isAvailable({ providerId: 'groq', modelId: 'llama-3.1-8b-instant' })).toBe(false);
    useSettings.getState().setProviderEnabled('ollama', false);
    expect(router.candidates(request)).toEqual([]);
    useSettings.getState().setProviderEnabled('ollama', true);
    useSettings.getState().setPolicy('fast', []);
    expect(router.candidates(request)).toEqual([]);
  });
});
