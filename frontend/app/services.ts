// The one place that gathers the platform, the stores and the agent the interface works with.
import { dispatchCommand } from '../agent/commands';
import { compactThread } from '../agent/context';
import { appAgent, mcpServers, setCommandHandler, setInterfaceHooks, useChat, useRuns } from '../agent/runtime';
import type { McpServers } from '../agent/mcpServers';
import type { Agent } from '../agent/loop';
import type { ChatStore } from '../agent/chatStore';
import type { RunRegistry } from '../agent/runRegistry';
import { useSkills, type SkillsStore } from '../agent/skills';
import { translate } from '../i18n/translate';
import { localServer, rateTracker, router, routerLog } from '../models/appRouter';
import type { LocalServer } from '../models/localServer';
import type { RateTracker } from '../models/rateTracker';
import { createLocalModels, type LocalModels } from '../models/localModels';
import { OLLAMA_ROOT } from '../models/ollamaApi';
import type { Router } from '../models/router';
import type { RouterLogState } from '../models/routerLog';
import type { StoreApi } from 'zustand';
import { platform, type Platform } from '../platform';
import type { SystemSnapshot } from '../platform/types';
import { freshFor } from '../platform/utils';
import { useSettings, type SettingsStore } from '../stores/settings';
import { agentHooks } from '../ui/shell/agentHooks';
import { createLayoutStore, type LayoutStore } from '../ui/shell/layoutStore';
import { createUpdater, type Updater } from '../ui/update/updater';

export interface Services {
  platform: Platform;
  settings: SettingsStore;
  chat: ChatStore;
  runs: RunRegistry;
  agent: Agent;
  layout: LayoutStore;
  skills: SkillsStore;
  router: Pick<Router, 'isAvailable' | 'unavailable' | 'providerUnavailable' | 'testKey' | 'usableKeys'>;
  routerLog: StoreApi<RouterLogState>;
  tracker: Pick<RateTracker, 'check' | 'health' | 'resetAll'>;
  /** Live state of the configured MCP servers, and their reconnection. */
  mcp: Pick<McpServers, 'status' | 'statusOf' | 'start' | 'stop'>;
  /** The local model server's models: installed, downloading, and their operations. */
  localModels: LocalModels;
  /** Whether the local server is installed, as the host last said. */
  localServer: LocalServer;
  /** The machine's snapshot, fetched again once it is older than five minutes. */
  systemInfo(): Promise<SystemSnapshot>;
  updater: Updater;
}

const SYSTEM_INFO_FRESH_MS = 300_000;

let services: Services | null = null;

/** The app's services, built once; the stores restore themselves from storage as they are made. */
export function appServices(): Services {
  if (services) return services;
  const layout = createLayoutStore();
  const agent = appAgent();
  const chat = useChat;
  setInterfaceHooks(agentHooks(layout, chat));
  const rootOf = (threadId: string) => {
    const s = chat.getState();
    const projectId = s.summaries[threadId]?.projectId;
    return projectId ? (s.projects[projectId]?.root ?? null) : null;
  };
  setCommandHandler((threadId, text, attachments) =>
    dispatchCommand(
      {
        runPrompt: agent.runPrompt,
        setWebSearch: (id) => chat.getState().setThreadSettings(id, { webSearch: true }),
        setPlanMode: (id) => chat.getState().setThreadSettings(id, { mode: 'plan' }),
        compact: (id, instructions) => compactThread({ chat, router }, id, { instructions }),
        newThreadLikeCurrent: (id) => {
          layout.getState().setView('chat');
          chat.getState().createThread({ projectId: chat.getState().summaries[id]?.projectId ?? null });
        },
        rootOf,
        fs: platform.fs,
        openFile: (path) => layout.getState().openRight({ kind: 'file', path }),
        openGlobalMemory: () => layout.getState().openSettings('agent'),
        openPalette: () => layout.getState().setPalette(true),
        notify: (text, tone) => void layout.getState().toast(text, tone),
        translate,
      },
      threadId,
      text,
      attachments,
    ),
  );
  const localModels = createLocalModels({ fetch: (url, init) => platform.fetch(url, init), root: OLLAMA_ROOT, settings: useSettings });
  const systemInfo = freshFor(() => platform.system.info(), SYSTEM_INFO_FRESH_MS);
  const updater = createUpdater({ platform, notify: (text) => void layout.getState().toast(text, 'ok') });
  services = { platform, settings: useSettings, chat, runs: useRuns, agent, layout, skills: useSkills, router, routerLog, tracker: rateTracker, mcp: mcpServers, localModels, localServer, systemInfo, updater };
  return services;
}
