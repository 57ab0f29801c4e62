// Durable notes: appended to the project's `.agentrules`, or to the global memory without a folder.
import type { Platform } from '../platform';

export const MEMORY_FILE = '.agentrules';
export const MEMORY_HEADING = '# Mémoire du projet\n';

// One queue per memory file: each append reads the file inside the queue, so two notes written
// at once both land.
const queues = new Map<string, Promise<void>>();

/** Appends one line ("- …") to `.agentrules` at the folder's top, creating it with its heading. */
export function appendProjectMemory(fs: Pick<Platform['fs'], 'exists' | 'readFile' | 'writeFile'>, root: string, line: string): Promise<void> {
  const key = root.replace(/[\\/]+$/, '');
  const append = async () => {
    const old = (await fs.exists(root, MEMORY_FILE)) ? await fs.readFile(root, MEMORY_FILE) : MEMORY_HEADING;
    await fs.writeFile(root, MEMORY_FILE, `${old.trimEnd()}\n${line}\n`);
  };
  const next = (queues.get(key) ?? Promise.resolve()).then(append, append);
  const tail = next.catch(() => undefined);
  queues.set(key, tail);
  void tail.then(() => {
    if (queues.get(key) === tail) queues.delete(key);
  });
  return next;
}

/** The global memory with one more line. */
export function withGlobalMemoryLine(memory: string, line: string): string {
  return `${memory.trimEnd()}\n${line}`.trim();
}

/** What a memory note says once stored (interface texts, translated where they are shown). */
export const MEMORY_NOTICES = { project: 'Ajouté à .agentrules', global: 'Ajouté à la mémoire globale' } as const;

export type NotifyKind = 'ok' | 'neutral' | 'error';

export interface MemoryNoteDeps {
  fs: Platform['fs'];
  /** The project folder of the Thread, or null. */
  rootOf: (threadId: string) => string | null;
  globalMemory: () => string;
  setGlobalMemory: (memory: string) => void;
  notify?: (text: string, kind: NotifyKind) => void;
}

/** The "# note" message: stored without asking the model anything. */
export function memoryNoteHandler(deps: MemoryNoteDeps): (threadId: string, note: string) => Promise<void> {
  return async (threadId, note) => {
    const line = `- ${note}`;
    const root = deps.rootOf(threadId);
    try {
      if (root) {
        await appendProjectMemory(deps.fs, root, line);
        deps.notify?.(MEMORY_NOTICES.project, 'ok');
      } else {
        deps.setGlobalMemory(withGlobalMemoryLine(deps.globalMemory(), line));
        deps.notify?.(MEMORY_NOTICES.global, 'ok');
      }
    } catch (error) {
      deps.notify?.(error instanceof Error ? error.message : String(error), 'error');
    }
  };
}
