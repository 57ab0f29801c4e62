import { describe, expect, it } from 'vitest';
import { isSafeExternal, safeOpen } from './safeOpen';

describe('safeOpen', () => {
  it.each([
    ['https://aistudio.google.com/apikey', true],
    ['http://example.org/a?b', true],
    ['mailto:ana@example.org', true],
    ['  HTTPS://console.groq.com/keys ', true],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    ['C:\\Windows\\system32\\calc.exe', false],
    ['ms-settings:privacy', false],
    ['data:text/html,<b>x</b>', false],
    ['console.groq.com/keys', false],
    ['', false],
  ])('%s → %s', (target, ok) => {
    expect(isSafeExternal(target)).toBe(ok);
    const opened: string[] = [];
    expect(safeOpen(async (u) => void opened.push(u), target)).toBe(ok);
    expect(opened.length).toBe(ok ? 1 : 0);
  });
});
