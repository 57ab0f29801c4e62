import { describe, expect, it } from 'vitest';
import { TextToolCallParser, type FoundCall } from './toolCallParser';

const NAMES = ['read_file', 'run_command'];

function parse(chunks: string[]): { shown: string; text: string; calls: FoundCall[] } {
  const p = new TextToolCallParser(NAMES);
  let shown = '';
  for (const c of chunks) shown += p.push(c);
  const end = p.finish();
  return { shown, text: end.text, calls: end.calls };
}

describe('TextToolCallParser', () => {
  it('releases text with a lag of 24 characters and completes it at the end', () => {
    const p = new TextToolCallParser(NAMES);
    const text = 'This answer has no call at all, only words.';
    expect(p.push(text)).toBe(text.slice(0, text.length - 24));
    expect(p.push('')).toBe('');
    expect(p.finish()).toEqual({ text: text.slice(-24), calls: [] });
  });

  it.each<[string, string, string, FoundCall[]]>([
    [
      'fenced json block naming an offered tool',
      'Je lis le fichier.\n```json\n{"name": "read_file", "arguments": {"path": "a.ts"}}\n```\n',
      'Je lis le fichier.\n',
      [{ name: 'read_file', args: '{"path":"a.ts"}' }],
    ],
    [
      'tool_call tags with string arguments',
      'Ok <tool_call>{"name":"run_command","arguments":"{\\"command\\":\\"ls\\"}"}</tool_call>',
      'Ok ',
      [{ name: 'run_command', args: '{"command":"ls"}' }],
    ],
    [
      'two objects on separate lines',
      '{"name":"read_file","parameters":{"path":"x"}}\n{"name":"run_command","arguments":{"command":"pwd"}}',
      '',
      [
        { name: 'read_file', args: '{"path":"x"}' },
        { name: 'run_command', args: '{"command":"pwd"}' },
      ],
    ],
    [
      'tool_calls list in the OpenAI form',
      '{"tool_calls":[{"id":"1","type":"function","function":{"name":"read_file","arguments":"{\\"path\\":\\"a\\"}"}},' +
        '{"function":{"name":"run_command","arguments":"{}"}}]}',
      '',
      [
        { name: 'read_file', args: '{"path":"a"}' },
        { name: 'run_command', args: '{}' },
      ],
    ],
    ['a list of calls without arguments', '[{"name":"read_file"}]', '', [{ name: 'read_file', args: '{}' }]],
  ])('%s', (_name, input, shownAndText, calls) => {
    const r = parse([input]);
    expect(r.shown + r.text).toBe(shownAndText);
    expect(r.calls).toEqual(calls);
  });

  it('shows a block naming a tool that was not offered as text at the end', () => {
    const input = 'Voici:\n```json\n{"name":"delete_all","arguments":{}}\n```';
    const r = parse([input]);
    expect(r.shown).toBe('Voici:\n');
    expect(r.calls).toEqual([]);
    expect(r.shown + r.text).toBe(input);
  });

  it('refuses the whole body when one item is not an offered call', () => {
    const r = parse(['[{"name":"read_file"},{"name":"nope"}]']);
    expect(r.calls).toEqual([]);
    expect(r.text).toBe('[{"name":"read_file"},{"name":"nope"}]');
  });

  it('does not take an object in the middle of a line for a call start', () => {
    const input = 'Le format est {"name": "read_file"} comme ça, rien de plus à ajouter ici.';
    const r = parse([input]);
    expect(r.calls).toEqual([]);
    expect(r.shown + r.text).toBe(input);
  });

  const samples = [
    'Je vais lire 📄 le fichier.\n```json\n{"name": "read_file", "arguments": {"path": "é.ts"}}\n```\nPuis la suite.',
    'Réponse normale sans appel, mais assez longue pour dépasser la marge de retenue.\n\n' +
      '                                   {"name":"run_command","arguments":{"command":"ls"}}',
    'x <tool_call>{"name":"read_file","arguments":{}}</tool_call> y',
    'Texte ``inline`` et `code` sans bloc, puis\n  [ {"function": {"name":"read_file","arguments":"{}"}} ]',
  ];

  it.each(samples)('gives the same text and calls for every split of %j', (sample) => {
    const whole = parse([sample]);
    const chars = [...sample];
    for (let i = 0; i <= chars.length; i++) {
      const r = parse([chars.slice(0, i).join(''), chars.slice(i).join('')]);
      expect(r.shown + r.text, `split at ${i}`).toBe(whole.shown + whole.text);
      expect(r.calls, `split at ${i}`).toEqual(whole.calls);
    }
    const one = parse(chars);
    expect(one.shown + one.text).toBe(whole.shown + whole.text);
    expect(one.calls).toEqual(whole.calls);
  });
});

describe('TextToolCallParser on generated answers', () => {
  function random(seed: number) {
    let s = seed >>> 0;
    return () => {
      s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
      return s / 2 ** 32;
    };
  }
  const TOKENS = ['```', 'json', '\n', '  ', '{', '[', '"name"', ':', '"read_file"', '}', ']', '<tool_call>', '</tool_call>', 'texte ', 'é', '🙂', '`', '<', '"function"',
    '{"name":"read_file","arguments":{"path":"a"}}', '\n{"function":{"name":"read_file","arguments":"{}"}}', '```json\n[{"name":"read_file"}]\n```'];

  it('gives the same text and calls for every split of 200 generated answers', () => {
    const rnd = random(11);
    let withCalls = 0;
    for (let n = 0; n < 200; n++) {
      const length = 3 + Math.floor(rnd() * 16);
      const sample = Array.from({ length }, () => TOKENS[Math.floor(rnd() * TOKENS.length)]!).join('');
      const whole = parse([sample]);
      if (whole.calls.length > 0) withCalls++;
      const chars = [...sample];
      for (let i = 0; i <= chars.length; i++) {
        const j = i + Math.floor(rnd() * (chars.length - i + 1));
        const r = parse([chars.slice(0, i).join(''), chars.slice(i, j).join(''), chars.slice(j).join('')]);
        const label = `${JSON.stringify(sample)} split at ${i}, ${j}`;
        expect(r.shown + r.text, label).toBe(whole.shown + whole.text);
        expect(r.calls, label).toEqual(whole.calls);
      }
    }
    expect(withCalls).toBeGreaterThan(20);
  }, 30_000);
});
