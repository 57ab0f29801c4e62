// A folder of the user's disk, granted through the browser's directory picker, as a Directory.
import { missingFile, missingFolder, notAFolder, type Directory, type EntryKind } from './tree';

/** The parts of the File System Access API this module uses (not all in the DOM typings). */
export interface FolderHandle {
  kind: 'directory';
  name: string;
  values(): AsyncIterable<{ kind: EntryKind; name: string }>;
  getDirectoryHandle(name: string, options?: { create?: boolean }): Promise<FolderHandle>;
  getFileHandle(name: string, options?: { create?: boolean }): Promise<FileHandle>;
  isSameEntry?(other: FolderHandle): Promise<boolean>;
  queryPermission?(descriptor: { mode: 'readwrite' }): Promise<PermissionState>;
  requestPermission?(descriptor: { mode: 'readwrite' }): Promise<PermissionState>;
}

interface FileHandle {
  getFile(): Promise<Blob>;
  createWritable(): Promise<{ write(data: string): Promise<void>; close(): Promise<void> }>;
}

const notFound = (error: unknown) => error instanceof DOMException && error.name === 'NotFoundError';
const wrongKind = (error: unknown) => error instanceof DOMException && error.name === 'TypeMismatchError';

export function handleDirectory(handle: FolderHandle): Directory {
  const has = async (name: string): Promise<EntryKind | null> => {
    for await (const entry of handle.values()) if (entry.name === name) return entry.kind;
    return null;
  };
  return {
    async list() {
      const out: { name: string; kind: EntryKind }[] = [];
      for await (const entry of handle.values()) out.push({ name: entry.name, kind: entry.kind });
      return out;
    },
    async dir(name, create) {
      try {
        return handleDirectory(await handle.getDirectoryHandle(name, { create }));
      } catch (error) {
        if (wrongKind(error)) throw notAFolder(name);
        if (notFound(error)) throw missingFolder(name);
        throw error;
      }
    },
    async read(name) {
      try {
        return await (await (await handle.getFileHandle(name)).getFile()).text();
      } catch (error) {
        if (notFound(error) || wrongKind(error)) throw missingFile(name);
        throw error;
      }
    },
    async write(name, text) {
      const writable = await (await handle.getFileHandle(name, { create: true })).createWritable();
      await writable.write(text);
      await writable.close();
    },
    has,
  };
}
