// The front end's one router, rate tracker and event log, wired to the settings store.
import { platform } from '../platform';
import { useSettings } from '../stores/settings';
import { isProviderEnabled, selectEffectiveProviders } from './providers';
import { RateTracker } from './rateTracker';
import { createRouter, type Router } from './router';
import { routerLog } from './routerLog';

export { routerLog };

export const rateTracker = new RateTracker();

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
});
