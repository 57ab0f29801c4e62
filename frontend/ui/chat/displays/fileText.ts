// How much of a file's text a card shows.
export const FILE_LIMIT = 20_000;

/** A file's content as shown: at most 20,000 characters, then a line "…". */
export function shownFile(content: string): string {
  return content.length > FILE_LIMIT ? `${content.slice(0, FILE_LIMIT)}\n…` : content;
}

/** Lines of a text; a final line feed ends the last line. */
export function lineCount(text: string): number {
  return text === '' ? 0 : text.replace(/\r?\n$/, '').split('\n').length;
}
