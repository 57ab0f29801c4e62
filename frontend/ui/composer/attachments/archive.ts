// ZIP archives read in memory only, with the sizes they declare and the sizes they inflate to both
// kept under limits: a small archive can claim, or hide, gigabytes.
import JSZip from 'jszip';
import { ZIP_MAX_ENTRIES, ZIP_MAX_INFLATED } from './limits';
import { looksLikeZip } from './sniff';

export class ArchiveError extends Error {
  constructor(readonly code: 'notZip' | 'bomb' | 'broken') {
    super(code);
  }
}

export interface ArchiveEntry {
  path: string;
  dir: boolean;
  /** As declared by the archive; may lie. */
  size: number;
  object: JSZip.JSZipObject;
}

export interface Archive {
  entries: ArchiveEntry[];
  get(path: string): ArchiveEntry | undefined;
  /** The member's bytes, or null when it inflates beyond `cap`. */
  read(entry: ArchiveEntry, cap: number): Promise<Uint8Array | null>;
}

interface Internal {
  _data?: { uncompressedSize?: number };
  internalStream(type: 'uint8array'): {
    on(event: 'data', cb: (chunk: Uint8Array) => void): unknown;
    on(event: 'end', cb: () => void): unknown;
    on(event: 'error', cb: (e: Error) => void): unknown;
    resume(): unknown;
    pause(): unknown;
  };
}

/** Opens an archive, refusing one that is not a ZIP or that declares too many entries or bytes. */
export async function openArchive(bytes: Uint8Array): Promise<Archive> {
  if (!looksLikeZip(bytes)) throw new ArchiveError('notZip');
  let zip: JSZip;
  try {
    zip = await JSZip.loadAsync(bytes);
  } catch {
    throw new ArchiveError('broken');
  }
  const entries: ArchiveEntry[] = [];
  let declared = 0;
  for (const object of Object.values(zip.files)) {
    // Read as unsigned: the reader gives sizes of 2 GiB and more as negative numbers.
    const size = ((object as unknown as Internal)._data?.uncompressedSize ?? 0) >>> 0;
    declared += size;
    entries.push({ path: object.name, dir: object.dir, size, object });
  }
  if (entries.length > ZIP_MAX_ENTRIES || declared > ZIP_MAX_INFLATED) throw new ArchiveError('bomb');
  const byPath = new Map(entries.map((e) => [e.path, e]));
  let inflated = 0;
  return {
    entries,
    get: (path) => byPath.get(path),
    read: (entry, cap) =>
      new Promise((resolve, reject) => {
        const chunks: Uint8Array[] = [];
        let total = 0;
        let done = false;
        const stream = (entry.object as unknown as Internal).internalStream('uint8array');
        stream.on('data', (chunk) => {
          if (done) return;
          total += chunk.length;
          inflated += chunk.length;
          if (inflated > ZIP_MAX_INFLATED) {
            done = true;
            stream.pause();
            reject(new ArchiveError('bomb'));
            return;
          }
          if (total > cap) {
            done = true;
            stream.pause();
            resolve(null);
            return;
          }
          chunks.push(chunk);
        });
        stream.on('error', () => {
          if (!done) reject(new ArchiveError('broken'));
          done = true;
        });
        stream.on('end', () => {
          if (done) return;
          done = true;
          const out = new Uint8Array(total);
          let at = 0;
          for (const c of chunks) {
            out.set(c, at);
            at += c.length;
          }
          resolve(out);
        });
        stream.resume();
      }),
  };
}
