import { describe, expect, it } from 'vitest';
import type { ThreadSummary } from '../../../agent/chatStore';
import { translate } from '../../../i18n/translate';
import { paletteItems, type PaletteActions } from './entries';
import { rankPalette } from './rank';

const noop = () => undefined;
const actions: PaletteActions = {
  newThread: noop, openFolder: noop, routerView: noop, settings: noop, toggleSidebar: noop, command: noop,
  setMode: noop, setModel: noop, switchWorkspace: noop, openThread: noop, openDemo: noop,
};

function ctx(query: string, threads = 300, active: string | null = null, demo = false) {
  const summaries: Record<string, ThreadSummary> = {};
  for (let i = 0; i < threads; i++) {
    summaries[`t_${i}`] = { id: `t_${i}`, title: `Sujet ${i}`, projectId: null, createdAt: 0, updatedAt: i, starred: false, messages: 1, preview: '' };
  }
  return { query, chat: { summaries, projects: {}, activeThreadId: active }, models: [], modifier: 'Ctrl', demo, now: 1000, t: (s: string, v?: Record<string, string | number>) => translate(s, v, 'fr'), actions };
}

const groups = (query: string, c = ctx(query)) => Object.fromEntries(rankPalette(query, paletteItems(c)).map((g) => [g.group, g.items.length]));

describe('palette items', () => {
  it('shows 8 conversations and no commands for an empty search', () => {
    expect(groups('')).toEqual({ Actions: 6, Conversations: 8 });
  });

  it('one letter brings the commands and up to 200 conversations', () => {
    const g = groups('s');
    expect(g.Commandes).toBeGreaterThan(0);
    expect(g.Conversations).toBe(200);
  });

  it('offers the modes and the automatic model only with an active Thread, the demo only when offered', () => {
    const g = groups('', ctx('', 3, 't_1', true));
    expect(g).toEqual({ Actions: 7, 'Mode de permission': 4, 'Modèle de la conversation': 1, Conversations: 3 });
  });

  it('lists the most recent conversations first', () => {
    const items = rankPalette('', paletteItems(ctx('', 20)));
    expect(items.find((g) => g.group === 'Conversations')!.items[0]!.label).toBe('Sujet 19');
  });
});
