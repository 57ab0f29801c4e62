// The agent's built-in tools against the real host, in the desktop app, on temporary folders;
// and a scripted run that reads, edits after one approval, checks with bash and answers.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { textReply, type OpenAIServer, type ScriptedReply } from './peers/openai-server';
import { startServer, type TestServer } from './support/servers';
import { startScriptedModel, toolCall, useScriptedModel } from './support/scripted';
import { takeShots } from './support/shots';
import { until } from './support/until';
import { WebDriver, type AppSession } from './support/webdriver';

interface Outcome {
  content?: string;
  isError?: boolean;
  display?: Record<string, unknown>;
  live?: string;
  thrown?: string;
}

let driver: WebDriver;
let app: AppSession;
let model: OpenAIServer;
let web: TestServer;
let webHits = 0;
let project: string;
const steps: ScriptedReply[] = [];

beforeAll(async () => {
  driver = await WebDriver.start();
  app = await driver.launch();
  model = await startScriptedModel(steps);
  web = await startServer((_req, res) => {
    webHits++;
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end('<html><head><title>Routeur</title></head><body><main><p>Page du routeur local</p></main></body></html>');
  });
  project = mkdtempSync(join(tmpdir(), 'skerrow-tools-'));
  const lines = Array.from({ length: 2500 }, (_, i) => `line ${i + 1}`).join('\n');
  writeFileSync(join(project, 'lines.txt'), lines);
  writeFileSync(join(project, 'long.txt'), `${'x'.repeat(5000)}\n`);
  writeFileSync(join(project, 'bin.dat'), Buffer.from([1, 2, 0, 3]));
  writeFileSync(join(project, 'latin1.txt'), Buffer.from('café\n', 'latin1'));
  writeFileSync(join(project, 'crlf.txt'), 'one\r\ntwo\r\n');
  writeFileSync(join(project, 'dup.txt'), 'a\nb\na\n');
  writeFileSync(join(project, 'dollar.txt'), 'price\n');
  mkdirSync(join(project, 'src'));
  writeFileSync(join(project, 'src/a.ts'), '  needle here  \n');
  writeFileSync(join(project, 'src/b.ts'), 'nothing\n');
  mkdirSync(join(project, 'd1/d2/d3/d4/d5'), { recursive: true });
});

afterAll(async () => {
  await app?.close();
  await driver?.stop();
  await model?.close();
  await web?.close();
});

/** Runs one built-in tool in the page, as the gate would once the call is allowed. */
function tool(name: string, args: object, options: { root?: string | null; threadId?: string; confirm?: boolean } = {}): Promise<Outcome> {
  return app.run<Outcome>(
    `async (name, args, root, threadId, confirm) => {
      const spec = window.skerrow.tools.find((t) => t.name === name);
      const live = [];
      const ctx = { root, threadId: threadId || 't_none', messageId: 'a_none', partId: 'p_none', signal: new AbortController().signal,
                    mode: 'bypass', onLive: (c) => live.push(c), confirm: async () => confirm };
      try {
        const r = await spec.execute(args, ctx);
        return { ...r, live: live.join('') };
      } catch (e) {
        return { thrown: typeof e === 'string' ? e : String(e && e.message || e) };
      }
    }`,
    name,
    args,
    options.root === undefined ? project : options.root,
    options.threadId ?? null,
    options.confirm ?? false,
  );
}

