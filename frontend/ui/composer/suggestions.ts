// What the text box offers while the user types: commands after a lone "/", files after "@".
import type { PermissionMode } from '../../agent/types';
import { PERMISSION_MODES } from '../sidebar/palette/entries';

/** The typed command prefix while the whole text is "/" and letters, digits, "_" or "-"; else null. */
export function commandQuery(text: string): string | null {
  const m = /^\/([\p{L}\p{N}_-]*)$/u.exec(text);
  return m ? m[1]! : null;
}

/** The mention being typed just before the caret: where its "@" is and what follows it. */
export function mentionQuery(text: string, caret: number): { start: number; query: string } | null {
  const m = /(^|\s)@([\p{L}\p{N}_./\\-]*)$/u.exec(text.slice(0, caret));
  if (!m) return null;
  return { start: m.index + m[1]!.length, query: m[2]! };
}

/** The glob for a mention: every path containing the typed part, or every top entry when nothing is typed. */
export function mentionPattern(query: string): string {
  return query ? `**/*${query}*` : '*';
}

/** Replaces "@" and the typed part before the caret by "@path ", the caret after it. */
export function applyMention(text: string, caret: number, start: number, path: string): { text: string; caret: number } {
  const inserted = `@${path} `;
  return { text: text.slice(0, start) + inserted + text.slice(caret), caret: start + inserted.length };
}

const MODES: readonly PermissionMode[] = PERMISSION_MODES.map((m) => m.mode);

export function nextMode(mode: PermissionMode): PermissionMode {
  return MODES[(MODES.indexOf(mode) + 1) % MODES.length]!;
}

export const STYLES = [
  ['normal', 'Normal'],
  ['concise', 'Concis'],
  ['explanatory', 'Explicatif'],
  ['formal', 'Formel'],
] as const;

/** Which key press does what in the text box (suggestion lists are handled before this). */
export function keyIntent(
  e: { key: string; shiftKey: boolean; ctrlKey: boolean; metaKey: boolean; isComposing: boolean },
  sendOnEnter: boolean,
): 'send' | 'cycleMode' | null {
  if (e.key === 'Tab' && e.shiftKey) return 'cycleMode';
  if (e.key !== 'Enter' || e.isComposing) return null;
  if (sendOnEnter) return e.shiftKey ? null : 'send';
  return e.ctrlKey || e.metaKey ? 'send' : null;
}

/** The capture's file name: "capture-ecran-" and the French local time with "-" for ":". */
export function captureName(date: Date): string {
  return `capture-ecran-${date.toLocaleTimeString('fr-FR').replace(/:/g, '-')}.jpg`;
}

/** Capture failures the user caused by refusing say nothing. */
export function isRefusal(message: string): boolean {
  return /deni|denied|abort|cancel|permission/i.test(message);
}

/** A paste of files attaches them, except text that comes with pictures of itself (as office programs do). */
export function pasteAttaches(files: { type: string }[], text: string): boolean {
  if (files.length === 0) return false;
  return !(text.trim() !== '' && files.every((f) => f.type.startsWith('image/')));
}
