// Every storage key and secret id of the front end, in one table.

export const STORAGE_KEYS = {
  /** Settings store: envelope, version 1, local storage. */
  settings: 'tolva.settings.v1',
  /**
   * Conversation store's index in the IndexedDB key-value store: Projects and the active ids.
   * The Thread summaries, each Thread and each picture have records of their own beside it.
   */
  chat: 'tolva.chat.v1',
  /** Layout store: envelope of `sidebarOpen` and `rightWidth`, local storage. */
  ui: 'tolva.ui.v1',
  /** Router event log: envelope of the newest 200 `events`, local storage. */
  routerEvents: 'tolva.router.events.v1',
  /** Rate tracker's daily counts: plain JSON {day, counts}, local storage. */
  routerDaily: 'tolva.router.daily.v1',
  /** Skills store: envelope of `installed`, local storage; erase-all removes it too. */
  skills: 'skerrow.skills.v1',
} as const;

/** Prefix of the keys the front end owns (erase-all removes them, and the skills key). */
export const STORAGE_PREFIX = 'tolva.';
/** Browser platform: a picked folder's handle, IndexedDB key-value store. */
export const FS_ROOT_PREFIX = 'tolva.fsroot.';
/** Browser platform: a secret kept across reloads, encrypted, IndexedDB key-value store. */
export const BROWSER_SECRET_PREFIX = 'tolva.secret.';
/** Browser platform: the non-extractable AES-GCM key of those secrets, IndexedDB key-value store. */
export const SECRET_KEY_RECORD = 'tolva.secretkey';
/** Browser platform: "1" once the user chose to keep secrets across reloads, local storage. */
export const SECRETS_KEPT_FLAG = 'tolva.secrets.kept';
/** Suffix under which an unreadable stored value is kept aside. */
export const CORRUPT_SUFFIX = '.corrupt';

/** One Thread's record in the IndexedDB key-value store. */
export function chatThreadKey(threadId: string): string {
  return `${STORAGE_KEYS.chat}.t.${threadId}`;
}

/** One of the records holding the Thread summaries. */
export function chatSummaryKey(shard: number): string {
  return `${STORAGE_KEYS.chat}.s.${shard}`;
}

/** A picture held by Threads, stored once under its content's SHA-256. */
export function chatImageKey(hash: string): string {
  return `${STORAGE_KEYS.chat}.img.${hash}`;
}

/** IndexedDB key-value store. */
export const KEYVAL_DB = 'keyval-store';
export const KEYVAL_STORE = 'keyval';

/** Secret id of one API key in the Platform secret store. */
export function keySecretId(keyId: string): string {
  return `key.${keyId}`;
}

/** Secret id holding one MCP server's environment and header values. */
export function mcpSecretId(serverId: string): string {
  return `mcp.${serverId}`;
}
