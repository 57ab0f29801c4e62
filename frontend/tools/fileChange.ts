// The change a write_file or edit_file call makes. One function computes it, both for the diff on
// the approval card and for the write, so that what the user approved is what is written.
import type { Platform } from '../platform';
import { lineDiffCounts } from './lineDiff';
import { resolveToolPath, type FolderSource, type ToolPath } from './paths';

export interface FileChange {
  target: ToolPath;
  before: string;
  after: string;
  existed: boolean;
  /** edit_file: occurrences of the old string, and the new string as written into the file. */
  count: number;
  inserted: string;
  added: number;
  removed: number;
}

const str = (value: unknown): string => (typeof value === 'string' ? value : '');

export function changedOnDisk(shown: string): string {
  return `${shown} changed on disk after this change was prepared. Read the file again and redo the change.`;
}

export function notUtf8(shown: string): string {
  return `${shown} is not UTF-8 text (another encoding, such as Latin-1): editing it here would destroy its accented characters. Convert it to UTF-8 first, or rewrite it whole with write_file.`;
}

function occurrences(text: string, needle: string): number {
  let count = 0;
  for (let at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + needle.length)) count++;
  return count;
}

function withoutTrailingBlanks(text: string, eol: string): string {
  return text
    .split(/\r?\n/)
    .map((line) => line.replace(/[ \t]+$/, ''))
    .join(eol);
}

interface Replacement {
  after: string;
  count: number;
  inserted: string;
}

/** `old_string` replaced by `new_string` in a file's text; throws the texts the model reads. */
export function replaceInText(before: string, args: Record<string, unknown>): Replacement {
  const shownPath = str(args.path);
  let oldString = str(args.old_string);
  let newString = str(args.new_string);
  if (oldString === newString) throw new Error('old_string and new_string are identical.');
  if (oldString === '') throw new Error('old_string is empty. Copy the exact text to replace; to create a file use write_file.');
  const crlf = before.includes('\r\n');
  const eol = crlf ? '\r\n' : '\n';
  const toEol = (s: string) => (crlf ? s.replace(/\r?\n/g, '\r\n') : s.replace(/\r\n/g, '\n'));
  oldString = toEol(oldString);
  newString = toEol(newString);
  let count = occurrences(before, oldString);
  if (count === 0) {
    const trimmedOld = withoutTrailingBlanks(oldString, eol);
    if (withoutTrailingBlanks(before, eol) === before && trimmedOld !== '' && before.includes(trimmedOld)) {
      oldString = trimmedOld;
      count = occurrences(before, oldString);
    }
  }
  if (count === 0) throw new Error(`old_string not found in ${shownPath}. Re-read the file and copy the exact text (without line numbers).`);
  const all = args.replace_all === true;
  if (count > 1 && !all) {
    throw new Error(`old_string occurs ${count} times in ${shownPath}. Add more surrounding context to make it unique, or set replace_all=true.`);
  }
  // split/join and slicing insert the new text literally: no `$&` or `$1` patterns.
  let after: string;
  if (all) after = before.split(oldString).join(newString);
  else {
    const at = before.indexOf(oldString);
    after = before.slice(0, at) + newString + before.slice(at + oldString.length);
  }
  return { after, count, inserted: newString };
}

/**
 * The change of a write_file or edit_file call. With `expected`, the file's current text must
 * still be that text: a file changed since the card was shown is not written over.
 */
export async function planFileChange(
  fs: Pick<Platform['fs'], 'readFile' | 'exists'>,
  folders: FolderSource,
  root: string | null,
  tool: 'write_file' | 'edit_file',
  args: Record<string, unknown>,
  expected?: string,
): Promise<FileChange> {
  const target = await resolveToolPath(folders, root, args.path, false);
  let before = '';
  let existed: boolean;
  if (tool === 'edit_file') {
    before = await fs.readFile(target.root, target.path);
    existed = true;
  } else {
    existed = await fs.exists(target.root, target.path).catch(() => false);
    if (existed) before = await fs.readFile(target.root, target.path).catch(() => '');
  }
  if (expected !== undefined && before !== expected) throw new Error(changedOnDisk(target.shown));
  // The host reads bytes that are not UTF-8 as U+FFFD: writing the text back would lose them.
  if (tool === 'edit_file' && before.includes('\uFFFD')) throw new Error(notUtf8(target.shown));
  const { after, count, inserted } = tool === 'edit_file' ? replaceInText(before, args) : { after: str(args.content), count: 0, inserted: '' };
  return { target, before, after, existed, count, inserted, ...lineDiffCounts(before, after) };
}