describe('file tools on the real host', () => {
  it.each([
    ['a window with the rest announced', { path: 'lines.txt', offset: 1, limit: 2000 }, (o: Outcome) => {
      expect(o.content).toContain('  2000\tline 2000\n\n[500 more lines — call again with offset=2001]');
      expect(o.display).toMatchObject({ kind: 'file', startLine: 1, totalLines: 2500 });
    }],
    ['an offset past the end', { path: 'lines.txt', offset: 3000 }, (o: Outcome) => expect(o.content).toBe('(empty file)')],
    ['a long line, cut', { path: 'long.txt' }, (o: Outcome) => expect(o.content).toBe(`     1\t${'x'.repeat(2000)}… [line truncated]`)],
    ['a binary file, refused', { path: 'bin.dat' }, (o: Outcome) => expect(o.thrown).toContain('bin.dat est un fichier binaire.')],
    ['a Latin-1 file, with replacement characters', { path: 'latin1.txt' }, (o: Outcome) => expect(o.content).toBe('     1\tcaf\uFFFD')],
  ])('read_file: %s', async (_name, args, check) => {
    check(await tool('read_file', args));
  });

  it.each([
    ['needs a unique match', 'dup.txt', { old_string: 'a', new_string: 'z' }, 'a\nb\na\n', (o: Outcome) => expect(o.thrown).toContain('old_string occurs 2 times in dup.txt')],
    ['replaces all', 'dup.txt', { old_string: 'a', new_string: 'z', replace_all: true }, 'z\nb\nz\n', (o: Outcome) => expect(o.content).toMatch(/^Edited dup.txt \(2 occurrences\)\. \+2 −2\n/)],
    ['takes $& and $1 literally', 'dollar.txt', { old_string: 'price', new_string: '$& $1' }, '$& $1\n', (o: Outcome) => expect(o.isError).toBeFalsy()],
    ['keeps CRLF', 'crlf.txt', { old_string: 'one\ntwo', new_string: 'uno\ndos' }, 'uno\r\ndos\r\n', (o: Outcome) => expect(o.isError).toBeFalsy()],
    ['leaves a Latin-1 file whole', 'latin1.txt', { old_string: 'caf', new_string: 'thé' }, 'café\n', (o: Outcome) => expect(o.thrown).toContain('is not UTF-8 text')],
  ])('edit_file %s', async (_name, file, args, onDisk, check) => {
    check(await tool('edit_file', { path: file, ...args }));
    const encoding = file === 'latin1.txt' ? 'latin1' : 'utf8';
    expect(readFileSync(join(project, file), encoding)).toBe(onDisk);
  });

  it('write_file creates folders, keeps CRLF, and reports created then overwritten', async () => {
    const first = await tool('write_file', { path: 'deep/new/f.txt', content: 'a\r\nb' });
    expect(first.content).toBe('Created deep/new/f.txt (2 lines).');
    expect(first.display).toMatchObject({ kind: 'diff', created: true, added: 2, removed: 0 });
    expect(readFileSync(join(project, 'deep/new/f.txt'), 'utf8')).toBe('a\r\nb');
    const again = await tool('write_file', { path: 'deep/new/f.txt', content: 'c\n' });
    expect(again.content).toBe('Overwrote deep/new/f.txt (2 lines).');
    const outside = join(mkdtempSync(join(tmpdir(), 'skerrow-out-')), 'x/y/z.txt');
    expect((await tool('write_file', { path: outside, content: 'dehors' })).content).toBe(`Created ${outside} (1 lines).`);
    expect(readFileSync(outside, 'utf8')).toBe('dehors');
  });

  it('list_directory, glob and grep give their texts', async () => {
    const tree = await tool('list_directory', { path: 'd1', depth: 9 });
    expect(tree.content).toBe('d2/\n  d3/\n    d4/\n      d5/');
    expect((await tool('list_directory', { path: 'd1/d2/d3/d4/d5' })).content).toBe('(empty)');
    const glob = await tool('glob', { pattern: 'src/*.ts' });
    expect(glob.content!.split('\n').sort()).toEqual(['src/a.ts', 'src/b.ts']);
    expect((await tool('glob', { pattern: '*.nothing' })).content).toBe('No files matched.');
    expect((await tool('grep', { pattern: 'NEEDLE', case_insensitive: true })).content).toBe('src/a.ts:1: needle here');
    expect((await tool('grep', { pattern: 'absent-word' })).content).toBe('No matches.');
  });
});

describe('bash on the real host', () => {
  it.each([
    ['an exit code', 'echo out; exit 3', true, '$ echo out; exit 3\nout\n\n[exit code: 3]\n\nThe command failed.'],
    ['stderr with exit 0', 'echo oops >&2', false, '$ echo oops >&2\noops\n\n[exit code: 0]'],
    ['a time-out', 'sleep 20', true, '$ sleep 20\n(no output)\n[exit code: killed, timed out]'],
    // The host reports a signal as 128 + its number.
    ['an end by a signal', 'kill -9 $$', true, '$ kill -9 $$\n(no output)\n[exit code: 137]\n\nThe command failed.'],
  ])('reports %s', async (_name, command, failed, start) => {
    const o = await tool('bash', { command, timeout_ms: 1000 });
    expect(o.content!.slice(0, start.length)).toBe(start);
    expect(Boolean(o.isError)).toBe(failed);
  });

  it('caps a long output around the omitted characters and streams it live', async () => {
    const o = await tool('bash', { command: "head -c 50000 /dev/zero | tr '\\0' a" });
    expect(o.content).toContain(`${'a'.repeat(100)}\n\n… [20000 characters omitted] …\n\n${'a'.repeat(100)}`);
    expect(o.live).toBe('a'.repeat(50_000));
  });
});

