// Export of all data (without keys or secret values) and erase-all.
import { platform } from '../platform';
import { downloadText, errorText } from '../platform/utils';
import type { Platform } from '../platform';
import { chatPersistence, type ChatPersistence } from '../agent/chatPersistence';
import { keyvalStore, type KeyvalStore } from './keyval';
import { withoutSecretValues } from './mcpConfig';
import { resumeWrites, suspendWrites } from './persist';
import { useSettings, type PersistedSettings, type SettingsStore } from './settings';
import { STORAGE_KEYS, STORAGE_PREFIX, keySecretId, mcpSecretId } from './storageKeys';

export interface ChatData {
  threads: unknown[];
  projects: unknown[];
}

/** "tolva-export-{date}.json" with the UTC date. */
export function exportFileName(now: Date): string {
  return `tolva-export-${now.toISOString().slice(0, 10)}.json`;
}

/** The export's JSON text: conversations and settings, never key records nor secret values. */
export function buildExport(chat: ChatData, settings: PersistedSettings, now: Date = new Date()): string {
  return JSON.stringify(
    {
      version: 1,
      exportedAt: now.toISOString(),
      threads: chat.threads,
      projects: chat.projects,
      settings: {
        policy: settings.policy,
        agent: settings.agent,
        mcpServers: settings.mcpServers.map(withoutSecretValues),
        providerState: settings.providerState,
        customProviders: settings.customProviders,
      },
    },
    null,
    2,
  );
}

/** Every stored Thread (its pictures put back) and Project, pending writes included. */
export async function readChatData(
  chat: Pick<ChatPersistence, 'readAll'> = chatPersistence(),
  settings: SettingsStore = useSettings,
): Promise<ChatData> {
  return chat.readAll(settings.getState().agent);
}

/** Downloads the export file; the caller shows "Export créé (sans les clés API)". */
export async function exportAll(
  chat?: ChatData,
  settings: SettingsStore = useSettings,
  now: Date = new Date(),
): Promise<string> {
  const data = chat ?? (await readChatData());
  const text = buildExport(data, settings.getState(), now);
  const name = exportFileName(now);
  downloadText(name, text, 'application/json');
  return name;
}

export interface EraseDeps {
  secrets: Platform['secrets'];
  settings: SettingsStore;
  keyval: KeyvalStore;
  chat: Pick<ChatPersistence, 'cancelPending'>;
  local: Storage | null;
  reload: () => void;
  /** Stops every running conversation, so that none writes again while its data goes. */
  stopRuns: () => void;
}

function defaultEraseDeps(): EraseDeps {
  return {
    secrets: platform.secrets,
    settings: useSettings,
    keyval: keyvalStore(),
    chat: chatPersistence(),
    local: typeof localStorage === 'undefined' ? null : localStorage,
    reload: () => window.location.reload(),
    stopRuns: () => undefined,
  };
}

/** Every secret id the settings know of: API keys and MCP server values. */
export function knownSecretIds(settings: PersistedSettings): string[] {
  return [...settings.keys.map((k) => keySecretId(k.id)), ...settings.mcpServers.map((m) => mcpSecretId(m.id))];
}

/**
 * Erases conversations, projects, settings and every stored secret, then reloads.
 * Runs are stopped first. Then secrets go: if one cannot be removed nothing else is touched and
 * the call fails, so it can simply be run again. The key-value store is cleared in one transaction.
 */
export async function eraseAll(partial: Partial<EraseDeps> = {}): Promise<void> {
  const deps = { ...defaultEraseDeps(), ...partial };
  deps.stopRuns();
  const ids = knownSecretIds(deps.settings.getState());
  const results = await Promise.allSettled(ids.map((id) => deps.secrets.remove(id)));
  const failed = results.find((r): r is PromiseRejectedResult => r.status === 'rejected');
  if (failed) throw new Error(`Effacement interrompu, rien d’autre n’a été effacé : ${errorText(failed.reason)}`);

  // From here on no store may write again before the reload.
  suspendWrites();
  deps.chat.cancelPending();
  try {
    await deps.keyval.clear();
  } catch (error) {
    resumeWrites();
    throw new Error(`Effacement interrompu, les réglages sont intacts : ${errorText(error)}`, { cause: error });
  }
  deps.settings.getState().forgetSecrets();
  if (deps.local) {
    const names: string[] = [];
    for (let i = 0; i < deps.local.length; i++) {
      const name = deps.local.key(i);
      if (name !== null && (name.startsWith(STORAGE_PREFIX) || name === STORAGE_KEYS.skills)) names.push(name);
    }
    for (const name of names) deps.local.removeItem(name);
  }
  deps.reload();
}
