// The one place that gathers the platform, the stores and the agent the interface works with.
import { dispatchCommand } from '../agent/commands';
import { compactThread } from '../agent/context';
import { appAgent, setCommandHandler, useChat, useRuns } from '../agent/runtime';
import type { Agent } from '../agent/loop';
import type { ChatStore } from '../agent/chatStore';
import type { RunRegistry } from '../agent/runRegistry';
import { useSkills, type SkillsStore } from '../agent/skills';
import { translate } from '../i18n/translate';
import { router, routerLog } from '../models/appRouter';
import type { Router } from '../models/router';
import type { RouterLogState } from '../models/routerLog';
import type { StoreApi } from 'zustand';
import { platform, type Platform } from '../platform';
import { useSettings, type SettingsStore } from '../stores/settings';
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
  router: Pick<Router, 'isAvailable' | 'testKey'>;
  routerLog: StoreApi<RouterLogState>;
  updater: Updater;
}

let services: Services | null = null;

/** The app's services, built once; the stores restore themselves from storage as they are made. */
export function appServices(): Services {
  if (services) return services;
  const layout = createLayoutStore();
  const agent = appAgent();
  const chat = useChat;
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
  const updater = createUpdater({ platform, notify: (text) => void layout.getState().toast(text, 'ok') });
  services = { platform, settings: useSettings, chat, runs: useRuns, agent, layout, skills: useSkills, router, routerLog, updater };
  return services;
}
