import { describe, expect, it } from 'vitest';
import { MAX_BLOCK_CHARS, nestingDepth, parseable } from './markdownLimits';

describe('which Markdown blocks are parsed', () => {
  it.each([
    ['a paragraph', 'Un **gras** et `du code`.', true],
    ['a list three levels deep', '- a\n  - b\n    - c', true],
    ['a quote in a list', '- a\n  > cité', true],
    ['a table', '| a | b |\n|---|---|\n| 1 | 2 |', true],
    ['a thematic break', '* * *', true],
    ['code indented deeply in a fence', '```yaml\n' + '  '.repeat(20) + 'key: value\n```', true],
    ['6,000 nested bullets on one line', '- '.repeat(6000) + 'fin', false],
    ['1,000 nested bullets on one line', '- '.repeat(1000), false],
    ['5,000 nested quotes', '>'.repeat(5000), false],
    ['3,000 nested numbered items', '1. '.repeat(3000) + 'x', false],
    ['a staircase of 100 indented bullets', Array.from({ length: 100 }, (_, i) => `${'  '.repeat(i)}- x`).join('\n'), false],
    ['a block over the size limit', 'a'.repeat(MAX_BLOCK_CHARS + 1), false],
  ])('%s', (_name, source, expected) => {
    expect(parseable(source)).toBe(expected);
  });

  it('stops counting past the limit, whatever the length of the line', () => {
    expect(nestingDepth('- '.repeat(100_000), 32)).toBe(33);
    expect(nestingDepth('- a\n  - b', 32)).toBe(2);
  });
});
