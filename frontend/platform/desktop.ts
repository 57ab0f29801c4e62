// The desktop platform: every operation is a host command or a window-shell facility.
import type { HostBridge } from './host';
import type {
  DirEntry, FetchedPage, GrepMatch, ImageShot, InstallProgress, LocalServerStatus, McpHandle, PageRecovery, Platform,
  RunResult, SearchResult, SystemSnapshot, UpdateDownloadEvent, UpdateHandle, UpdateInstallResult, UserFolders,
} from './types';
import { bytesToBase64 } from './base64';
import { captureDisplay, displayCaptureAvailable } from './captureDisplay';
import { makeHostFetch } from './hostFetch';
import { makeId } from './utils';

interface McpEvent {
  id: string;
  instance?: number;
}

/**
 * The host's mark on a page it loaded again (`?recovered=unresponsive|crashed`): read, then
 * taken off the address, so that a later reload by hand says nothing.
 */
export function takeRecovery(
  place: Pick<Location, 'search' | 'pathname' | 'hash'>,
  history: Pick<History, 'replaceState'>,
): PageRecovery | null {
  const params = new URLSearchParams(place.search);
  const reason = params.get('recovered');
  if (reason === null) return null;
  params.delete('recovered');
  const rest = params.toString();
  history.replaceState(null, '', place.pathname + (rest ? `?${rest}` : '') + place.hash);
  return reason === 'unresponsive' || reason === 'crashed' ? reason : null;
}