describe('folders, projects and the system on the real host', () => {
  it('creates folders under Documents and names the home folder for ~', async () => {
    const folders = await app.run<{ home: string; documents: string }>('async () => window.skerrow.platform.system.paths()');
    const o = await tool('create_folder', { path: 'Cours/Java' }, { root: null });
    expect(o.content).toContain(`Folder created: ${folders.documents}/Cours/Java.`);
    expect(existsSync(join(folders.documents, 'Cours/Java'))).toBe(true);
    expect((await tool('create_folder', { path: '~' }, { root: null })).content).toContain(`Folder created: ${folders.home}.`);
  });

  it('opens a folder as the Thread’s project, and reopens a closed one instead of a second', async () => {
    const threadId = await app.run<string>(`async () => window.skerrow.chat.getState().createThread({ projectId: null })`);
    const missing = await tool('open_project', { path: join(project, 'absent') }, { root: null, threadId });
    expect(missing).toMatchObject({ isError: true });
    const o = await tool('open_project', { path: project }, { root: null, threadId });
    expect(o.content).toContain(`Project folder opened: ${project}.`);
    const after = await app.run<{ roots: string[]; same: boolean }>(
      `async (id, root) => {
        const s = window.skerrow.chat.getState();
        const p = Object.values(s.projects).find((x) => x.root === root);
        s.closeProject(p.id);
        return { roots: Object.values(s.projects).map((x) => x.root), same: s.threads[id].projectId === p.id };
      }`,
      threadId,
      project,
    );
    expect(after).toEqual({ roots: [project], same: true });
    await tool('open_project', { path: project }, { root: null, threadId });
    const reopened = await app.run<{ count: number; closed: boolean }>(
      `async () => { const ps = Object.values(window.skerrow.chat.getState().projects); return { count: ps.length, closed: !!ps[0].closed }; }`,
    );
    expect(reopened).toEqual({ count: 1, closed: false });
  });

  it('system_info describes the machine', async () => {
    const o = await tool('system_info', {});
    const folders = await app.run<{ home: string }>('async () => window.skerrow.platform.system.paths()');
    expect(o.content).toMatch(/^Now: .+ \(.+\)\nOS: .+\n/);
    expect(o.content).toMatch(/\nRAM: \d+\.\d GB total, \d+\.\d GB free\n/);
    expect(o.content).toContain(`Folders: home ${folders.home} · Documents `);
  });
});

