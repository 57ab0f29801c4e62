// The browser platform: the front end in an ordinary tab, without the host. Conversations,
// providers and the router work as on the desktop; files live in the demo project, in memory
// or in a folder the user grants; what needs the host says so.
import { keyvalStore } from '../stores/keyval';
import { createBrowserSecrets, type BrowserSecrets } from './browserSecrets';
import { captureDisplay, displayCaptureAvailable } from './captureDisplay';
import type { GrepOptions, LocalServerStatus, Platform, SystemSnapshot } from './types';
import { grepInWorker } from './webfs/grepJob';
import type { FolderHandle } from './webfs/handleDir';
import { createRoots, type Roots } from './webfs/roots';
import type { Directory } from './webfs/tree';
import * as walk from './webfs/walk';
import * as reader from './webReader';

export const NO_TERMINAL =
  'Le terminal n\'est pas disponible dans l\'aperçu navigateur. Lancez l’application de bureau pour exécuter des commandes.';
export const NO_SCREENSHOT = 'Capture de page disponible dans l’application de bureau.';
export const NO_STDIO_MCP =
  'Les serveurs MCP stdio nécessitent l\'application de bureau. Utilisez un serveur HTTP dans l\'aperçu.';
export const NO_LOCAL_FILES = 'Aperçu navigateur : impossible d’ouvrir des fichiers locaux.';
export const NO_OLLAMA_START = 'Démarrez Ollama vous-même dans l’aperçu navigateur, ou utilisez l’application de bureau.';
export const NO_OLLAMA_INSTALL = 'L’installation automatique nécessite l’application de bureau.';

const fail = (message: string) => () => Promise.reject(new Error(message));

declare global {
  interface Window {
    showDirectoryPicker?: (options: { mode: 'readwrite' }) => Promise<FolderHandle>;
  }
}

export function systemSnapshot(nav: Navigator, renderer: string | null): SystemSnapshot {
  const threads = nav.hardwareConcurrency || 4;
  const memoryGb = (nav as Navigator & { deviceMemory?: number }).deviceMemory || 8;
  const gpu = renderer ? renderer.replace(/^ANGLE \((.*)\)$/, '$1') : null;
  const total = memoryGb * 1024;
  return {
    os: nav.platform,
    arch: '',
    cpuName: '',
    cpuThreads: threads,
    cpuCores: Math.max(1, Math.round(threads / 2)),
    totalRamMb: total,
    availableRamMb: Math.round(total * 0.6),
    gpus: gpu ? [{ name: gpu, vramMb: 0 }] : [],
    diskFreeMb: 0,
    appleSilicon: nav.platform.includes('Mac') && (gpu ?? '').includes('Apple'),
  };
}

function webglRenderer(): string | null {
  try {
    const gl = document.createElement('canvas').getContext('webgl');
    const ext = gl?.getExtension('WEBGL_debug_renderer_info');
    return gl && ext ? String(gl.getParameter(ext.UNMASKED_RENDERER_WEBGL)) : null;
  } catch {
    return null;
  }
}

async function ollamaStatus(): Promise<LocalServerStatus> {
  try {
    const res = await fetch('http://127.0.0.1:11434/api/version', { signal: AbortSignal.timeout(1500) });
    if (!res.ok) throw new Error(String(res.status));
    const body = (await res.json().catch(() => ({}))) as { version?: unknown };
    const version = typeof body.version === 'string' ? body.version : null;
    return { installed: true, running: true, version, path: null, canAutoInstall: false };
  } catch {
    return { installed: false, running: false, version: null, path: null, canAutoInstall: false };
  }
}

function openInTab(url: string): void {
  window.open(url, '_blank', 'noopener,noreferrer');
}

export interface BrowserParts {
  roots: Roots;
  secrets: BrowserSecrets;
}

