// The Platform: the one object through which the front end reaches the host (desktop)
// or the browser (web). Record shapes mirror the host commands' results.

export interface DirEntry {
  name: string;
  path: string;
  isDir: boolean;
  size?: number;
  children?: DirEntry[];
}

export interface GrepMatch {
  path: string;
  line: number;
  text: string;
}

export interface GrepOptions {
  glob?: string | null;
  caseInsensitive?: boolean;
  maxResults?: number;
}

export interface RunResult {
  stdout: string;
  stderr: string;
  code: number | null;
  durationMs: number;
  timedOut: boolean;
}

export type OutputStream = 'stdout' | 'stderr';

export interface RunOptions {
  timeoutMs: number;
  signal?: AbortSignal;
  onChunk?: (stream: OutputStream, chunk: string) => void;
}

export interface SearchResult {
  title: string;
  url: string;
  snippet: string;
}

export interface FetchedPage {
  url: string;
  title: string;
  text: string;
}

export interface WebOptions {
  allowPrivate?: boolean;
}

export interface ImageShot {
  dataUrl: string;
  width: number;
  height: number;
}

export interface GpuInfo {
  name: string;
  vramMb: number;
}

export interface SystemSnapshot {
  os: string;
  arch: string;
  cpuName: string;
  cpuThreads: number;
  cpuCores: number;
  totalRamMb: number;
  availableRamMb: number;
  gpus: GpuInfo[];
  diskFreeMb: number;
  appleSilicon: boolean;
}

export interface UserFolders {
  user: string;
  computer: string;
  home: string;
  documents: string;
  desktop: string;
  downloads: string;
}

export interface LocalServerStatus {
  installed: boolean;
  running: boolean;
  version: string | null;
  path: string | null;
  canAutoInstall: boolean;
  /** Where an automatic installation puts the server (desktop only). */
  installDir?: string | null;
}

export interface InstallProgress {
  phase: 'download' | 'install' | 'start' | 'done';
  received: number;
  total: number;
  message: string | null;
}

/** An update event while it downloads: its size (when known), then each chunk received. */
export type UpdateDownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: Record<string, never> };

/** How install went: swapped in (restart next), or handed to the system's software installer. */
export interface UpdateInstallResult {
  handedOff: boolean;
  message?: string;
}

/** Why the host reloaded the page: its process stopped answering and was ended, or ended by itself. */
export type PageRecovery = 'unresponsive' | 'crashed';

/** A newer version offered by the update channel. */
export interface UpdateHandle {
  version: string;
  body: string | null;
  /** Downloads and verifies it; a file that fails the signature check is refused. */
  download(onEvent: (event: UpdateDownloadEvent) => void): Promise<void>;
  install(): Promise<UpdateInstallResult>;
}

export interface McpHandle {
  send(line: string): Promise<void>;
  close(): Promise<void>;
}

/** Request options, plus the names of headers that carry a secret: the desktop host never
 * sends them (nor Authorization, Cookie or Proxy-Authorization) on to a redirect target of
 * another origin. */
export interface PlatformRequestInit extends RequestInit {
  secretHeaders?: string[];
}

export interface Platform {
  kind: 'desktop' | 'web';
  fetch(url: string, init?: PlatformRequestInit): Promise<Response>;
  secrets: {
    secure: boolean;
    get(id: string): Promise<string | null>;
    set(id: string, value: string): Promise<void>;
    remove(id: string): Promise<void>;
    /** Browser only: secrets are forgotten at reload unless the user chooses to keep them (encrypted). */
    keep?: { enabled(): boolean; set(keep: boolean): Promise<void> };
  };
  fs: {
    pickFolder(): Promise<string | null>;
    readFile(root: string, path: string): Promise<string>;
    writeFile(root: string, path: string, content: string): Promise<void>;
    listDir(root: string, path: string, depth: number): Promise<DirEntry[]>;
    glob(root: string, pattern: string, limit: number): Promise<string[]>;
    grep(root: string, pattern: string, options?: GrepOptions): Promise<GrepMatch[]>;
    exists(root: string, path: string): Promise<boolean>;
    createDir(path: string): Promise<string>;
    /** Browser only: asks again for a granted folder's access; call it only from a user's click. */
    grantAgain?(root: string): Promise<boolean>;
  };
  shell: {
    available: boolean;
    /** Without a shell: why, in words that say where commands can run. */
    unavailable?: string;
    run(root: string, command: string, options: RunOptions): Promise<RunResult>;
  };
  web: {
    search(query: string, limit: number): Promise<SearchResult[]>;
    /** `allowPrivate` lets the host reach loopback, private and link-local addresses. */
    fetchPage(url: string, options?: WebOptions): Promise<FetchedPage>;
    screenshot(url: string, options?: WebOptions): Promise<ImageShot>;
  };
  mcp: {
    stdioAvailable: boolean;
    spawn(
      id: string,
      command: string,
      args: string[],
      env: Record<string, string>,
      onLine: (line: string) => void,
      onExit: (code: number | null) => void,
    ): Promise<McpHandle>;
  };
  system: {
    info(): Promise<SystemSnapshot>;
    paths(): Promise<UserFolders>;
    open(target: string): Promise<void>;
  };
  ollama: {
    status(): Promise<LocalServerStatus>;
    start(): Promise<string>;
    install(onProgress: (progress: InstallProgress) => void): Promise<string>;
  };
  screen: {
    available: boolean;
    capture(options?: { hideWindow?: boolean }): Promise<ImageShot>;
    pickerAvailable: boolean;
    pick(): Promise<ImageShot>;
  };
  window: {
    isDesktop: boolean;
    minimize(): Promise<void>;
    toggleMaximize(): Promise<void>;
    close(): Promise<void>;
    /** Called when the host is about to close the window and has asked the page to save. */
    onSaving(listener: () => void): () => void;
    /** Why the host loaded the page again (its process had stopped), told once; null otherwise. */
    takeRecovery(): PageRecovery | null;
    startDragging(): Promise<void>;
    setIcon(rgba: Uint8Array, width: number, height: number): Promise<void>;
  };
  /** Signed updates of the desktop app; the browser preview has none (`available` false). */
  updater: {
    available: boolean;
    /** A strictly newer version, or null. */
    check(): Promise<UpdateHandle | null>;
    /** Starts the installed version and ends this one. */
    restart(): Promise<void>;
  };
  openExternal(url: string): Promise<void>;
}
