import { describe, expect, it } from 'vitest';
import { translate } from '../../i18n/translate';
import { parseArgs, type McpServerConfig } from '../../stores/mcpConfig';
import { appendTarget, moveTarget, removeTarget } from './chains';
import { KEPT_VALUE, formOf, formatArgs, mergeForm, parseHeaders } from './mcpForm';
import { keyCountText, newLocalModels, statusDot } from './providerCard';

const t = (text: string, values?: Record<string, string | number>) => translate(text, values, 'fr');

describe('MCP server form', () => {
  it.each([
    [['-y', '@scope/server', 'C:\\Mes Documents'], '-y @scope/server "C:\\Mes Documents"'],
    [['--title', 'deux mots', ''], '--title "deux mots" ""'],
    [['simple'], 'simple'],
    [[], ''],
  ])('quotes arguments with blanks when pre-filled, and reads them back the same: %j', (args, line) => {
    expect(formatArgs(args)).toBe(line);
    expect(parseArgs(formatArgs(args))).toEqual(args);
  });

  const stored: McpServerConfig = {
    id: 'mcp_1',
    name: 'gh',
    transport: 'stdio',
    command: 'npx',
    args: ['-y', 'server', 'a b'],
    env: { GITHUB_TOKEN: 'ghp_secret_value', DEBUG: '1' },
    headers: { Authorization: 'Bearer hdr_secret' },
    enabled: false,
  };

  it('shows env and header names with hidden values only', () => {
    const form = formOf(stored);
    expect(form.env).toBe(`GITHUB_TOKEN=${KEPT_VALUE}\nDEBUG=${KEPT_VALUE}`);
    expect(form.headers).toBe(`Authorization: ${KEPT_VALUE}`);
    expect(JSON.stringify(form)).not.toContain('secret');
    expect(form.args).toBe('-y server "a b"');
  });

  it('merges into the stored record: untouched values and the other transport stay, changes and removals apply', () => {
    const form = { ...formOf(stored), name: ' gh2 ', env: `GITHUB_TOKEN=${KEPT_VALUE}\nNEW=x` };
    expect(mergeForm(stored, form)).toEqual({
      ...stored,
      name: 'gh2',
      args: ['-y', 'server', 'a b'],
      env: { GITHUB_TOKEN: 'ghp_secret_value', NEW: 'x' },
    });
    const http = mergeForm(stored, { ...formOf(stored), transport: 'http', url: ' https://h/mcp ', headers: `Authorization: ${KEPT_VALUE}\nX-Team: core` });
    expect(http.headers).toEqual({ Authorization: 'Bearer hdr_secret', 'X-Team': 'core' });
    expect(http.env).toEqual(stored.env);
    expect(http.url).toBe('https://h/mcp');
    expect(mergeForm(stored, { ...formOf(stored), env: 'GITHUB_TOKEN=ghp_new' }).env).toEqual({ GITHUB_TOKEN: 'ghp_new' });
  });

  it('reads header lines at the first colon', () => {
    expect(parseHeaders('Authorization: Bearer a:b\nbroken\n : x')).toEqual({ Authorization: 'Bearer a:b' });
  });
});

describe('fallback chain edits', () => {
  const a = { providerId: 'p', modelId: 'a' };
  const b = { providerId: 'p', modelId: 'b' };
  const c = { providerId: 'q', modelId: 'c' };
  it.each([
    ['move down', moveTarget([a, b, c], 0, 1), [b, a, c]],
    ['move up past the top stays first', moveTarget([a, b, c], 1, -5), [b, a, c]],
    ['remove the second', removeTarget([a, b, c], 1), [a, c]],
    ['append a new model', appendTarget([a], c), [a, c]],
    ['append a model already there', appendTarget([a, b], { ...b }), [a, b]],
  ])('%s', (_, got, want) => expect(got).toEqual(want));
});

describe('provider card', () => {
  it.each([
    [{ noAuth: true }, 0, 'sans clé', 'off'],
    [{}, 0, 'non configuré', null],
    [{}, 1, '1 clé', 'on'],
    [{}, 3, '3 clés', 'on'],
  ] as const)('quirks %j with %i keys reads %s', (quirks, n, text, dot) => {
    expect(keyCountText({ quirks }, n, t)).toBe(text);
    expect(statusDot({ quirks }, n, dot !== 'off')).toBe(dot);
  });

  it('offers the local models it does not list yet, comparing ids also without ":latest"', () => {
    const listed = [{ id: 'llama3.2', label: '', context: 1, caps: { tools: true, vision: false, reasoning: false } }];
    expect(newLocalModels([{ id: 'llama3.2:latest' }, { id: 'qwen3:8b', context: 40960 }], listed)).toEqual([{ id: 'qwen3:8b', context: 40960 }]);
  });
});
