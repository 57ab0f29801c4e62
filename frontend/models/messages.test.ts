import { describe, expect, it } from 'vitest';
import { buildBody } from './chatClient';
import { IMAGE_PLACEHOLDER, TOOLS_UNAVAILABLE_NOTE, estimateMessageTokens, flattenToolTurns, shortenCallId } from './messages';
import type { ChatMessage, StreamRequest, ToolFunction } from './streamTypes';
import type { ModelSpec } from './types';

const tool: ToolFunction = { type: 'function', function: { name: 'read_file', description: 'Read a file', parameters: { type: 'object' } } };

const conversation: ChatMessage[] = [
  { role: 'system', content: 'You are helpful.' },
  { role: 'user', content: 'Lis a.ts' },
  {
    role: 'assistant',
    content: 'Je regarde.',
    tool_calls: [{ id: 'call_very_long_provider_id_123', type: 'function', function: { name: 'read_file', arguments: '{"path":"a.ts"}' } }],
  },
  { role: 'tool', tool_call_id: 'call_very_long_provider_id_123', content: 'export const a = 1;' },
  { role: 'user', content: 'Et alors ?' },
];

const model = (caps: Partial<ModelSpec['caps']>, extra: Partial<ModelSpec> = {}): ModelSpec => ({
  id: 'm',
  label: 'M',
  context: 32768,
  caps: { tools: false, vision: false, reasoning: false, ...caps },
  ...extra,
});

const request = (over: Partial<StreamRequest> = {}): StreamRequest => ({ task: 'code', messages: conversation, ...over });

describe('shortenCallId', () => {
  it('is a stable 9-character id', () => {
    expect(shortenCallId('abc')).toBe('BphGxd50a');
    expect(shortenCallId('')).toBe('VNM9y2iKb');
    expect(shortenCallId('call_🙂')).toMatch(/^[A-Za-z0-9]{9}$/);
    expect(shortenCallId('x')).toBe(shortenCallId('x'));
  });
});

describe('flattenToolTurns', () => {
  it('turns calls and results into text, merges same-role neighbours and appends the note', () => {
    const flat = flattenToolTurns(conversation, true);
    expect(flat).toEqual([
      { role: 'system', content: `You are helpful.\n\n${TOOLS_UNAVAILABLE_NOTE}` },
      { role: 'user', content: 'Lis a.ts' },
      { role: 'assistant', content: 'Je regarde.\n\n[Appel d’outil] read_file {"path":"a.ts"}' },
      { role: 'user', content: '[Résultat de l’outil read_file]\nexport const a = 1;\n\nEt alors ?' },
    ]);
    // the input is left alone
    expect(conversation[0]).toEqual({ role: 'system', content: 'You are helpful.' });
  });

  it('cuts long arguments, names unknown results empty and leaves tool-free lists alone', () => {
    const long = 'x'.repeat(2500);
    const flat = flattenToolTurns(
      [
        { role: 'assistant', content: null, tool_calls: [{ id: '1', type: 'function', function: { name: 'w', arguments: long } }] },
        { role: 'tool', tool_call_id: 'zz', content: 'r' },
      ],
      false,
    );
    expect(flat[0]).toEqual({ role: 'assistant', content: `[Appel d’outil] w ${'x'.repeat(2000)}` });
    expect(flat[1]).toEqual({ role: 'user', content: '[Résultat de l’outil ]\nr' });
    const plain: ChatMessage[] = [{ role: 'system', content: 's' }, { role: 'user', content: 'a' }, { role: 'user', content: 'b' }];
    expect(flattenToolTurns(plain, false)).toEqual(plain);
    expect(flattenToolTurns(plain, true)[0]).toEqual({ role: 'system', content: `s\n\n${TOOLS_UNAVAILABLE_NOTE}` });
  });
});

