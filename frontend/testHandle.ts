// The page's test handle `window.skerrow` (platform, stores, run registry, agent): for the
// end-to-end tests and the developer tools. Any script that ran in the page could take
// approvals and keys through it, so a normal start never defines it.
import type { HostBridge } from './platform/host';

/** Inside the host, only when the host says so (--automation or --dev); in a browser tab,
 * only on the development server. */
export function testHandleAllowed(bridge: HostBridge | undefined, devServer: boolean): boolean {
  return bridge ? bridge.automation === true : devServer;
}

export function installTestHandle(target: object, handle: object, allowed: boolean): void {
  if (!allowed) return;
  Object.defineProperty(target, 'skerrow', { value: Object.freeze(handle) });
}
