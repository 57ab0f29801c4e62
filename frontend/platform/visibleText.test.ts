import { describe, expect, it } from 'vitest';
import { hasHiddenCharacters, visibleText } from './visibleText';

describe('visibleText', () => {
  it.each([
    ['a right-to-left override', 'ls \u202Etxt.exe', 'ls ⟦U+202E⟧txt.exe'],
    ['a left-to-right isolate and its end', 'a\u2066b\u2069', 'a⟦U+2066⟧b⟦U+2069⟧'],
    ['a zero-width space', 'rm\u200B -rf', 'rm⟦U+200B⟧ -rf'],
    ['a byte order mark', '\uFEFFnpm', '⟦U+FEFF⟧npm'],
    ['a carriage return', 'npm test\rtouch x', 'npm test␍touch x'],
    ['an escape sequence', '\u001B[2Kok', '␛[2Kok'],
    ['a NUL and DEL', 'a\u0000b\u007F', 'a␀b␡'],
    ['a line separator', 'un\u2028deux', 'un⟦U+2028⟧deux'],
    ['a soft hyphen', 'pass\u00ADwd', 'pass⟦U+00AD⟧wd'],
    ['a tag character', 'x\u{E0041}', 'x⟦U+E0041⟧'],
    ['a Hangul filler', 'a\u3164b', 'a⟦U+3164⟧b'],
    ['a zero-width joiner between letters', 'r\u200Dm', 'r⟦U+200D⟧m'],
  ])('marks %s', (_name, text, shown) => {
    expect(visibleText(text)).toBe(shown);
    expect(hasHiddenCharacters(text)).toBe(true);
  });

  it.each([['npm test\n\tnpm run build'], ['café — naïve ✓ 日本語'], ['👍🏽 family 👨‍👩‍👧']])('leaves %j as it is', (text) => {
    expect(visibleText(text)).toBe(text);
    expect(hasHiddenCharacters(text)).toBe(false);
  });
});
