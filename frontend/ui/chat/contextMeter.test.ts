import { describe, expect, it } from 'vitest';
import { createChatStore } from '../../agent/chatStore';
import { buildModelMessages } from '../../agent/context';
import { estimateMessageTokens } from '../../models/messages';
import { meterFigures } from './contextMeter';

function thread(lastPromptTokens?: number) {
  const chat = createChatStore({ backend: null });
  const s = chat.getState();
  const id = s.createThread({ projectId: null });
  const u = s.appendUser(id, { text: 'Bonjour, explique-moi ce projet en détail.', attachments: [] });
  const a = s.startAssistant(id, u);
  s.addPart(id, a, { id: 'p1', step: 0, type: 'text', text: 'Voici une explication assez longue du projet.' });
  if (lastPromptTokens !== undefined) s.setLastPromptTokens(id, lastPromptTokens);
  const t = chat.getState().threads[id]!;
  return { t, estimate: estimateMessageTokens(buildModelMessages(t, a).messages) };
}

describe('context meter', () => {
  it('counts nothing in a Thread where nothing was sent yet', () => {
    const chat = createChatStore({ backend: null });
    const id = chat.getState().createThread({ projectId: null });
    expect(meterFigures(chat.getState().threads[id], undefined, 10_000)).toMatchObject({ system: 0, tools: 0, conversation: 0, used: 0, free: 10_000, ratio: 0 });
    expect(meterFigures(undefined, undefined, 10_000)).toMatchObject({ used: 0, ratio: 0 });
  });

  it('uses the default figures, or those of the last step, plus the estimate', () => {
    const { t, estimate } = thread();
    expect(estimate).toBeGreaterThan(0);
    expect(meterFigures(t, undefined, 100_000)).toMatchObject({ system: 1800, tools: 2600, conversation: estimate, used: 4400 + estimate });
    expect(meterFigures(t, { system: 500, tools: 700 }, 100_000)).toMatchObject({ system: 500, tools: 700, used: 1200 + estimate });
  });

  it('shows lastPromptTokens as used when it is larger than the estimate', () => {
    const { t } = thread(50_000);
    const f = meterFigures(t, { system: 500, tools: 700 }, 100_000);
    expect(f).toMatchObject({ used: 50_000, conversation: 48_800, free: 50_000, ratio: 0.5 });
  });

  it('caps the ratio at 1 and the free room at 0', () => {
    const { t } = thread(300_000);
    expect(meterFigures(t, undefined, 100_000)).toMatchObject({ ratio: 1, free: 0 });
  });
});
