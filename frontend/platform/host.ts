// The host's bridge as the window shell defines it in the page.

export type Unlisten = () => void;

export interface HostBridge {
  /** Set by the host when it runs with --automation or --dev. */
  readonly automation?: boolean;
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<P = unknown>(event: string, handler: (payload: P) => void): Unlisten;
}

declare global {
  interface Window {
    __SKERROW_HOST__?: HostBridge;
  }
}

export function hostBridge(): HostBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__SKERROW_HOST__;
}

/** True when the page is served by the desktop host itself (its own app:// origin). */
export function servedByHost(): boolean {
  return typeof location !== 'undefined' && location.protocol === 'app:';
}
