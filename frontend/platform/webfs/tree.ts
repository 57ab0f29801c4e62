// The small file system behind the browser platform: a folder is anything that can list,
// open a subfolder, read, write and tell what an entry is. In-memory trees implement it here,
// granted disk folders in handleDir.ts.

export type EntryKind = 'file' | 'directory';

export interface Directory {
  list(): Promise<{ name: string; kind: EntryKind }[]>;
  dir(name: string, create: boolean): Promise<Directory>;
  read(name: string): Promise<string>;
  write(name: string, text: string): Promise<void>;
  has(name: string): Promise<EntryKind | null>;
}

/** Folders that listings and walks never enter. */
export const SKIPPED_FOLDERS: ReadonlySet<string> = new Set([
  'node_modules', '.git', 'dist', 'build', 'target', '.next', '.turbo', '.cache', '.venv', 'venv',
  '__pycache__', '.idea', '.vscode', 'coverage', '.svelte-kit', 'out', '.parcel-cache',
]);

export const missingFolder = (name: string) => new Error(`Dossier introuvable : ${name}`);
export const notAFolder = (name: string) => new Error(`${name} n'est pas un dossier`);
export const missingFile = (name: string) => new Error(`Fichier introuvable : ${name}`);

export interface MemFolder {
  kind: 'directory';
  children: Map<string, MemNode>;
}
export type MemNode = MemFolder | { kind: 'file'; content: string };

export function memFolder(): MemFolder {
  return { kind: 'directory', children: new Map() };
}

export function memDirectory(node: MemFolder): Directory {
  return {
    list: async () => [...node.children].map(([name, child]) => ({ name, kind: child.kind })),
    async dir(name, create) {
      const child = node.children.get(name);
      if (child?.kind === 'directory') return memDirectory(child);
      if (child) throw notAFolder(name);
      if (!create) throw missingFolder(name);
      const made = memFolder();
      node.children.set(name, made);
      return memDirectory(made);
    },
    async read(name) {
      const child = node.children.get(name);
      if (child?.kind !== 'file') throw missingFile(name);
      return child.content;
    },
    async write(name, text) {
      if (node.children.get(name)?.kind === 'directory') throw new Error(`${name} est un dossier.`);
      node.children.set(name, { kind: 'file', content: text });
    },
    has: async (name) => node.children.get(name)?.kind ?? null,
  };
}

/** An in-memory tree holding the given files (relative paths joined by "/"). */
export function memTreeOf(files: Record<string, string>): MemFolder {
  const root = memFolder();
  for (const [path, content] of Object.entries(files)) {
    const parts = path.split('/');
    let folder = root;
    for (const part of parts.slice(0, -1)) {
      let next = folder.children.get(part);
      if (next?.kind !== 'directory') {
        next = memFolder();
        folder.children.set(part, next);
      }
      folder = next;
    }
    folder.children.set(parts[parts.length - 1]!, { kind: 'file', content });
  }
  return root;
}
