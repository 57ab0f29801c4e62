// Where the browser platform's files live: the demo project, the in-memory volume (mem://)
// and the disk folders the user granted (web://), each opened from its root text.
import { FS_ROOT_PREFIX } from '../../stores/storageKeys';
import { DEMO_FILES, DEMO_ROOT } from './demoProject';
import { handleDirectory, type FolderHandle } from './handleDir';
import { memDirectory, memFolder, memTreeOf, type Directory } from './tree';
import { descend, pathParts, underRoot } from './walk';

export const FOLDER_GONE = 'Ce dossier n\'est plus accessible. Rouvrez-le depuis la barre latérale.';
export const ACCESS_NEEDED =
  'L’accès à ce dossier doit être autorisé de nouveau : cliquez sur le dossier dans la barre latérale pour l’autoriser.';
export const MEM_ONLY =
  'Aperçu navigateur : seuls les dossiers mem:// (en mémoire) peuvent être créés. Utilisez l’application de bureau.';

const MEM = 'mem://';
const WEB = 'web://';

export interface RootStore {
  get<T>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
}

export interface Roots {
  /** A folder picked by the user, or the demo project where the browser has no picker; null when cancelled. */
  pick(): Promise<string | null>;
  /** The Directory a root names (mem:// folders are created on the way). */
  open(root: string): Promise<Directory>;
  /** The granted folder behind a web:// root and the folders below it, for work done elsewhere. */
  grantedFolder(root: string): Promise<{ handle: FolderHandle; folders: string[] } | null>;
  /** Asks the browser again for a granted folder's access; call it only from a user's click. */
  grantAgain(root: string): Promise<boolean>;
  createDir(path: string): Promise<string>;
}

/** "web://name" for a root or a path below it. */
function webBase(root: string): string {
  const rest = root.slice(WEB.length);
  const cut = rest.indexOf('/');
  return WEB + (cut < 0 ? rest : rest.slice(0, cut));
}

export function createRoots(store: RootStore, picker?: () => Promise<FolderHandle>): Roots {
  const demo = memTreeOf(DEMO_FILES);
  const volume = memFolder();
  const handles = new Map<string, FolderHandle>();

  const handleOf = async (base: string): Promise<FolderHandle | undefined> =>
    handles.get(base) ?? (await store.get<FolderHandle>(FS_ROOT_PREFIX + base).catch(() => undefined));

  // Two folders of the same name get "web://src" and "web://src-2"; the same folder keeps its root.
  const uniqueRoot = async (handle: FolderHandle): Promise<string> => {
    const name = handle.name.replace(/[/\\]/g, '_') || 'dossier';
    for (let n = 1; ; n++) {
      const root = `${WEB}${name}${n === 1 ? '' : `-${n}`}`;
      const held = await handleOf(root);
      if (!held) return root;
      if (held.isSameEntry && (await held.isSameEntry(handle).catch(() => false))) return root;
    }
  };

  const grantedFolder = async (root: string) => {
    if (!root.startsWith(WEB)) return null;
    const base = webBase(root);
    const handle = await handleOf(base);
    if (!handle) throw new Error(FOLDER_GONE);
    handles.set(base, handle);
    if (handle.queryPermission && (await handle.queryPermission({ mode: 'readwrite' })) !== 'granted') {
      throw new Error(ACCESS_NEEDED);
    }
    return { handle, folders: pathParts(base, root) };
  };

  return {
    async pick() {
      if (!picker) return DEMO_ROOT;
      let handle: FolderHandle;
      try {
        handle = await picker();
      } catch {
        return null;
      }
      const root = await uniqueRoot(handle);
      handles.set(root, handle);
      await store.set(FS_ROOT_PREFIX + root, handle).catch(() => undefined);
      return root;
    },
    async open(root) {
      if (underRoot(DEMO_ROOT, root)) {
        return descend(memDirectory(demo), pathParts(DEMO_ROOT, root), false);
      }
      if (root.startsWith(MEM)) {
        return descend(memDirectory(volume), pathParts(MEM, root), true);
      }
      const granted = await grantedFolder(root);
      if (!granted) throw new Error(FOLDER_GONE);
      return descend(handleDirectory(granted.handle), granted.folders, false);
    },
    grantedFolder,
    async grantAgain(root) {
      const handle = root.startsWith(WEB) ? await handleOf(webBase(root)) : undefined;
      if (!handle?.requestPermission) return false;
      return (await handle.requestPermission({ mode: 'readwrite' })) === 'granted';
    },
    async createDir(path) {
      const p = path.replace(/\\/g, '/').replace(/\/+$/, '');
      if (!p.startsWith(MEM)) throw new Error(MEM_ONLY);
      await descend(memDirectory(volume), pathParts(MEM, p), true);
      return p;
    },
  };
}
