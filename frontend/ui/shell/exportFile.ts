// Where an exported file goes: the desktop writes it into the user's Downloads folder, where it
// can be shown; a browser tab hands it to the browser's own downloads.
import type { Platform } from '../../platform';
import { downloadText } from '../../platform/utils';

export type SavedExport = { kind: 'folder'; folder: string; path: string } | { kind: 'browser'; name: string };

/** "notes.md", then "notes (1).md", "notes (2).md"…: the first name not taken in the folder. */
export async function freeName(exists: (name: string) => Promise<boolean>, name: string): Promise<string> {
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const ext = dot > 0 ? name.slice(dot) : '';
  let candidate = name;
  for (let i = 1; await exists(candidate); i++) candidate = `${stem} (${i})${ext}`;
  return candidate;
}

export async function saveExport(platform: Pick<Platform, 'kind' | 'fs' | 'system'>, name: string, text: string, type: string): Promise<SavedExport> {
  if (platform.kind !== 'desktop') {
    downloadText(name, text, type);
    return { kind: 'browser', name };
  }
  const folder = await platform.fs.createDir((await platform.system.paths()).downloads);
  const file = await freeName((n) => platform.fs.exists(folder, n), name);
  await platform.fs.writeFile(folder, file, text);
  return { kind: 'folder', folder, path: `${folder.replace(/[\\/]+$/, '')}/${file}` };
}
