// The browser platform: the front end in an ordinary tab, without the host. For now only
// what a page can do by itself works; the rest says plainly that it needs the desktop app.
import type { Platform } from './types';
import { captureDisplay, displayCaptureAvailable } from './captureDisplay';

function unavailable(what: string): () => Promise<never> {
  return () => Promise.reject(new Error(`${what} n’est disponible que dans l’application de bureau.`));
}

export function createBrowserPlatform(): Platform {
  return {
    kind: 'web',
    fetch: (url, init) => globalThis.fetch(url, init),
    secrets: {
      secure: false,
      get: unavailable('Le coffre de secrets'),
      set: unavailable('Le coffre de secrets'),
      remove: unavailable('Le coffre de secrets'),
    },
    fs: {
      pickFolder: unavailable('Le choix d’un dossier'),
      readFile: unavailable('La lecture de fichiers'),
      writeFile: unavailable('L’écriture de fichiers'),
      listDir: unavailable('La liste des fichiers'),
      glob: unavailable('La recherche de fichiers'),
      grep: unavailable('La recherche dans les fichiers'),
      exists: unavailable('L’accès aux fichiers'),
      createDir: unavailable('La création de dossiers'),
    },
    shell: { available: false, run: unavailable('Le terminal') },
    web: {
      search: unavailable('La recherche web'),
      fetchPage: unavailable('La lecture de pages web'),
      screenshot: unavailable('La capture de pages web'),
    },
    mcp: { stdioAvailable: false, spawn: unavailable('Le lancement de serveurs MCP') },
    system: {
      info: unavailable('Les informations système'),
      paths: unavailable('Les dossiers système'),
      open: unavailable('L’ouverture de fichiers'),
    },
    ollama: {
      status: unavailable('Le serveur local'),
      start: unavailable('Le serveur local'),
      install: unavailable('Le serveur local'),
    },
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
      startDragging: async () => {},
      setIcon: async () => {},
    },
    async openExternal(url) {
      try {
        window.open(url, '_blank', 'noopener,noreferrer');
      } catch (error) {
        console.warn(`Impossible d’ouvrir ${url}`, error);
      }
    },
  };
}
