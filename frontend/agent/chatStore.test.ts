import { afterEach, describe, expect, it, vi } from 'vitest';
import { defaultAgentSettings } from '../stores/settingsTypes';
import { chatExportData, createChatStore, type ChatStore } from './chatStore';
import { createRunRegistry } from './runRegistry';
import { activeLeafId, activePath, nodeText } from './tree';
import type { AssistantNode, Part, Thread } from './types';

afterEach(() => vi.restoreAllMocks());

function memoryStore(): ChatStore {
  return createChatStore({ backend: null });
}

function textPart(id: string, text: string): Part {
  return { id, type: 'text', step: 0, text };
}

describe('threads and tabs', () => {
  it('creates Threads with the agent defaults overlaid with the given settings, in the active Project', () => {
    const chat = createChatStore({ backend: null, agentDefaults: () => ({ ...defaultAgentSettings(), permissionMode: 'plan', style: 'concise', webSearchDefault: false }) });
    const s = chat.getState();
    const pid = s.createProject('site', '/home/ana/site');
    const id = s.createThread({ settings: { thinking: true } });
    const thread = chat.getState().threads[id]!;
    expect(id).toMatch(/^t_/);
    expect(thread).toMatchObject({ title: 'Nouvelle conversation', projectId: pid, todos: [], artifacts: {}, allow: [], nodes: {} });
    expect(thread.settings).toEqual({ pinned: null, task: 'auto', thinking: true, webSearch: false, style: 'concise', mode: 'plan' });
    expect(thread.updatedAt).toBe(thread.createdAt);
    const loose = s.createThread({ projectId: null });
    expect(chat.getState()).toMatchObject({ activeThreadId: loose, activeProjectId: null, openTabs: [id, loose] });
  });

  it('activates the previous tab when the active tab closes, and drops a deleted Thread', () => {
    const chat = memoryStore();
    const s = chat.getState();
    const [a, b, c] = [s.createThread(), s.createThread(), s.createThread()];
    s.setActiveThread(b);
    s.closeTab(b);
    expect(chat.getState()).toMatchObject({ activeThreadId: a, openTabs: [a, c] });
    s.closeTab(a);
    expect(chat.getState()).toMatchObject({ activeThreadId: c, openTabs: [c] });
    s.setActiveThread(b);
    s.deleteThread(b);
    expect(chat.getState()).toMatchObject({ activeThreadId: c, openTabs: [c] });
    expect(chat.getState().threads[b]).toBeUndefined();
  });

  it('after deleting the active Thread activates the most recently updated one of its project, or none', () => {
    let clock = 0;
    const chat = createChatStore({ backend: null, now: () => ++clock });
    const s = chat.getState();
    const p = s.createProject('site', '/site');
    const [older, newer] = [s.createThread({ projectId: p }), s.createThread({ projectId: p })];
    const loose = s.createThread({ projectId: null });
    s.appendUser(older, { text: 'touched last', attachments: [] });
    s.setActiveThread(newer);
    s.setActiveThread(loose);
    s.setActiveThread(newer);
    s.deleteThread(newer);
    expect(chat.getState()).toMatchObject({ activeThreadId: older, activeProjectId: p });
    s.deleteThread(older);
    expect(chat.getState().activeThreadId).toBeNull();
    expect(Object.keys(chat.getState().summaries)).toEqual([loose]);
  });

  it('renames with a trimmed title and keeps the old one for a blank title; unknown ids change nothing', () => {
    const chat = memoryStore();
    const s = chat.getState();
    const id = s.createThread();
    s.renameThread(id, '  Mon sujet  ');
    s.renameThread(id, '   ');
    expect(chat.getState().threads[id]!.title).toBe('Mon sujet');
    const before = chat.getState();
    s.renameThread('t_absent', 'x');
    s.toggleStar('t_absent');
    s.setThreadSettings('t_absent', { mode: 'bypass' });
    expect(chat.getState()).toBe(before);
    s.setActiveThread('t_absent');
    expect(chat.getState()).toBe(before);
    s.toggleStar(id);
    expect(chat.getState().threads[id]!.starred).toBe(true);
  });

  it('moves a Thread and lets the active Project follow the active Thread', () => {
    const chat = memoryStore();
    const s = chat.getState();
    const p = s.createProject('a', '/a');
    const id = s.createThread({ projectId: null });
    s.moveThread(id, p);
    expect(chat.getState()).toMatchObject({ activeProjectId: p });
    expect(chat.getState().threads[id]!.projectId).toBe(p);
  });
});