describe('buildBody', () => {
  it('downgrades images for a model without vision', () => {
    const messages: ChatMessage[] = [
      {
        role: 'user',
        content: [
          { type: 'text', text: 'Regarde' },
          { type: 'image_url', image_url: { url: 'data:image/png;base64,AAAA' } },
          { type: 'image_url', image_url: { url: 'data:image/png;base64,BBBB' } },
        ],
      },
    ];
    const body = buildBody(request({ messages }), { quirks: {} }, model({}), messages);
    expect(body.messages).toEqual([{ role: 'user', content: `Regarde\n${IMAGE_PLACEHOLDER}\n${IMAGE_PLACEHOLDER}` }]);
    const withVision = buildBody(request({ messages }), { quirks: {} }, model({ vision: true }), messages);
    expect(withVision.messages).toEqual(messages);
  });

  it('sends native tools with shortened ids to a model with tools', () => {
    const body = buildBody(request({ tools: [tool], temperature: 0.4 }), { quirks: { streamUsage: true } }, model({ tools: true }), conversation);
    const sent = body.messages as ChatMessage[];
    const short = shortenCallId('call_very_long_provider_id_123');
    expect(sent[2]).toMatchObject({ role: 'assistant', tool_calls: [{ id: short }] });
    expect(sent[3]).toMatchObject({ role: 'tool', tool_call_id: short });
    expect(body).toMatchObject({ model: 'm', stream: true, temperature: 0.4, tools: [tool], tool_choice: 'auto', stream_options: { include_usage: true } });
    expect(body).not.toHaveProperty('max_tokens');
  });

  it('flattens for a model without tools, with the note only when tools were requested', () => {
    const withTools = buildBody(request({ tools: [tool] }), { quirks: {} }, model({}), conversation);
    expect(withTools).not.toHaveProperty('tools');
    const sent = withTools.messages as ChatMessage[];
    expect(sent.some((m) => m.role === 'tool' || (m.role === 'assistant' && m.tool_calls))).toBe(false);
    expect(sent[0]!.content).toContain('# Tools unavailable');
    const noTools = buildBody(request(), { quirks: {} }, model({ tools: true }), conversation);
    expect((noTools.messages as ChatMessage[])[0]!.content).toBe('You are helpful.');
    expect((noTools.messages as ChatMessage[]).some((m) => m.role === 'tool')).toBe(false);
  });

  it.each<[number, number | undefined, string | undefined, Record<string, number>]>([
    [8192, 8192, undefined, { max_tokens: 8192 }],
    [8192, 4096, undefined, { max_tokens: 4096 }],
    [8192, undefined, 'max_completion_tokens', { max_completion_tokens: 8192 }],
  ])('output limit %i with maxOutput %s and field %s', (maxTokens, maxOutput, field, expected) => {
    const body = buildBody(
      request({ maxTokens }),
      { quirks: field ? { maxTokensField: field } : {} },
      model({}, maxOutput ? { maxOutput } : {}),
      [{ role: 'user', content: 'x' }],
    );
    for (const [k, v] of Object.entries(expected)) expect(body[k]).toBe(v);
    if (field) expect(body).not.toHaveProperty('max_tokens');
  });

  it('asks for reasoning only from reasoning models of providers that take it', () => {
    const msgs: ChatMessage[] = [{ role: 'user', content: 'x' }];
    expect(buildBody(request(), { quirks: { includeReasoning: true } }, model({ reasoning: true }), msgs).include_reasoning).toBe(true);
    expect(buildBody(request(), { quirks: { includeReasoning: true } }, model({}), msgs)).not.toHaveProperty('include_reasoning');
  });
});

describe('estimateMessageTokens', () => {
  it('counts 4 per message, text, 800 per image, call arguments and the tool list', () => {
    const messages: ChatMessage[] = [
      { role: 'user', content: 'x'.repeat(37) },
      { role: 'user', content: [{ type: 'text', text: 'abcd' }, { type: 'image_url', image_url: { url: 'data:' } }] },
      { role: 'assistant', content: null, tool_calls: [{ id: '1', type: 'function', function: { name: 'n', arguments: 'x'.repeat(74) } }] },
    ];
    expect(estimateMessageTokens(messages)).toBe(4 + 10 + 4 + 2 + 800 + 4 + 20 + 8);
    expect(estimateMessageTokens([], [tool])).toBe(Math.ceil(JSON.stringify([tool]).length / 3.7));
    expect(estimateMessageTokens([], [])).toBe(0);
  });
});
