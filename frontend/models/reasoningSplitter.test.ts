import { describe, expect, it } from 'vitest';
import { ReasoningSplitter, type SplitPiece } from './reasoningSplitter';

/** Runs chunks through a splitter and joins consecutive pieces of the same kind. */
function split(chunks: string[]): SplitPiece[] {
  const s = new ReasoningSplitter();
  const pieces: SplitPiece[] = [];
  for (const c of chunks) pieces.push(...s.push(c));
  pieces.push(...s.flush());
  return merge(pieces);
}

function merge(pieces: SplitPiece[]): SplitPiece[] {
  const out: SplitPiece[] = [];
  for (const p of pieces) {
    expect(p.text).not.toBe('');
    const last = out[out.length - 1];
    if (last && last.kind === p.kind) last.text += p.text;
    else out.push({ ...p });
  }
  return out;
}

const T = (text: string): SplitPiece => ({ kind: 'text', text });
const R = (text: string): SplitPiece => ({ kind: 'reasoning', text });

describe('ReasoningSplitter', () => {
  it.each<[string, string[], SplitPiece[]]>([
    ['plain text', ['Bonjour ', 'le monde'], [T('Bonjour le monde')]],
    ['think block then answer', ['<think>plan</think>\nAnswer'], [R('plan'), T('Answer')]],
    ['thinking tag', ['<thinking>a\nb</thinking>  \nAnswer'], [R('a\nb'), T('Answer')]],
    ['tag after text on the same line stays text', ['Voici <think>x</think> fin'], [T('Voici <think>x</think> fin')]],
    ['tag after white space at a line start', ['Intro\n   <think>r</think>\nFin'], [T('Intro\n'), R('r'), T('Fin')]],
    ['tag in a fence stays text', ['```\n<think>x</think>\n```\nok'], [T('```\n<think>x</think>\n```\nok')]],
    [
      'tag on the line after the closing fence starts reasoning',
      ['```\n<think>x\n```\n<think>r</think>\nok'],
      [T('```\n<think>x\n```\n'), R('r'), T('ok')],
    ],
    ['stray closing tag at the start is removed', ['</think>\nAnswer'], [T('Answer')]],
    ['stray closing tag with blanks', ['  </thinking>  Answer'], [T('Answer')]],
    ['unclosed block is reasoning to the end', ['<thinking>never closed\nstill'], [R('never closed\nstill')]],
    ['blanks after a closing tag without line feed are kept', ['<think>r</think>  x'], [R('r'), T('  x')]],
    ['partial tag at the end is text', ['abc\n<thi'], [T('abc\n<thi')]],
  ])('%s', (_name, chunks, expected) => {
    expect(split(chunks)).toEqual(expected);
  });

  it('holds an opening tag split over chunks, then emits reasoning and the answer without the line feed', () => {
    const s = new ReasoningSplitter();
    expect(s.push('<thi')).toEqual([]);
    expect(s.push('nk>I reason')).toEqual([R('I reason')]);
    expect(s.push(' more</th')).toEqual([R(' more')]);
    expect(s.push('ink>')).toEqual([]);
    expect(s.push('\nThe answer')).toEqual([T('The answer')]);
    expect(s.flush()).toEqual([]);
  });

  it('releases plain text at once and holds only what may become a tag', () => {
    const s = new ReasoningSplitter();
    expect(s.push('Hello wor')).toEqual([T('Hello wor')]);
    expect(s.push('ld\n  <')).toEqual([T('ld\n')]);
    expect(s.push('b>bold')).toEqual([T('  <b>bold')]);
  });

  // Inputs that exercise tags, fences, stray tags and multi-byte characters; every split into
  // two and three pieces must give the same text and reasoning.
  const samples = [
    '<think>I should 🤔 look\nat this</think>\nVoilà la réponse.\n',
    'Intro line\n  <thinking>deep</thinking>  \n```js\n<think>code</think>\n```\n<think>after fence</think>\nEnd',
    '</think>\nStray close then text\n</thinking>\nagain',
    'a``\n`b\n```\n<think>x\n```\n<think>y</think>z',
    'text <think> inline\n\n\n   <think>r1</think>\n\t<thinking>r2',
    '``\n`\n<think>after a fence split by a line feed</think>\nok',
  ];

  it.each(samples)('gives the same result for every split of %j', (sample) => {
    const whole = split([sample]);
    const chars = [...sample];
    for (let i = 0; i <= chars.length; i++) {
      const a = chars.slice(0, i).join('');
      const b = chars.slice(i).join('');
      expect(split([a, b]), `split at ${i}`).toEqual(whole);
      for (let j = i; j <= chars.length; j += 3) {
        const c = [a, chars.slice(i, j).join(''), chars.slice(j).join('')];
        expect(split(c), `split at ${i}, ${j}`).toEqual(whole);
      }
    }
    // one character at a time
    expect(split(chars)).toEqual(whole);
  });
});

describe('ReasoningSplitter on generated answers', () => {
  // Small seeded generator so a failure can be replayed.
  function random(seed: number) {
    let s = seed >>> 0;
    return () => {
      s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
      return s / 2 ** 32;
    };
  }
  const TOKENS = ['<think>', '</think>', '<thinking>', '</thinking>', '```', '\n', '\n', ' ', '\t', 'a', 'é', '🙂', '<', '`', '<thi', '</', 'mot '];

  it('gives the same pieces for every split of 300 generated answers', () => {
    const rnd = random(7);
    for (let n = 0; n < 300; n++) {
      const length = 5 + Math.floor(rnd() * 30);
      const sample = Array.from({ length }, () => TOKENS[Math.floor(rnd() * TOKENS.length)]!).join('');
      const whole = split([sample]);
      const chars = [...sample];
      for (let i = 0; i <= chars.length; i++) {
        const j = i + Math.floor(rnd() * (chars.length - i + 1));
        const pieces = [chars.slice(0, i).join(''), chars.slice(i, j).join(''), chars.slice(j).join('')];
        expect(split(pieces), `${JSON.stringify(sample)} split at ${i}, ${j}`).toEqual(whole);
      }
    }
  });
});