describe('web and screen on the real host', () => {
  it('reads a loopback page only once the user allowed that address', async () => {
    webHits = 0;
    const refused = await tool('web_fetch', { url: `${web.url}/` }, { confirm: false });
    expect(refused).toMatchObject({ isError: true });
    expect(refused.content).toContain('did not allow reading 127.0.0.1');
    expect(webHits).toBe(0);
    const allowed = await tool('web_fetch', { url: `${web.url}/` }, { confirm: true });
    expect(allowed.content).toMatch(/^# Routeur\nhttp:\/\/127\.0\.0\.1:\d+\/\n\n/);
    expect(allowed.content).toContain('Page du routeur local');
    expect(webHits).toBeGreaterThan(0);
  });

  it('captures the virtual screen', async () => {
    const o = await tool('screenshot', { reason: 'voir' });
    expect(o.content).toMatch(/^Screenshot captured \(\d+×\d+\)\. It is attached as an image in the next message\.$/);
    expect(o.display).toMatchObject({ kind: 'image' });
  });
});

describe('a scripted run in the desktop app', () => {
  it('reads a file, edits it after one approval, checks it with bash and answers', async () => {
    const folder = mkdtempSync(join(tmpdir(), 'skerrow-run-'));
    writeFileSync(join(folder, 'notes.txt'), 'un\ndeux\ntrois\n');
    await useScriptedModel(app, model.baseUrl);
    steps.push(
      toolCall('read_file', { path: 'notes.txt' }),
      toolCall('edit_file', { path: 'notes.txt', old_string: 'deux', new_string: 'DEUX' }),
      toolCall('bash', { command: 'grep -c DEUX notes.txt' }),
      textReply('La ligne est corrigée.'),
    );
    const threadId = await app.run<string>(
      `async (root) => {
        const { chat, agent } = window.skerrow;
        const s = chat.getState();
        const projectId = s.createProject('run', root);
        const id = s.createThread({ projectId, settings: { mode: 'default' } });
        s.addAllowRule(id, 'bash:grep');
        window.__toolRun = agent.send(id, 'Mets deux en majuscules et vérifie');
        return id;
      }`,
      folder,
    );
    const card = await app.run<{ id: string; name: string; diff: string }>(
      `async (id) => {
        for (let i = 0; i < 400; i++) {
          const t = window.skerrow.chat.getState().threads[id];
          for (const n of Object.values(t.nodes)) {
            const p = n.role === 'assistant' && n.parts.find((x) => x.type === 'tool' && x.status === 'awaiting');
            if (p) return { id: p.id, name: p.name, diff: p.display && p.display.after };
          }
          await new Promise((r) => setTimeout(r, 50));
        }
        throw new Error('no approval requested');
      }`,
      threadId,
    );
    expect(card).toMatchObject({ name: 'edit_file', diff: 'un\nDEUX\ntrois\n' });
    const result = await app.run<{ status: string; text: string; tools: string[]; bash: string }>(
      `async (id, partId) => {
        const { chat, runs } = window.skerrow;
        runs.getState().resolvePermission(partId, { allow: true });
        await window.__toolRun;
        const node = Object.values(chat.getState().threads[id].nodes).find((n) => n.role === 'assistant');
        const tools = node.parts.filter((p) => p.type === 'tool');
        return { status: node.status, text: node.parts.filter((p) => p.type === 'text').map((p) => p.text).join(''),
                 tools: tools.map((p) => p.name + ':' + p.status), bash: tools[2].result };
      }`,
      threadId,
      card.id,
    );
    expect(result).toEqual({
      status: 'done',
      text: 'La ligne est corrigée.',
      tools: ['read_file:done', 'edit_file:done', 'bash:done'],
      bash: '$ grep -c DEUX notes.txt\n1\n\n[exit code: 0]',
    });
    expect(readFileSync(join(folder, 'notes.txt'), 'utf8')).toBe('un\nDEUX\ntrois\n');
  });
});

describe('a memory note in the real window', () => {
  const q = (testId: string) => `[data-testid="${testId}"]`;
  const textOf = (selector: string) => app.run<string>('async (s) => [...document.querySelectorAll(s)].map((e) => e.textContent).join("\\n")', selector);

  it('asks in "Accepter les modifications" on a card without "Toujours autoriser", then saves the one line', async () => {
    const folder = mkdtempSync(join(tmpdir(), 'skerrow-memory-'));
    await useScriptedModel(app, model.baseUrl);
    const threadId = await app.run<string>(
      `async (root) => {
        const { settings, chat } = window.skerrow;
        settings.getState().set({ onboarded: true, language: 'fr' });
        const c = chat.getState();
        const id = c.createThread({ projectId: c.createProject('memoire', root), settings: { mode: 'default' } });
        c.setActiveThread(id);
        return id;
      }`,
      folder,
    );
    const mode = () => app.run<string>('async (id) => window.skerrow.chat.getState().threads[id].settings.mode', threadId);
    // Shift+Tab in the composer moves to the next mode.
    await app.click(q('composer-input'));
    await app.press(['Shift'], 'Tab');
    await until('the mode that accepts edits', async () => (await mode()) === 'acceptEdits');

    steps.push(toolCall('memory_write', { note: 'utiliser pnpm' }), textReply('C’est noté.'));
    await app.click(q('composer-input'));
    await app.typeKeys('Retiens que nous utilisons pnpm');
    await app.press([], 'Enter');
    await until('the approval card', async () => (await textOf(q('approval-card'))).includes('Autoriser Mémoire ?'));
    const choices = await app.run<string[]>(
      'async () => [...document.querySelectorAll(\'[data-testid="approval-card"] [data-testid^="approval-choice-"]\')].map((e) => e.textContent)',
    );
    expect(choices.map((c) => c.replace(/\s+/g, ' '))).toEqual([expect.stringContaining('Autoriser'), expect.stringContaining('Refuser')]);
    expect(choices.join(' ')).not.toContain('Toujours autoriser');
    expect(existsSync(join(folder, '.agentrules'))).toBe(false);
    await takeShots(app, 'memory-card');

    await app.click(q('approval-choice-0'));
    await until('the answer after the note', async () => (await textOf(q('assistant-message'))).includes('C’est noté.'));
    expect(readFileSync(join(folder, '.agentrules'), 'utf8')).toBe('# Mémoire du projet\n- utiliser pnpm\n');
    expect(await app.run<string[]>('async (id) => window.skerrow.chat.getState().threads[id].allow', threadId)).toEqual([]);
  });
});