describe('messages and branches', () => {
  it('walks the active branch and opens branches on edit and on a second answer', () => {
    const chat = memoryStore();
    const s = chat.getState();
    const id = s.createThread();
    expect(activePath(chat.getState().threads[id]!)).toEqual([]);
    const u1 = s.appendUser(id, { text: 'Bonjour', attachments: [] });
    expect(chat.getState().threads[id]!.nodes[u1]).toMatchObject({ parentId: null, role: 'user' });
    const a1 = s.startAssistant(id, u1);
    s.addPart(id, a1, textPart('p_1', 'Salut'));
    s.appendPartText(id, a1, 'p_1', ' !');
    const a2 = s.startAssistant(id, u1);
    let thread = chat.getState().threads[id]!;
    expect(activePath(thread).map((n) => n.id)).toEqual([u1, a2]);
    s.selectSibling(id, a2, -1);
    thread = chat.getState().threads[id]!;
    expect(activePath(thread).map(nodeText)).toEqual(['Bonjour', 'Salut !']);
    // Out of range: nothing changes.
    const before = chat.getState();
    s.selectSibling(id, a1, -1);
    s.selectSibling(id, a2, 1);
    expect(chat.getState()).toBe(before);

    const u2 = s.appendUser(id, { text: 'Suite', attachments: [], command: 'fix', display: '/fix' });
    const edited = s.editUser(id, u2, 'Suite corrigée');
    thread = chat.getState().threads[id]!;
    expect(thread.nodes[edited]).toMatchObject({ parentId: a1, text: 'Suite corrigée' });
    expect(thread.nodes[edited]).not.toHaveProperty('command');
    expect(thread.children[a1]).toEqual([u2, edited]);
    expect(activeLeafId(thread)).toBe(edited);
    // Editing an assistant node or an unknown id adds nothing.
    expect(s.editUser(id, a1, 'x')).toBe(a1);
    expect(s.editUser(id, 'u_absent', 'x')).toBe('u_absent');
    expect(Object.keys(chat.getState().threads[id]!.nodes)).toHaveLength(5);
  });

  it('takes the last child when the stored choice is not among the children', () => {
    const chat = memoryStore();
    const s = chat.getState();
    const id = s.createThread();
    const u1 = s.appendUser(id, { text: 'a', attachments: [] });
    s.appendUser(id, { text: 'b', attachments: [] }, null);
    const thread = chat.getState().threads[id]!;
    const broken: Thread = { ...thread, active: { root: 'u_gone' } };
    expect(activePath(broken).map(nodeText)).toEqual(['b']);
    expect(thread.children.root![0]).toBe(u1);
  });

  it('patches, appends to and removes Parts only of assistant nodes', () => {
    const chat = memoryStore();
    const s = chat.getState();
    const id = s.createThread();
    const u = s.appendUser(id, { text: 'x', attachments: [] });
    const a = s.startAssistant(id, u);
    s.addPart(id, a, { id: 'p_t', type: 'tool', step: 0, callId: 'c', name: 'bash', argsRaw: '', args: {}, status: 'running' });
    s.addPart(id, a, { id: 'p_n', type: 'notice', step: 0, level: 'warn', text: 'n', action: 'retry' });
    s.appendPartText(id, a, 'p_t', 'sortie 1\n');
    s.appendPartText(id, a, 'p_t', 'sortie 2\n');
    s.appendPartText(id, a, 'p_n', 'ignoré');
    s.patchPart(id, a, 'p_t', { status: 'done', result: 'ok' });
    s.patchAssistant(id, a, { status: 'done', usage: { input: 1, output: 2 } });
    const before = chat.getState();
    s.addPart(id, u, textPart('p_x', 'non'));
    s.patchAssistant(id, u, { status: 'done' });
    expect(chat.getState()).toBe(before);
    s.removePart(id, a, 'p_n');
    const node = chat.getState().threads[id]!.nodes[a] as AssistantNode;
    expect(node.parts).toEqual([
      { id: 'p_t', type: 'tool', step: 0, callId: 'c', name: 'bash', argsRaw: '', args: {}, status: 'done', result: 'ok', live: 'sortie 1\nsortie 2\n' },
    ]);
    expect(node.usage).toEqual({ input: 1, output: 2 });
  });

  it('shares untouched records between states', () => {
    const chat = memoryStore();
    const s = chat.getState();
    const a = s.createThread();
    const b = s.createThread();
    const before = chat.getState();
    s.appendUser(a, { text: 'x', attachments: [] });
    expect(chat.getState().threads[b]).toBe(before.threads[b]);
    expect(chat.getState().threads[a]).not.toBe(before.threads[a]);
  });
});

