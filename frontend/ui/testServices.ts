// Fresh stores and a stub platform for component tests; never the app's singletons.
import { createChatStore } from '../agent/chatStore';
import type { Agent } from '../agent/loop';
import { createRunRegistry } from '../agent/runRegistry';
import { createSkillsStore } from '../agent/skills';
import type { Services } from '../app/services';
import type { Platform } from '../platform';
import { memoryBackend } from '../stores/persist';
import { createSettingsStore } from '../stores/settings';
import { memorySecrets } from '../stores/testDoubles';
import { createRouterLog } from '../models/routerLog';
import { createLayoutStore } from './shell/layoutStore';
import { createUpdater } from './update/updater';

export function testServices(options: { picked?: string | null; now?: () => number } = {}): Services & { stopped: string[] } {
  const stopped: string[] = [];
  const secrets = memorySecrets().secrets;
  const platform = {
    kind: 'desktop',
    secrets,
    fs: { pickFolder: async () => options.picked ?? null, readFile: async () => '' },
    window: { isDesktop: false },
    openExternal: async () => undefined,
    updater: { available: true, check: async () => null, restart: async () => undefined },
  } as unknown as Platform;
  return {
    platform,
    settings: createSettingsStore({ secrets, backend: memoryBackend() }),
    chat: createChatStore({ backend: null, now: options.now }),
    runs: createRunRegistry(),
    agent: { stop: (id: string) => void stopped.push(id), send: async () => undefined } as unknown as Agent,
    layout: createLayoutStore({ backend: memoryBackend(), setTimer: () => undefined }),
    skills: createSkillsStore({ backend: memoryBackend() }),
    router: { isAvailable: () => false, testKey: async () => ({ ok: true, latencyMs: 1, message: '3 modèles accessibles' }) },
    routerLog: createRouterLog({ backend: memoryBackend() }),
    updater: createUpdater({ platform }),
    stopped,
  };
}
