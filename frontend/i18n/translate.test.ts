import { describe, expect, it } from 'vitest';
import { loadDictionary, plural, translate } from './translate';

describe('translate', () => {
  it.each([
    ['fr', 'Bonjour {name}', { name: 'Ana' }, 'Bonjour Ana'],
    ['en', 'Texte sans entrée {name}', { name: 'Ana' }, 'Texte sans entrée Ana'],
    ['de', 'Texte sans entrée {name}', { name: 'Ana' }, 'Texte sans entrée Ana'],
    ['fr', '{x} et {y}', { x: 1 }, '1 et {y}'],
    ['fr', 'Garde {name}', undefined, 'Garde {name}'],
    ['en', 'Nouvelle conversation', undefined, 'New conversation'],
    ['de', 'Nouvelle conversation', undefined, 'Neue Unterhaltung'],
    ['fr', 'Nouvelle conversation', undefined, 'Nouvelle conversation'],
    ['en', 'Dossier ouvert : {name}', { name: 'app' }, 'Dossier ouvert : app'],
    ['en', '{n} projets', { n: 3 }, '3 projects'],
    ['fr', '{a-b} {a_b}', { 'a-b': 'x', a_b: 'y' }, '{a-b} y'],
  ] as const)('%s: %s', (language, text, values, want) => {
    expect(translate(text, values, language)).toBe(want);
  });
});

describe('plural', () => {
  // French counts 0 and 1 as singular; English and German only 1.
  it.each([
    ['fr', 0, '0 fournisseur actif'],
    ['fr', 1, '1 fournisseur actif'],
    ['fr', 2, '2 fournisseurs actifs'],
    ['en', 0, '0 active providers'],
    ['en', 1, '1 active provider'],
    ['de', 0, '0 aktive Anbieter'],
    ['de', 1, '1 aktiver Anbieter'],
  ] as const)('%s %i', async (language, n, expected) => {
    await loadDictionary(language);
    expect(plural(n, '{n} fournisseur actif', '{n} fournisseurs actifs', language)).toBe(expected);
  });
});
