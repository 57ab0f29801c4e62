import { describe, expect, it } from 'vitest';
import { fuzzyScore, rankPalette } from './rank';

describe('palette ranking', () => {
  it.each([
    ['nouv', 'nouvelle conversation', 'abc nouvelle', 'prefix before a later word start'],
    ['conv', 'nouvelle conversation', 'reconvertir', 'word start before the middle of a word'],
    ['rout', 'routeur api quotas', 'r o u t e', 'contiguous before scattered letters'],
    ['nc', 'nouvelle conversation', 'annonce', 'word starts before letters inside words'],
    ['parametres', 'paramètres', 'para metres x', 'accents ignored'],
  ])('%s ranks %s above %s (%s)', (query, better, worse) => {
    expect(fuzzyScore(query, better)).toBeGreaterThan(fuzzyScore(query, worse));
  });

  it('drops what does not match, keeps table order for an empty query', () => {
    const entries = [
      { id: 'a', group: 'Actions', match: 'nouvelle conversation' },
      { id: 'b', group: 'Actions', match: 'paramètres' },
      { id: 'c', group: 'Conversations', match: 'plan de vacances' },
    ];
    expect(fuzzyScore('xyz', 'paramètres')).toBe(0);
    expect(rankPalette('', entries).map((g) => [g.group, g.items.map((i) => i.id)])).toEqual([
      ['Actions', ['a', 'b']],
      ['Conversations', ['c']],
    ]);
    expect(rankPalette('plan', entries).map((g) => [g.group, g.items.map((i) => i.id)])).toEqual([['Conversations', ['c']]]);
  });

  it.each([
    ['trier', '/fix Trouver et corriger un bug, puis vérifier'],
    ['trier', '/test Écrire et lancer des tests'],
    ['trier', '/compact Résumer la conversation pour libérer du contexte'],
    ['trier', '/review Revue des modifications non commitées'],
  ])('%s does not match letters scattered through %s', (query, text) => {
    expect(fuzzyScore(query, text)).toBe(0);
  });

  it.each([
    ['nouv conv', 'nouvelle conversation'],
    ['noucon', 'nouvelle conversation'],
    ['modgem', 'modèle Gemini 2.5 Flash gemini'],
    ['trier', 'Trier les photos'],
  ])('%s still finds %s', (query, text) => {
    expect(fuzzyScore(query, text)).toBeGreaterThan(0);
  });

  it('matches keywords below the same match in the label', () => {
    const entries = [
      { id: 'k', group: 'Conversations', match: 'Sans titre', keywords: 'budget 2026' },
      { id: 'm', group: 'Conversations', match: 'budget 2026' },
    ];
    expect(rankPalette('budget', entries)[0]!.items.map((i) => i.id)).toEqual(['m', 'k']);
  });
});
