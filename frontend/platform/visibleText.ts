// Text from outside (a command a model wrote, tool arguments, file names, MCP tool names) shown
// to a person who decides on it. Control characters, bidirectional overrides and invisible
// characters could hide or reorder what it says, so each is shown as a visible mark: control
// pictures for C0 controls, «⟦U+XXXX⟧» for the others. Line feeds and tabs stay as they are.

// C0 controls but tab and line feed; DEL and C1 controls; soft hyphen; Arabic letter mark;
// Mongolian vowel separator; zero-width and directional marks; line and paragraph separators;
// bidirectional embeddings, overrides and isolates; word joiner and invisible operators;
// Hangul fillers; byte order mark; interlinear annotations; tag characters.
// A zero-width joiner between two pictographs joins an emoji and is left alone. Control
// characters are what this pattern is for.
/* eslint-disable no-control-regex */
const HIDDEN =
  /(?<!\p{Extended_Pictographic}\uFE0F?)\u200D|\u200D(?!\p{Extended_Pictographic})|[\u0000-\u0008\u000B-\u001F\u007F-\u009F\u00AD\u061C\u115F\u1160\u180E\u200B\u200C\u200E\u200F\u2028-\u202E\u2060-\u206F\u3164\uFEFF\uFFA0\uFFF9-\uFFFB\u{E0000}-\u{E007F}]/gu;
/* eslint-enable no-control-regex */

function mark(ch: string): string {
  const code = ch.codePointAt(0)!;
  if (code < 0x20) return String.fromCodePoint(0x2400 + code);
  if (code === 0x7f) return '\u2421';
  return `⟦U+${code.toString(16).toUpperCase().padStart(4, '0')}⟧`;
}

/** The text with every hidden or reordering character shown as a visible mark. */
export function visibleText(text: string): string {
  return text.replace(HIDDEN, mark);
}

/** True when the text holds a character that `visibleText` marks. */
export function hasHiddenCharacters(text: string): boolean {
  HIDDEN.lastIndex = 0;
  const found = HIDDEN.test(text);
  HIDDEN.lastIndex = 0;
  return found;
}
