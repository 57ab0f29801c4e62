import { describe, expect, it } from 'vitest';
import { REDACTED, redactSecrets } from './redact';

describe('redactSecrets', () => {
  it.each<[string, string]>([
    ['Incorrect API key provided: sk-proj-abcdEFGH1234_xyz.', `Incorrect API key provided: ${REDACTED}.`],
    ['{"error":"bad sk-or-v1-0123456789abcdef"}', `{"error":"bad ${REDACTED}"}`],
    ['header was Authorization: Bearer abc.DEF-123_456=', `header was Authorization: Bearer ${REDACTED}`],
    ['bearer gsk_live1234567890', `bearer ${REDACTED}`],
    ['key gsk_AbCdEfGh12345678 refused', `key ${REDACTED} refused`],
    ['API key not valid: AIzaSyA-0123456789abcdefghijklmno', `API key not valid: ${REDACTED}`],
    ['xai-AbCdEf0123456789 csk-12345678abc nvapi-abcdefgh_123 hf_abcdefghijkl', `${REDACTED} ${REDACTED} ${REDACTED} ${REDACTED}`],
    ['ghp_abcdefgh1234 and github_pat_11AAAA_bbbb', `${REDACTED} and ${REDACTED}`],
    // ordinary words and short ids stay
    ['task-based risk: sk-1 Bearer of bad news', 'task-based risk: sk-1 Bearer of bad news'],
    ['', ''],
  ])('%s', (text, expected) => {
    expect(redactSecrets(text)).toBe(expected);
  });

  it("masks the key's own value wherever it appears, whatever its form", () => {
    const key = 'Zq81-plain-looking-value';
    expect(redactSecrets(`key ${key} invalid (${key})`, [key, null, undefined, ''])).toBe(`key ${REDACTED} invalid (${REDACTED})`);
    // a value too short to be a key masks nothing
    expect(redactSecrets('a b c', ['b'])).toBe('a b c');
  });
});
