// The single Platform of the front end, chosen once when this module loads.
import { createBrowserPlatform } from './browser';
import { createDesktopPlatform } from './desktop';
import { hostBridge, servedByHost, type HostBridge } from './host';
import type { Platform } from './types';

export type * from './types';

/** Set when the page is the desktop app's but its bridge is missing: nothing may fall back. */
export let platformProblem: string | null = null;

function choosePlatform(): Platform {
  const bridge = hostBridge();
  if (bridge) return createDesktopPlatform(bridge);
  if (servedByHost()) {
    platformProblem = 'Le pont avec l’application de bureau est introuvable : relancez Skerrow.';
    const broken: HostBridge = {
      invoke: () => Promise.reject(platformProblem),
      listen: () => () => {},
    };
    return createDesktopPlatform(broken);
  }
  return createBrowserPlatform();
}

export const platform: Platform = choosePlatform();
