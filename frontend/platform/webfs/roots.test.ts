import { describe, expect, it, vi } from 'vitest';
import type { FolderHandle } from './handleDir';
import { ACCESS_NEEDED, FOLDER_GONE, MEM_ONLY, createRoots, type RootStore } from './roots';
import { memFolder, memTreeOf, type MemFolder } from './tree';
import { readFile, writeFile } from './walk';

/** A granted folder over an in-memory tree, with the permission calls recorded. */
function fakeFolder(name: string, node: MemFolder = memFolder(), permission: PermissionState = 'granted') {
  const asked = vi.fn(async () => 'granted' as PermissionState);
  const wrap = (n: MemFolder, label: string): FolderHandle => ({
    kind: 'directory',
    name: label,
    async *values() {
      for (const [child, c] of n.children) yield { name: child, kind: c.kind };
    },
    async getDirectoryHandle(child, options) {
      let c = n.children.get(child);
      if (!c && options?.create) n.children.set(child, (c = memFolder()));
      if (!c) throw new DOMException('missing', 'NotFoundError');
      if (c.kind !== 'directory') throw new DOMException('file', 'TypeMismatchError');
      return wrap(c, child);
    },
    async getFileHandle(child, options) {
      let c = n.children.get(child);
      if (!c && options?.create) n.children.set(child, (c = { kind: 'file', content: '' }));
      if (!c) throw new DOMException('missing', 'NotFoundError');
      if (c.kind !== 'file') throw new DOMException('folder', 'TypeMismatchError');
      const file = c;
      return {
        getFile: async () => new Blob([file.content]),
        createWritable: async () => ({ write: async (data: string) => void (file.content = data), close: async () => {} }),
      };
    },
  });
  const handle = wrap(node, name);
  handle.isSameEntry = async (other) => other === handle;
  handle.queryPermission = async () => permission;
  handle.requestPermission = asked;
  return { handle, node, asked };
}

function memoryStore(): RootStore & { values: Map<string, unknown> } {
  const values = new Map<string, unknown>();
  return { values, get: async <T>(k: string) => values.get(k) as T | undefined, set: async (k, v) => void values.set(k, v) };
}

describe('folder roots in the browser', () => {
  it('opens the demo project when the browser has no directory picker, and keeps edits until reload', async () => {
    const roots = createRoots(memoryStore());
    const root = await roots.pick();
    expect(root).toBe('demo://tolva-demo');
    const top = await roots.open(root!);
    expect(await readFile(top, root!, 'src/format.ts')).toContain('formatPrice');
    await writeFile(top, root!, 'src/cart.ts', 'fixed\n');
    expect(await readFile(await roots.open(root!), root!, `${root}/src/cart.ts`)).toBe('fixed\n');
    // A new page load builds the tree again from the fixture.
    const reloaded = createRoots(memoryStore());
    expect(await readFile(await reloaded.open(root!), root!, 'src/cart.ts')).toContain('i <= items.length');
  });

  it('gives two granted folders of the same name distinct roots, and the same folder its root again', async () => {
    const store = memoryStore();
    const first = fakeFolder('src', memTreeOf({ 'one.txt': '1' }));
    const second = fakeFolder('src', memTreeOf({ 'two.txt': '2' }));
    const picks = [first.handle, second.handle, first.handle];
    const roots = createRoots(store, async () => picks.shift()!);
    expect(await roots.pick()).toBe('web://src');
    expect(await roots.pick()).toBe('web://src-2');
    expect(await roots.pick()).toBe('web://src');
    expect(await readFile(await roots.open('web://src-2'), 'web://src-2', 'two.txt')).toBe('2');
    expect(await readFile(await roots.open('web://src'), 'web://src', 'web://src/one.txt')).toBe('1');
    expect([...store.values.keys()]).toEqual(['tolva.fsroot.web://src', 'tolva.fsroot.web://src-2']);
  });

  it('returns null when the pick is cancelled', async () => {
    const roots = createRoots(memoryStore(), () => Promise.reject(new DOMException('cancel', 'AbortError')));
    expect(await roots.pick()).toBeNull();
  });

  it('finds a granted folder after a reload through the stored handle, and asks again only on request', async () => {
    const store = memoryStore();
    const granted = fakeFolder('proj', memTreeOf({ 'a.txt': 'A' }));
    await createRoots(store, async () => granted.handle).pick();

    const denied = fakeFolder('proj', granted.node, 'prompt');
    store.values.set('tolva.fsroot.web://proj', denied.handle);
    const reloaded = createRoots(store, async () => denied.handle);
    await expect(reloaded.open('web://proj')).rejects.toThrow(ACCESS_NEEDED);
    expect(denied.asked).not.toHaveBeenCalled();
    expect(await reloaded.grantAgain('web://proj')).toBe(true);
    expect(denied.asked).toHaveBeenCalledWith({ mode: 'readwrite' });

    const kept = createRoots(store);
    store.values.set('tolva.fsroot.web://proj', granted.handle);
    expect(await readFile(await kept.open('web://proj/'), 'web://proj', 'a.txt')).toBe('A');
    await expect(kept.open('web://other')).rejects.toThrow(FOLDER_GONE);
  });

  it('creates folders only under mem://', async () => {
    const roots = createRoots(memoryStore());
    expect(await roots.createDir('mem://home\\Projets\\')).toBe('mem://home/Projets');
    await writeFile(await roots.open('mem://home/Projets'), 'mem://home/Projets', 'n.txt', 'note');
    expect(await readFile(await roots.open('mem://home'), 'mem://home', 'Projets/n.txt')).toBe('note');
    await expect(roots.createDir('web://src/x')).rejects.toThrow(MEM_ONLY);
    await expect(roots.createDir('/home/x')).rejects.toThrow(MEM_ONLY);
  });
});