describe('thread extras', () => {
  it('versions artifacts, keeps allow rules unique and replaces todos and compaction', () => {
    const chat = memoryStore();
    const s = chat.getState();
    const id = s.createThread();
    expect(s.upsertArtifact(id, { id: 'page', title: 'v1', type: 'html' }, '<p>1</p>', 'a_1')).toBe(1);
    expect(s.upsertArtifact(id, { id: 'page', title: 'v2', type: 'html' }, '<p>2</p>', 'a_2')).toBe(2);
    expect(s.upsertArtifact(id, { id: 'page', title: 'v3', type: 'html' }, '<p>3</p>', 'a_3')).toBe(3);
    expect(s.upsertArtifact('t_absent', { id: 'page', title: 'x', type: 'html' }, '', 'a')).toBe(1);
    const artifact = chat.getState().threads[id]!.artifacts.page!;
    expect(artifact.title).toBe('v3');
    expect(artifact.versions.map((v) => v.messageId)).toEqual(['a_1', 'a_2', 'a_3']);
    s.addAllowRule(id, 'bash:npm');
    s.addAllowRule(id, 'read_file:outside');
    s.addAllowRule(id, 'bash:npm');
    expect(chat.getState().threads[id]!.allow).toEqual(['bash:npm', 'read_file:outside']);
    s.setTodos(id, [{ id: 'td_1', content: 'x', status: 'pending' }]);
    s.setCompaction(id, { summary: 'S', throughNodeId: 'u_1', at: 1, tokensBefore: 10 });
    s.setLastPromptTokens(id, 99);
    expect(chat.getState().threads[id]).toMatchObject({ todos: [{ id: 'td_1' }], compaction: { summary: 'S' }, lastPromptTokens: 99 });
  });
});

