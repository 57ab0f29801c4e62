import { describe, expect, it } from 'vitest';
import { createChatStore } from '../../agent/chatStore';
import { exportFileName, exportMarkdown } from './exportMarkdown';

describe('Markdown export', () => {
  it('writes the active branch with headings, text Parts and tool lines; hidden messages left out', () => {
    const chat = createChatStore({ backend: null });
    const s = chat.getState();
    const id = s.createThread({ projectId: null });
    s.renameThread(id, 'Migration');
    const u = s.appendUser(id, { text: '/review prompt long', display: '/review', command: 'review', attachments: [] });
    const a = s.startAssistant(id, u);
    s.patchAssistant(id, a, { route: { providerId: 'groq', modelId: 'm', providerName: 'Groq', modelLabel: 'Llama' } });
    s.addPart(id, a, { id: 'p1', step: 0, type: 'text', text: 'Je regarde.' });
    s.addPart(id, a, { id: 'p2', step: 0, type: 'tool', callId: 'c', name: 'read_file', argsRaw: '{}', args: {}, status: 'done' });
    s.addPart(id, a, { id: 'p3', step: 0, type: 'thinking', text: 'secret', startedAt: 0 });
    const hidden = s.appendUser(id, { text: 'Continue where you left off.', hidden: true, attachments: [] }, a);
    const b = s.startAssistant(id, hidden);
    s.addPart(id, b, { id: 'p4', step: 0, type: 'text', text: 'Fini.' });
    expect(exportMarkdown(chat.getState().threads[id]!)).toBe(
      [
        '# Migration',
        '',
        '## Vous',
        '',
        '/review',
        '',
        '## Skerrow (Groq · Llama)',
        '',
        'Je regarde.',
        '',
        '> Outil `read_file` — done',
        '',
        '## Skerrow',
        '',
        'Fini.',
        '',
      ].join('\n'),
    );
  });

  it.each([
    ['Plan : front / back', 'Plan  front  back.md'],
    ['  Été_2026-v2 !  ', 'Été_2026-v2.md'],
    ['???', 'conversation.md'],
    ['', 'conversation.md'],
  ])('names the file of %j %j', (title, name) => {
    expect(exportFileName(title)).toBe(name);
  });
});
