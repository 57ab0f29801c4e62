// Every external link of the interface opens through here: only web pages and mail addresses.

const ALLOWED = new Set(['http:', 'https:', 'mailto:']);

export function isSafeExternal(target: string): boolean {
  try {
    return ALLOWED.has(new URL(target.trim()).protocol);
  } catch {
    return false;
  }
}

/** Opens the link with the system when it is http, https or mailto; false when refused. */
export function safeOpen(open: (url: string) => Promise<void>, target: string): boolean {
  if (!isSafeExternal(target)) return false;
  void open(new URL(target.trim()).href).catch(() => undefined);
  return true;
}
