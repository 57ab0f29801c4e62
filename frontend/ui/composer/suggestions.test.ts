import { describe, expect, it } from 'vitest';
import { applyMention, captureName, commandQuery, isRefusal, keyIntent, mentionPattern, mentionQuery, pasteAttaches } from './suggestions';

describe('composer suggestions', () => {
  it.each([
    ['/', ''],
    ['/re', 're'],
    ['/web-search', 'web-search'],
    ['/fix bug', null],
    ['x /re', null],
  ])('command prefix of %j is %j', (text, expected) => expect(commandQuery(text)).toBe(expected));

  it.each([
    ['voir @src/a', 11, { start: 5, query: 'src/a' }],
    ['@', 1, { start: 0, query: '' }],
    ['mail a@b', 8, null],
    ['@x puis', 7, null],
  ])('mention before the caret in %j', (text, caret, expected) => expect(mentionQuery(text, caret)).toEqual(expected));

  it('asks every path containing the typed part, or the top entries for a bare "@"', () => {
    expect(mentionPattern('ut')).toBe('**/*ut*');
    expect(mentionPattern('')).toBe('*');
  });

  it('replaces the typed mention by the chosen path and a blank, the caret after it', () => {
    expect(applyMention('voir @sr et', 8, 5, 'src/a.ts')).toEqual({ text: 'voir @src/a.ts  et', caret: 15 });
  });

  it.each([
    [{ key: 'Enter', shiftKey: false, ctrlKey: false, metaKey: false, isComposing: false }, true, 'send'],
    [{ key: 'Enter', shiftKey: true, ctrlKey: false, metaKey: false, isComposing: false }, true, null],
    [{ key: 'Enter', shiftKey: false, ctrlKey: false, metaKey: false, isComposing: true }, true, null],
    [{ key: 'Enter', shiftKey: false, ctrlKey: false, metaKey: false, isComposing: false }, false, null],
    [{ key: 'Enter', shiftKey: false, ctrlKey: true, metaKey: false, isComposing: false }, false, 'send'],
    [{ key: 'Tab', shiftKey: true, ctrlKey: false, metaKey: false, isComposing: false }, true, 'cycleMode'],
  ] as const)('key %j with send on Enter %s does %s', (e, sendOnEnter, expected) => expect(keyIntent(e, sendOnEnter)).toBe(expected));

  it('keeps pasted text over a picture of it, and attaches pasted files otherwise', () => {
    expect(pasteAttaches([{ type: 'image/png' }], 'Tableau copié')).toBe(false);
    expect(pasteAttaches([{ type: 'image/png' }], '')).toBe(true);
    expect(pasteAttaches([{ type: 'application/pdf' }], 'a.pdf')).toBe(true);
    expect(pasteAttaches([], 'texte')).toBe(false);
  });

  it('names a capture after the French local time and stays quiet on refusals', () => {
    expect(captureName(new Date(2024, 0, 1, 9, 5, 7))).toBe('capture-ecran-09-05-07.jpg');
    expect(isRefusal('Permission denied')).toBe(true);
    expect(isRefusal('NotAllowedError: The request was aborted')).toBe(true);
    expect(isRefusal('Capture impossible : écran introuvable')).toBe(false);
  });
});
