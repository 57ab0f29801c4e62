// Small helpers shared across the front end. Each concept has exactly one owner here.

/** prefix + time in base 36 + random characters: `run_lx2k3…`. */
export function makeId(prefix = ''): string {
  const words = new Uint32Array(2);
  crypto.getRandomValues(words);
  return prefix + Date.now().toString(36) + words[0]!.toString(36) + words[1]!.toString(36).slice(0, 4);
}

export function abortError(): DOMException {
  return new DOMException('Aborted', 'AbortError');
}

/** Resolves after `ms`; rejects with an AbortError as soon as the signal aborts. */
export function sleep(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(abortError());
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortError());
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    signal?.addEventListener('abort', onAbort, { once: true });
  });
}

export function isAbortError(error: unknown): boolean {
  if (error instanceof DOMException && error.name === 'AbortError') return true;
  return typeof error === 'object' && error !== null && (error as { name?: unknown }).name === 'AbortError';
}

/** A plain JSON object: not null, not an array. */
export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  try {
    const json = JSON.stringify(error);
    if (json !== undefined) return json;
  } catch {
    // circular or otherwise unserialisable: fall through
  }
  return String(error);
}

/** The one token estimate: UTF-16 length ÷ 3.7, rounded up. */
export function estimateTokens(text: string | null | undefined): number {
  if (!text) return 0;
  return Math.ceil(text.length / 3.7);
}

// Rounds half up at one decimal: 1.25 → 1.3 even where binary floats would say 1.2499….
function oneDecimal(x: number): string {
  return (Math.round(x * 10 + 1e-9) / 10).toFixed(1);
}

export function formatCount(n: number): string {
  if (n >= 1_000_000) return n >= 10_000_000 ? `${Math.round(n / 1_000_000)}M` : `${oneDecimal(n / 1_000_000)}M`;
  if (n >= 1000) return n >= 10_000 ? `${Math.round(n / 1000)}k` : `${oneDecimal(n / 1000)}k`;
  return String(Math.round(n));
}

export function formatDuration(ms: number): string {
  if (ms < 1000) return `${Math.max(0, Math.round(ms))} ms`;
  const s = ms / 1000;
  if (s < 10) return `${oneDecimal(s)} s`;
  if (s < 60) return `${Math.round(s)} s`;
  const minutes = Math.floor(s / 60);
  return `${minutes} min ${Math.round(s - minutes * 60)} s`;
}

export function formatAgo(timestamp: number, now: number = Date.now()): string {
  const minutes = Math.round((now - timestamp) / 60000);
  if (minutes < 1) return "à l'instant";
  if (minutes < 60) return `il y a ${minutes} min`;
  const hours = Math.round(minutes / 60);
  if (hours < 24) return `il y a ${hours} h`;
  const days = Math.round(hours / 24);
  if (days < 7) return `il y a ${days} j`;
  return new Date(timestamp).toLocaleDateString('fr-FR', { day: 'numeric', month: 'short' });
}

export function truncate(text: string, max: number): string {
  return text.length <= max ? text : `${text.slice(0, Math.max(0, max - 1))}…`;
}

export function baseName(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p.length > 0);
  return parts.length > 0 ? parts[parts.length - 1]! : path;
}

export function relativeToRoot(root: string | null | undefined, path: string): string {
  if (!root) return path;
  const r = root.replace(/\\/g, '/').replace(/\/+$/, '');
  const p = path.replace(/\\/g, '/');
  const lowerR = r.toLowerCase();
  const lowerP = p.toLowerCase();
  if (lowerP.startsWith(`${lowerR}/`)) return p.slice(r.length + 1);
  if (lowerP === lowerR) return '.';
  return path;
}

export function fileExtension(path: string): string {
  const name = baseName(path);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

const LANGUAGES: Record<string, string> = {
  ts: 'typescript', tsx: 'tsx', js: 'javascript', mjs: 'javascript', cjs: 'javascript', jsx: 'jsx',
  json: 'json', md: 'markdown', mdx: 'mdx', css: 'css', scss: 'scss', html: 'html', vue: 'vue',
  svelte: 'svelte', py: 'python', rs: 'rust', go: 'go', java: 'java', kt: 'kotlin', swift: 'swift',
  rb: 'ruby', php: 'php', c: 'c', h: 'c', cpp: 'cpp', hpp: 'cpp', cs: 'csharp', sh: 'bash',
  bash: 'bash', zsh: 'bash', ps1: 'powershell', yml: 'yaml', yaml: 'yaml', toml: 'toml', sql: 'sql',
  xml: 'xml', svg: 'xml', dockerfile: 'docker', lua: 'lua',
};

export function languageForPath(path: string): string {
  if (baseName(path).toLowerCase() === 'dockerfile') return 'docker';
  return LANGUAGES[fileExtension(path)] ?? 'text';
}

export async function copyText(text: string): Promise<void> {
  await navigator.clipboard.writeText(text);
}

export function downloadText(fileName: string, content: string, type = 'text/plain'): void {
  const url = URL.createObjectURL(new Blob([content], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

export function maskKey(key: string): string {
  if (key.length <= 8) return '••••';
  return `${key.slice(0, 4)}••••${key.slice(-4)}`;
}

export const modifierLabel: string =
  typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform ?? '') ? '⌘' : 'Ctrl';

/** `load` shared by every caller while its last answer is younger than `freshMs`; a failure is not kept. */
export function freshFor<T>(load: () => Promise<T>, freshMs: number, now: () => number = () => Date.now()): () => Promise<T> {
  let kept: { at: number; value: Promise<T> } | null = null;
  return () => {
    if (kept && now() - kept.at < freshMs) return kept.value;
    const value = load();
    const entry = { at: now(), value };
    kept = entry;
    value.catch(() => {
      if (kept === entry) kept = null;
    });
    return value;
  };
}

/** What loadOnce gives: the value once it is there, and word of its arrival. */
export interface LoadedOnce<T> {
  /** Starts the load on the first call; every call shares it. A failure is not kept. */
  load(): Promise<T>;
  /** The value, once loaded. */
  get(): T | undefined;
  /** `listener` runs when the value arrives; returns the unsubscribe. */
  subscribe(listener: () => void): () => void;
}

/** A module or resource fetched once, on demand, that views draw from as soon as it is there. */
export function loadOnce<T>(fetch: () => Promise<T>): LoadedOnce<T> {
  let value: T | undefined;
  const listeners = new Set<() => void>();
  const load = freshFor(
    () =>
      fetch().then((v) => {
        value = v;
        for (const listener of listeners) listener();
        return v;
      }),
    Infinity,
  );
  return {
    load,
    get: () => value,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
