// The front end's conversation store, run registry and agent, wired to the settings, the
// platform and the app's router.
import { platform } from '../platform';
import { router } from '../models/appRouter';
import { useSettings } from '../stores/settings';
import { createBuiltinTools, userFolderCache, watchFileChanges } from '../tools';
import { createChatStore, type ChatStore } from './chatStore';
import { createAgent, type Agent } from './loop';
import { memoryNoteHandler, type NotifyKind } from './memory';
import { createMcpServers } from './mcpServers';
import { createRunRegistry, type RunRegistry } from './runRegistry';
import { enabledSkills, useSkills } from './skills';
import type { Attachment } from './types';

export const useChat: ChatStore = createChatStore({ agentDefaults: () => useSettings.getState().agent });
export const useRuns: RunRegistry = createRunRegistry();

/** The configured MCP servers; their state is `mcpServers.status` for the settings view. */
export const mcpServers = createMcpServers({ platform });

/** What the agent tells the interface: notifications, an artifact to show, files it changed. */
export interface InterfaceHooks {
  /** `text` is a French interface text with its placeholders, translated where it is shown. */
  notify(text: string, kind: NotifyKind, values?: Record<string, string>): void;
  showArtifact(threadId: string, artifactId: string): void | Promise<void>;
  filesChanged(root: string): void;
}

let hooks: InterfaceHooks | null = null;
/** The interface is built after the agent: the shell hands its hooks in once it exists. */
export function setInterfaceHooks(next: InterfaceHooks): void {
  hooks = next;
}

const notify = (text: string, kind: NotifyKind, values?: Record<string, string>) => hooks?.notify(text, kind, values);

export const builtinTools = watchFileChanges(
  createBuiltinTools({
  platform,
  chat: useChat,
  runs: useRuns,
  agentSettings: () => useSettings.getState().agent,
  setGlobalMemory: (memory) => useSettings.getState().updateAgent({ memory }),
  folders: userFolderCache(platform.system),
  skills: () => enabledSkills(useSkills.getState()),
  notify,
  showArtifact: (threadId, artifactId) => hooks?.showArtifact(threadId, artifactId),
  }),
  (root) => hooks?.filesChanged(root),
);

// An MCP tool never takes the name of a built-in one.
const builtinNames: ReadonlySet<string> = new Set(builtinTools.map((t) => t.name));

/**
 * Reads the servers' secret values, connects the enabled servers, then follows the settings:
 * a changed server reconnects, a disabled or removed one stops. All stop when the page goes.
 */
export async function runMcpServers(): Promise<void> {
  await useSettings.getState().loadMcpSecrets().catch(() => undefined);
  const apply = () => {
    const s = useSettings.getState();
    void mcpServers.sync(s.mcpServers, s.mcpSecretErrors);
  };
  useSettings.subscribe((s, before) => {
    if (s.mcpServers !== before.mcpServers || s.mcpSecretErrors !== before.mcpSecretErrors) apply();
  });
  window.addEventListener('pagehide', () => void mcpServers.stopAll());
  apply();
}

type CommandHandler = (threadId: string, text: string, attachments: Attachment[]) => Promise<boolean>;
let commandHandler: CommandHandler | null = null;
/** Slash commands act on the interface: the shell hands their handler in once it is built. */
export function setCommandHandler(handler: CommandHandler): void {
  commandHandler = handler;
}

let agent: Agent | null = null;

export function appAgent(): Agent {
  agent ??= createAgent({
    chat: useChat,
    runs: useRuns,
    router,
    settings: () => useSettings.getState(),
    platform,
    tools: { builtins: () => builtinTools, mcp: () => mcpServers.toolSpecs(builtinNames) },
    skills: () => enabledSkills(useSkills.getState()),
    commands: (threadId, text, attachments) => commandHandler?.(threadId, text, attachments) ?? false,
    memoryNote: memoryNoteHandler({
      fs: platform.fs,
      rootOf: (threadId) => {
        const s = useChat.getState();
        const projectId = s.threads[threadId]?.projectId;
        return projectId ? (s.projects[projectId]?.root ?? null) : null;
      },
      globalMemory: () => useSettings.getState().agent.memory,
      setGlobalMemory: (memory) => useSettings.getState().updateAgent({ memory }),
      notify,
    }),
  });
  return agent;
}
