import { describe, expect, it } from 'vitest';
import { markdownBlocks } from './markdownBlocks';

describe('markdownBlocks', () => {
  it.each<[string, string, string[]]>([
    ['paragraphs', 'Un.\n\nDeux.\n\n\nTrois.', ['Un.', 'Deux.', 'Trois.']],
    ['heading and paragraph', '# Titre\nTexte\n\nSuite', ['# Titre\nTexte', 'Suite']],
    ['a loose list stays whole', '- a\n\n- b\n\n  suite de b\n\nFin', ['- a\n\n- b\n\n  suite de b', 'Fin']],
    ['an ordered list stays whole', '1. a\n\n2. b', ['1. a\n\n2. b']],
    ['a list after a paragraph is cut off', 'Intro\n\n- a\n- b', ['Intro', '- a\n- b']],
    ['blank lines inside a fence', '```py\na = 1\n\n\nb = 2\n```\n\nAprès', ['```py\na = 1\n\n\nb = 2\n```', 'Après']],
    ['an open fence holds the rest', 'Avant\n\n```\nx\n\ny', ['Avant', '```\nx\n\ny']],
    ['a longer closing fence', '````\n```\n\n````\n\nz', ['````\n```\n\n````', 'z']],
    ['a tilde fence with backticks in its tag', '~~~ a`b\n\n~~~\n\nz', ['~~~ a`b\n\n~~~', 'z']],
    ['inline backticks are not a fence', '```a``` b\n\nc', ['```a``` b', 'c']],
    ['an HTML block up to its end', '<pre>\n\nx\n</pre>\n\ny', ['<pre>\n\nx\n</pre>', 'y']],
    ['an HTML comment', '<!--\n\n-->\n\ny', ['<!--\n\n-->', 'y']],
    ['indented lines continue', 'a\n\n    code\n\nb', ['a\n\n    code', 'b']],
    ['reference definitions keep it whole', '[x][r]\n\n[r]: https://example.org', ['[x][r]\n\n[r]: https://example.org']],
    ['footnotes keep it whole', 'a[^1]\n\n[^1]: note', ['a[^1]\n\n[^1]: note']],
    ['only blanks', '\n\n  \n', []],
    ['a table then text', '| a | b |\n|---|---|\n| 1 | 2 |\n\nFin', ['| a | b |\n|---|---|\n| 1 | 2 |', 'Fin']],
  ])('%s', (_name, text, blocks) => {
    expect(markdownBlocks(text)).toEqual(blocks);
  });
});