describe('projects', () => {
  it('keeps the Threads of a deleted Project without a Project', () => {
    const chat = memoryStore();
    const s = chat.getState();
    const p = s.createProject('a', '/a');
    const t = s.createThread();
    s.deleteProject(p);
    expect(chat.getState().threads[t]!.projectId).toBeNull();
    expect(chat.getState().activeProjectId).toBeNull();
    expect(chat.getState().projects).toEqual({});
  });

  it('closing the active Thread’s Project activates the newest open Thread, or makes a new empty one', () => {
    let clock = 1000;
    const chat = createChatStore({ backend: null, now: () => clock++ });
    const s = chat.getState();
    const p1 = s.createProject('a', '/a');
    const loose = s.createThread({ projectId: null });
    const p2 = s.createProject('b', '/b');
    s.createThread({ projectId: p2 });
    const active = s.createThread({ projectId: p1 });
    s.closeProject(p1);
    // The newest Thread not in a closed Project: the one in p2 (made after the loose one).
    const next = chat.getState().activeThreadId!;
    expect(next).not.toBe(active);
    expect(next).not.toBe(loose);
    expect(chat.getState().threads[next]!.projectId).toBe(p2);
    expect(chat.getState().activeProjectId).toBe(p2);
    expect(chat.getState().projects[p1]!.closed).toBe(true);

    // Every other Thread in closed Projects: a new empty Thread with no Project.
    const solo = memoryStore();
    const t = solo.getState();
    const q1 = t.createProject('a', '/a');
    const inQ1 = t.createThread({ projectId: q1 });
    const q2 = t.createProject('b', '/b');
    t.createThread({ projectId: q2 });
    t.closeProject(q2);
    t.setActiveThread(inQ1);
    const tabs = solo.getState().openTabs;
    t.closeProject(q1);
    const state = solo.getState();
    expect(Object.keys(state.threads)).toHaveLength(3);
    expect(state.threads[state.activeThreadId!]).toMatchObject({ projectId: null, title: 'Nouvelle conversation' });
    expect(state.openTabs).toEqual(tabs);
    expect(state.activeProjectId).toBeNull();
  });

  it('closing a Project that is not the active Thread’s only clears the focus on it', () => {
    const chat = memoryStore();
    const s = chat.getState();
    const t = s.createThread({ projectId: null });
    const p = s.createProject('a', '/a');
    s.closeProject(p);
    expect(chat.getState()).toMatchObject({ activeThreadId: t, activeProjectId: null });
  });

  it('merges synced records and drops tabs of deleted Threads', () => {
    const chat = memoryStore();
    const s = chat.getState();
    const a = s.createThread();
    const b = s.createThread();
    const copy = { ...chat.getState().threads[a]!, title: 'Venue d’ailleurs' };
    s.applySynced({ threads: [copy], deleteThreads: [b], projects: [{ id: 'p_x', name: 'x', root: '/x', instructions: '', createdAt: 1 }] });
    expect(chat.getState()).toMatchObject({ activeThreadId: a, openTabs: [a] });
    expect(chat.getState().threads[a]!.title).toBe('Venue d’ailleurs');
    expect(chat.getState().projects.p_x!.root).toBe('/x');
    expect(chatExportData(chat.getState()).threads.map((t) => t.id)).toEqual([a]);
    // The active Thread gone: the last remaining tab takes its place.
    const c = s.createThread();
    s.setActiveThread(a);
    s.applySynced({ deleteThreads: [a] });
    expect(chat.getState()).toMatchObject({ activeThreadId: c, openTabs: [c] });
  });
});

describe('run registry', () => {
  it('tracks phases and releases every waiting approval and question on stop', async () => {
    const runs = createRunRegistry();
    const controller = new AbortController();
    runs.getState().start('t_a', 'a_1', controller);
    expect(runs.getState().running.t_a!.phase).toBe('connecting');
    runs.getState().setPhase('t_a', 'writing');
    const before = runs.getState();
    runs.getState().setPhase('t_a', 'writing');
    runs.getState().setPhase('t_b', 'tool');
    expect(runs.getState()).toBe(before);
    const mine = runs.getState().awaitPermission('p_a');
    const other = runs.getState().awaitPermission('p_b');
    const question = runs.getState().awaitAnswer('p_q');
    runs.getState().stop('t_a');
    expect(controller.signal.aborted).toBe(true);
    await expect(mine).resolves.toEqual({ allow: false, feedback: 'Interrompu par l’utilisateur.' });
    await expect(other).resolves.toEqual({ allow: false, feedback: 'Interrompu par l’utilisateur.' });
    await expect(question).resolves.toBe('(interrompu)');
    expect(runs.getState()).toMatchObject({ permissions: {}, answers: {} });
    runs.getState().finish('t_a');
    expect(runs.getState().running).toEqual({});
    // Nothing pending: resolving does nothing.
    runs.getState().resolvePermission('p_a', { allow: true });
    runs.getState().resolveAnswer('p_q', 'x');
  });
});