export function createDesktopPlatform(host: HostBridge): Platform {
  const call = <T>(command: string, args?: Record<string, unknown>) => host.invoke<T>(command, args);
  const done = async (p: Promise<unknown>) => {
    await p;
  };

  return {
    kind: 'desktop',
    fetch: makeHostFetch(host),
    secrets: {
      secure: true,
      get: (id) => call<string | null>('secret_get', { id }),
      set: (id, value) => done(call('secret_set', { id, value })),
      remove: (id) => done(call('secret_delete', { id })),
    },
    fs: {
      pickFolder: async () => {
        const path = await call<unknown>('dialog.pickFolder', { title: 'Choisir un dossier de travail' });
        return typeof path === 'string' ? path : null;
      },
      readFile: (root, path) => call<string>('fs_read_file', { root, path }),
      writeFile: (root, path, content) => done(call('fs_write_file', { root, path, content })),
      listDir: (root, path, depth) => call<DirEntry[]>('fs_list_dir', { root, path, depth }),
      glob: (root, pattern, limit) => call<string[]>('fs_glob', { root, pattern, limit }),
      grep: (root, pattern, options = {}) =>
        call<GrepMatch[]>('fs_grep', {
          root,
          pattern,
          glob: options.glob ?? null,
          caseInsensitive: options.caseInsensitive ?? false,
          maxResults: options.maxResults ?? 200,
        }),
      exists: (root, path) => call<boolean>('fs_exists', { root, path }),
      createDir: (path) => call<string>('fs_create_dir', { path }),
    },
    shell: {
      available: true,
      async run(root, command, { timeoutMs, signal, onChunk }) {
        const runId = makeId('run_');
        const off = host.listen<{ runId: string; stream: 'stdout' | 'stderr'; chunk: string }>('shell-output', (p) => {
          if (p.runId === runId) onChunk?.(p.stream, p.chunk);
        });
        // An abort kills the process; the run then settles with the host's report.
        const onAbort = () => {
          void call('shell_kill', { runId }).catch(() => {});
        };
        signal?.addEventListener('abort', onAbort, { once: true });
        try {
          return await call<RunResult>('shell_run', { root, command, timeoutMs, runId });
        } finally {
          signal?.removeEventListener('abort', onAbort);
          off();
        }
      },
    },
    web: {
      search: (query, limit) => call<SearchResult[]>('web_search', { query, limit }),
      fetchPage: (url, options = {}) => call<FetchedPage>('web_fetch', { url, ...(options.allowPrivate ? { allowPrivate: true } : {}) }),
      screenshot: (url, options = {}) => call<ImageShot>('web_screenshot', { url, ...(options.allowPrivate ? { allowPrivate: true } : {}) }),
    },
    mcp: {
      stdioAvailable: true,
      async spawn(id, command, args, env, onLine, onExit): Promise<McpHandle> {
        // Each process the host starts has its own instance number, carried by its events:
        // a process stopped and replaced under this id must not reach these listeners.
        // Events that come before mcp_spawn has answered wait until the number is known.
        let known = false;
        let instance: number | undefined;
        let ended = false;
        const held: Array<[McpEvent, () => void]> = [];
        const ours = (p: McpEvent) => instance === undefined || p.instance === undefined || p.instance === instance;
        const route = (p: McpEvent, deliver: () => void) => {
          if (!known) held.push([p, deliver]);
          else if (!ended && ours(p)) deliver();
        };
        const offLine = host.listen<McpEvent & { line: string }>('mcp-line', (p) => {
          if (p.id === id) route(p, () => onLine(p.line));
        });
        const offExit = host.listen<McpEvent & { code: number | null }>('mcp-exit', (p) => {
          if (p.id !== id) return;
          route(p, () => {
            ended = true;
            offLine();
            offExit();
            onExit(p.code);
          });
        });
        try {
          const started = await call<{ instance?: unknown } | null>('mcp_spawn', { id, command, args, env });
          if (typeof started?.instance === 'number') instance = started.instance;
        } catch (error) {
          offLine();
          offExit();
          throw error;
        }
        known = true;
        for (const [p, deliver] of held.splice(0)) route(p, deliver);
        return {
          send: (line) => done(call('mcp_send', { id, line })),
          close: () => done(call('mcp_kill', { id }).catch(() => {})),
        };
      },
    },
    system: {
      info: () => call<SystemSnapshot>('system_info'),
      paths: () => call<UserFolders>('system_paths'),
      open: (target) => done(call('system_open', { target })),
    },
    ollama: {
      status: () => call<LocalServerStatus>('ollama_status'),
      start: () => call<string>('ollama_start'),
      async install(onProgress) {
        const off = host.listen<InstallProgress>('ollama-install', onProgress);
        try {
          return await call<string>('ollama_install');
        } finally {
          off();
        }
      },
    },
    screen: {
      available: true,
      capture: (options = {}) => call<ImageShot>('screen_capture', { hideWindow: options.hideWindow ?? true }),
      pickerAvailable: displayCaptureAvailable(),
      pick: captureDisplay,
    },
    window: {
      isDesktop: true,
      minimize: () => done(call('window.minimize')),
      toggleMaximize: () => done(call('window.toggleMaximize')),
      close: () => done(call('window.close')),
      onSaving: (listener) => host.listen('window-saving', () => listener()),
      takeRecovery: () => takeRecovery(globalThis.location, globalThis.history),
      startDragging: () => done(call('window.startDragging')),
      setIcon: (rgba, width, height) => done(call('window.setIcon', { rgba: bytesToBase64(rgba), width, height })),
    },
    updater: {
      available: true,
      async check() {
        const found = await call<{ version: string; body?: string | null } | null>('update_check');
        if (!found) return null;
        const handle: UpdateHandle = {
          version: found.version,
          body: found.body ?? null,
          async download(onEvent) {
            const off = host.listen<UpdateDownloadEvent>('update-download', onEvent);
            try {
              await call('update_download');
            } finally {
              off();
            }
          },
          install: () => call<UpdateInstallResult>('update_install'),
        };
        return handle;
      },
      restart: () => done(call('update_restart')),
    },
    async openExternal(url) {
      try {
        await call('opener.open', { url });
      } catch (error) {
        console.warn(`Impossible d’ouvrir ${url}`, error);
      }
    },
  };
}
