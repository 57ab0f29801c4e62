// The one place that gathers the platform, the stores and the agent the interface works with.
import { appAgent, useChat, useRuns } from '../agent/runtime';
import type { Agent } from '../agent/loop';
import type { ChatStore } from '../agent/chatStore';
import type { RunRegistry } from '../agent/runRegistry';
import { useSkills, type SkillsStore } from '../agent/skills';
import { platform, type Platform } from '../platform';
import { useSettings, type SettingsStore } from '../stores/settings';
import { createLayoutStore, type LayoutStore } from '../ui/shell/layoutStore';

export interface Services {
  platform: Platform;
  settings: SettingsStore;
  chat: ChatStore;
  runs: RunRegistry;
  agent: Agent;
  layout: LayoutStore;
  skills: SkillsStore;
}

let services: Services | null = null;

/** The app's services, built once; the stores restore themselves from storage as they are made. */
export function appServices(): Services {
  services ??= {
    platform,
    settings: useSettings,
    chat: useChat,
    runs: useRuns,
    agent: appAgent(),
    layout: createLayoutStore(),
    skills: useSkills,
  };
  return services;
}
