// The host's bridge as the window shell defines it in the page.

export type Unlisten = () => void;

export interface HostBridge {
  /** Set by the host when it runs with --automation or --dev. */
  readonly automation?: boolean;
  /** The local model server's address as the host reaches it (it follows OLLAMA_HOST). */
  readonly localServer?: string;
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

/** The local model server's address: the host's when it is a loopback one, else the default. */
export function localServerAddress(bridge: Pick<HostBridge, 'localServer'> | undefined): string {
  const given = bridge?.localServer;
  return given && /^http:\/\/127\.0\.0\.1:\d{1,5}$/.test(given) ? given : 'http://127.0.0.1:11434';
}
