// The front end's one router, rate tracker and event log, wired to the settings store.
import { platform } from '../platform';
import { useSettings } from '../stores/settings';
import { createLocalServer } from './localServer';
import { createOllamaClient } from './ollamaClient';
import { isProviderEnabled, selectEffectiveProviders } from './providers';
import { RateTracker } from './rateTracker';
import { createRouter, type Router } from './router';
import { routerLog } from './routerLog';

export { routerLog };

export const rateTracker = new RateTracker();

/** What the host last said of the local server; the router counts it only while it is installed. */
export const localServer = createLocalServer({ status: () => platform.ollama.status() });

/** The local server's chat client; it may ask the host to start the server (desktop only). */
export const ollamaClient = createOllamaClient(platform.kind === 'desktop' ? { start: () => platform.ollama.start() } : {});

export const router: Router = createRouter({
  providers: () => selectEffectiveProviders(useSettings.getState()),
  isEnabled: (providerId) => isProviderEnabled(useSettings.getState(), providerId),
  policy: () => useSettings.getState().policy,
  keys: () => useSettings.getState().keys,
  keyValue: (keyId) => useSettings.getState().keyValue(keyId),
  fallbackWhenPinned: () => useSettings.getState().fallbackWhenPinned,
  tracker: rateTracker,
  log: (event) => void routerLog.getState().push(event),
  fetch: (url, init) => platform.fetch(url, init),
  localAttempt: ollamaClient.attempt,
  localServer,
});