export function createBrowserPlatform(parts: BrowserParts = defaultBrowserParts()): Platform {
  const { roots } = parts;
  const onRoot = <T>(root: string, work: (top: Directory) => Promise<T>) =>
    roots.open(root).then(work);
  const grep = async (root: string, pattern: string, options: GrepOptions = {}) => {
    const granted = await roots.grantedFolder(root);
    if (granted) return grepInWorker({ ...granted, pattern, options });
    return onRoot(root, (top) => walk.grep(top, pattern, options));
  };
  return {
    kind: 'web',
    fetch: (url, init) => {
      const { secretHeaders: _secretHeaders, ...rest } = init ?? {};
      return globalThis.fetch(url, rest);
    },
    secrets: { ...parts.secrets.secrets, keep: { enabled: parts.secrets.kept, set: parts.secrets.setKept } },
    fs: {
      pickFolder: () => roots.pick(),
      readFile: (root, path) => onRoot(root, (top) => walk.readFile(top, root, path)),
      writeFile: (root, path, content) => onRoot(root, (top) => walk.writeFile(top, root, path, content)),
      listDir: (root, path, depth) => onRoot(root, (top) => walk.listDir(top, root, path, depth)),
      glob: (root, pattern, limit) => onRoot(root, (top) => walk.glob(top, pattern, limit)),
      grep,
      exists: (root, path) => onRoot(root, (top) => walk.exists(top, root, path)).catch(() => false),
      createDir: (path) => roots.createDir(path),
      grantAgain: (root) => roots.grantAgain(root),
    },
    shell: { available: false, unavailable: NO_TERMINAL, run: fail(NO_TERMINAL) },
    web: {
      search: (query, limit) => reader.search(globalThis.fetch.bind(globalThis), query, limit),
      fetchPage: (url, options) => reader.fetchPage(globalThis.fetch.bind(globalThis), url, options),
      screenshot: fail(NO_SCREENSHOT),
    },
    mcp: { stdioAvailable: false, spawn: fail(NO_STDIO_MCP) },
    system: {
      info: async () => systemSnapshot(navigator, webglRenderer()),
      paths: async () => ({
        user: 'utilisateur',
        computer: 'navigateur',
        home: 'mem://home',
        documents: 'mem://home/Documents',
        desktop: 'mem://home/Bureau',
        downloads: 'mem://home/Téléchargements',
      }),
      async open(target) {
        if (!/^(?:https?:|mailto:)/i.test(target)) throw new Error(NO_LOCAL_FILES);
        openInTab(target);
      },
    },
    ollama: { status: ollamaStatus, start: fail(NO_OLLAMA_START), install: fail(NO_OLLAMA_INSTALL) },
    screen: {
      available: displayCaptureAvailable(),
      capture: () => captureDisplay(),
      pickerAvailable: displayCaptureAvailable(),
      pick: captureDisplay,
    },
    window: {
      isDesktop: false,
      minimize: async () => {},
      toggleMaximize: async () => {},
      close: async () => {},
      onSaving: () => () => undefined,
      takeRecovery: () => null,
      startDragging: async () => {},
      setIcon: async () => {},
    },
    // No updates in a browser tab: the page is always the one served.
    updater: { available: false, check: async () => null, restart: async () => {} },
    async openExternal(url) {
      try {
        openInTab(url);
      } catch (error) {
        console.warn(`Impossible d’ouvrir ${url}`, error);
      }
    },
  };
}

let shared: BrowserParts | null = null;

/** The tab's one set of roots and secret store. */
export function defaultBrowserParts(): BrowserParts {
  const picker = typeof window !== 'undefined' ? window.showDirectoryPicker : undefined;
  shared ??= {
    roots: createRoots(keyvalStore(), picker ? () => picker.call(window, { mode: 'readwrite' }) : undefined),
    secrets: createBrowserSecrets(keyvalStore(), typeof localStorage === 'undefined' ? null : localStorage),
  };
  return shared;
}
