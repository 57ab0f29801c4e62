import { describe, expect, it } from 'vitest';
import { dispatchCommand, matchCommands, parseSlash, type CommandDeps } from './commands';

function deps(root: string | null = '/w', files: Record<string, string> = {}, compacted: boolean | Error = true) {
  const log: string[] = [];
  const d: CommandDeps = {
    runPrompt: async (id, text, atts, command, display) => void log.push(`run ${id} ${JSON.stringify([text, atts.length, command, display])}`),
    setWebSearch: (id) => void log.push(`web ${id}`),
    setPlanMode: (id) => void log.push(`plan ${id}`),
    compact: async () => {
      if (compacted instanceof Error) throw compacted;
      return compacted;
    },
    newThreadLikeCurrent: (id) => void log.push(`new ${id}`),
    rootOf: () => root,
    fs: {
      exists: async (_r, p) => p in files,
      writeFile: async (_r, p, c) => void (files[p] = c),
    },
    openFile: (p) => void log.push(`open ${p}`),
    openGlobalMemory: () => void log.push('global memory'),
    openPalette: () => void log.push('palette'),
    notify: (text, tone) => void log.push(`${tone}: ${text}`),
    translate: (text, values) => text.replace(/\{(\w+)\}/g, (w, n: string) => values?.[n] ?? w),
  };
  return { d, log, files };
}

describe('slash commands', () => {
  it.each([
    ['', true, ['fix', 'refactor', 'explain', 'test', 'web-search', 'review', 'init', 'plan', 'compact', 'clear', 'memory', 'model']],
    ['', false, ['fix', 'refactor', 'explain', 'web-search', 'plan', 'compact', 'clear', 'memory', 'model']],
    ['RE', true, ['refactor', 'review']],
    ['te', false, []],
  ])('matchCommands(%s, workspace %s)', (prefix, ws, names) => {
    expect(matchCommands(prefix, ws).map((c) => c.name)).toEqual(names);
  });

  it.each([
    ['/FIX  a   b\tc ', 'fix', 'a b c'],
    ['/plan', 'plan', ''],
    ['/nope x', null, null],
    ['hello', null, null],
  ])('parses %s', (text, name, arg) => {
    const p = parseSlash(text);
    expect(p ? [p.command.name, p.arg] : [null, null]).toEqual([name, arg]);
  });

  it('sends the built prompt with the typed text as display, and web search turns the search on', async () => {
    const { d, log } = deps();
    expect(await dispatchCommand(d, 't1', '/Fix  the   login ', [{ id: 'att_1' } as never])).toBe(true);
    expect(await dispatchCommand(d, 't1', '/web-search', [])).toBe(true);
    expect(log[0]).toBe(`run t1 ${JSON.stringify(['Find and fix this problem: the login. Locate the root cause first, apply a minimal fix, then run the relevant tests or build to verify. Iterate until it passes.', 1, 'fix', '/Fix  the   login'])}`);
    expect(log[1]).toBe('web t1');
    expect(log[2]).toContain('"Search the web for: \\nRead the most relevant sources');
  });

  it('/test without a workspace still runs its prompt when typed in full; an unknown name is not handled', async () => {
    const { d, log } = deps(null);
    expect(await dispatchCommand(d, 't', '/test', [])).toBe(true);
    expect(log[0]).toContain('Write focused tests for the most critical untested logic');
    expect(await dispatchCommand(d, 't', '/unknown', [])).toBe(false);
  });

  it('/plan alone switches mode and starts nothing; with a task it runs it with the chip', async () => {
    const { d, log } = deps();
    await dispatchCommand(d, 't', '/plan', []);
    expect(log).toEqual(['plan t', 'neutral: Mode plan activé : l’agent explore puis propose un plan.']);
    await dispatchCommand(d, 't', '/plan  ship it', [{ id: 'x' } as never]);
    expect(log.slice(2)).toEqual(['plan t', `run t ${JSON.stringify(['ship it', 0, 'plan', '/plan ship it'])}`]);
  });

  it.each([
    [true, ['neutral: Compaction en cours…', 'ok: Conversation compactée.']],
    [false, ['neutral: Compaction en cours…', 'neutral: Rien à compacter pour le moment.']],
    [new Error('hors ligne'), ['neutral: Compaction en cours…', 'error: Compaction impossible : hors ligne']],
  ])('/compact reports %s', async (result, want) => {
    const { d, log } = deps('/w', {}, result);
    await dispatchCommand(d, 't', '/compact', []);
    expect(log).toEqual(want);
  });

  it('/memory creates the memory file with its heading when missing, then opens it; without a folder opens the global memory', async () => {
    const { d, log, files } = deps('/w');
    await dispatchCommand(d, 't', '/memory', []);
    expect(files['.agentrules']).toBe('# Mémoire du projet\n');
    files['.agentrules'] = 'kept';
    await dispatchCommand(d, 't', '/memory', []);
    expect(files['.agentrules']).toBe('kept');
    expect(log).toEqual(['open .agentrules', 'open .agentrules']);
    const none = deps(null);
    await dispatchCommand(none.d, 't', '/memory', []);
    await dispatchCommand(none.d, 't', '/model', []);
    await dispatchCommand(none.d, 't', '/clear', []);
    expect(none.log).toEqual(['global memory', 'palette', 'new t']);
  });
});
