// What the built-in tools act on: the Platform, the conversation store of the run, the run
// registry (answers to questions), the settings and the interface's notifications.
import type { ChatStore } from '../agent/chatStore';
import type { RunRegistry } from '../agent/runRegistry';
import type { Platform, UserFolders } from '../platform';
import type { AgentSettings } from '../stores/settingsTypes';

export interface SkillEntry {
  name: string;
  description: string;
  content: string;
}

export interface ToolDeps {
  platform: Pick<Platform, 'fs' | 'shell' | 'web' | 'system' | 'screen'>;
  chat: ChatStore;
  runs: RunRegistry;
  agentSettings: () => Pick<AgentSettings, 'shellTimeoutMs' | 'memory'>;
  setGlobalMemory: (memory: string) => void;
  /** The user's folders, asked of the Platform once (userFolderCache). */
  folders: () => Promise<UserFolders>;
  /** The enabled skills. */
  skills: () => readonly SkillEntry[];
  /** A notification: a French interface text and the values of its placeholders. */
  notify?: (text: string, kind: 'ok' | 'neutral' | 'error', values?: Record<string, string>) => void;
  /** Opens the side panel on an artifact of the Thread. */
  showArtifact?: (threadId: string, artifactId: string) => void;
  /** How often streamed shell output reaches the Part, in ms. */
  liveEveryMs?: number;
}
