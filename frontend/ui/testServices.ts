// Fresh stores and a stub platform for component tests; never the app's singletons.
import { createChatStore } from '../agent/chatStore';
import { createMcpServers } from '../agent/mcpServers';
import type { Agent } from '../agent/loop';
import { createRunRegistry } from '../agent/runRegistry';
import { createSkillsStore } from '../agent/skills';
import type { Services } from '../app/services';
import type { Platform } from '../platform';
import { memoryBackend } from '../stores/persist';
import { createSettingsStore } from '../stores/settings';
import { memorySecrets } from '../stores/testDoubles';
import { createRouterLog } from '../models/routerLog';
import { RateTracker } from '../models/rateTracker';
import { createLocalModels } from '../models/localModels';
import { createLocalServer } from '../models/localServer';
import { isProviderEnabled, selectEffectiveProviders } from '../models/providers';
import { createRouter } from '../models/router';
import type { FetchLike } from '../models/listModels';
import type { InstallProgress, LocalServerStatus, SystemSnapshot } from '../platform/types';
import { createLayoutStore } from './shell/layoutStore';
import { createUpdater } from './update/updater';

export interface TestServiceOptions {
  picked?: string | null;
  now?: () => number;
  /** The local model server's API (nothing answers by default). */
  fetch?: FetchLike;
  ollama?: Partial<{ status(): Promise<LocalServerStatus>; start(): Promise<string>; install(onProgress: (p: InstallProgress) => void): Promise<string> }>;
  systemInfo?: () => Promise<SystemSnapshot>;
  /** Replaces members of the stand-in agent. */
  agent?: Partial<Agent>;
  /** The browser preview's platform: secrets not secure, kept only on request, folders granted again. */
  web?: { grantAgain?(root: string): Promise<boolean> };
}

export function testServices(options: TestServiceOptions = {}): Services & { stopped: string[] } {
  const stopped: string[] = [];
  const secrets: Platform['secrets'] = memorySecrets().secrets;
  if (options.web) {
    let kept = false;
    Object.assign(secrets, { secure: false, keep: { enabled: () => kept, set: async (keep: boolean) => void (kept = keep) } });
  }
  const platform = {
    kind: options.web ? 'web' : 'desktop',
    secrets,
    fs: { pickFolder: async () => options.picked ?? null, readFile: async () => '', grantAgain: options.web?.grantAgain },
    window: { isDesktop: false, onSaving: () => () => undefined, takeRecovery: () => null },
    openExternal: async () => undefined,
    mcp: { stdioAvailable: true },
    ollama: {
      status: async () => ({ installed: false, running: false, version: null, path: null, canAutoInstall: true }),
      start: async () => '0.0.0',
      install: async () => '0.0.0',
      ...options.ollama,
    },
    updater: { available: true, check: async () => null, restart: async () => undefined },
  } as unknown as Platform;
  const settings = createSettingsStore({ secrets, backend: memoryBackend() });
  const fetch: FetchLike = options.fetch ?? (() => Promise.reject(new TypeError('Failed to fetch')));
  const tracker = new RateTracker({ now: options.now, storage: null });
  const routerLog = createRouterLog({ backend: memoryBackend() });
  // Asked by the tests that need it: until then the local server counts as not installed.
  const localServer = createLocalServer({ status: () => platform.ollama.status() });
  const router = createRouter({
    providers: () => selectEffectiveProviders(settings.getState()),
    isEnabled: (id) => isProviderEnabled(settings.getState(), id),
    policy: () => settings.getState().policy,
    keys: () => settings.getState().keys,
    keyValue: (id) => settings.getState().keyValue(id),
    fallbackWhenPinned: () => settings.getState().fallbackWhenPinned,
    tracker,
    log: (event) => void routerLog.getState().push(event),
    fetch,
    localServer,
  });
  // The key test never leaves the machine in component tests.
  router.testKey = async () => ({ ok: true, latencyMs: 1, message: '3 modèles accessibles' });
  return {
    platform,
    settings,
    chat: createChatStore({ backend: null, now: options.now }),
    runs: createRunRegistry(),
    agent: {
      stop: (id: string) => void stopped.push(id),
      send: async () => undefined,
      contextWindow: () => ({ context: 128_000, target: null }),
      imageModel: () => null,
      ...options.agent,
    } as unknown as Agent,
    layout: createLayoutStore({ backend: memoryBackend(), setTimer: () => undefined }),
    skills: createSkillsStore({ backend: memoryBackend() }),
    router,
    routerLog,
    tracker,
    mcp: createMcpServers({ platform }),
    localModels: createLocalModels({ fetch, root: 'http://127.0.0.1:11434', settings }),
    localServer,
    systemInfo: options.systemInfo ?? (() => new Promise<SystemSnapshot>(() => undefined)),
    updater: createUpdater({ platform }),
    stopped,
  };
}
