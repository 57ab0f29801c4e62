// The document kinds the parse worker reads and why one can be refused, apart from the parsers
// so that the page names them without loading the zip and spreadsheet libraries.
export type DocKind = 'word' | 'powerpoint' | 'excel' | 'opendoc' | 'epub' | 'zip' | 'rtf' | 'text';

export const BOMB = '{name} : archive refusée (taille décompressée excessive).';

export const UNREADABLE: Record<Exclude<DocKind, 'rtf' | 'text'>, string> = {
  word: '{name} : document Word illisible.',
  powerpoint: '{name} : présentation illisible.',
  excel: '{name} : classeur Excel illisible.',
  opendoc: '{name} : document OpenDocument illisible.',
  epub: '{name} : livre numérique illisible.',
  zip: '{name} : archive ZIP illisible.',
};
