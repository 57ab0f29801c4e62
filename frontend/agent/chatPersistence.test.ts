import { IDBFactory } from 'fake-indexeddb';
import { createHash } from 'node:crypto';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { sha256Hex } from '../platform/sha256';
import { readChatData } from '../stores/data';
import { openKeyvalStore, type KeyvalStore, type Scheduler } from '../stores/keyval';
import { resumeWrites, suspendWrites } from '../stores/persist';
import { defaultAgentSettings } from '../stores/settingsTypes';
import { chatImageKey, chatSummaryKey, chatThreadKey } from '../stores/storageKeys';
import { SUMMARY_SHARDS, chatPersistence, createChatPersistence, installCloseFlush, repairThread, shardOf } from './chatPersistence';
import { createChatStore, type ChatStore } from './chatStore';
import { activePath, nodeText } from './tree';
import type { AssistantNode, Attachment, Part, Thread, UserNode } from './types';
import singleKeyFixture from './fixtures/chat-single-key.json?raw';

afterEach(() => {
  resumeWrites();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const INDEX = 'tolva.chat.v1';
// A value of the single-key layout, as the previous version of the store wrote it.
const SINGLE_KEY = singleKeyFixture.trim();

/** Timers driven by the test: time passes only through `advance`. */
function fakeClock() {
  let now = 0;
  const jobs: { at: number; fn: () => void; live: boolean }[] = [];
  const schedule: Scheduler = (fn, ms) => {
    const job = { at: now + ms, fn, live: true };
    jobs.push(job);
    return () => void (job.live = false);
  };
  return {
    schedule,
    now: () => now,
    pending: () => jobs.filter((j) => j.live).map((j) => j.at - now),
    advance(ms: number) {
      const end = now + ms;
      for (;;) {
        const due = jobs.filter((j) => j.live && j.at <= end).sort((a, b) => a.at - b.at)[0];
        if (!due) break;
        now = due.at;
        due.live = false;
        due.fn();
      }
      now = end;
    },
  };
}

/** One start of the app on a database that outlives it. */
function start(factory = new IDBFactory(), wrap: (k: KeyvalStore) => KeyvalStore = (k) => k) {
  const keyval = wrap(openKeyvalStore(undefined, undefined, () => factory));
  const clock = fakeClock();
  const persistence = createChatPersistence(keyval, { schedule: clock.schedule });
  const chat = createChatStore({ backend: persistence });
  return { factory, keyval, clock, persistence, chat };
}

async function settle(keyval: KeyvalStore) {
  // A read-only transaction after the writes: the fake database has finished them.
  await keyval.keys();
}

function textPart(id: string, text: string): Part {
  return { id, type: 'text', step: 0, text };
}

function picture(seed: number): string {
  const bytes = Buffer.from(Array.from({ length: 3000 }, (_, i) => (i * seed) % 251));
  return `data:image/png;base64,${bytes.toString('base64')}`;
}

function imageAttachment(dataUrl: string): Attachment {
  return { id: 'att_1', name: 'capture.png', mime: 'image/png', size: 3000, kind: 'image', dataUrl };
}

/** A Thread with one question and a finished answer. */
function converse(chat: ChatStore, id: string, question: string, answer: string, attachments: Attachment[] = []) {
  const s = chat.getState();
  const u = s.appendUser(id, { text: question, attachments });
  const a = s.startAssistant(id, u);
  s.addPart(id, a, textPart(`p_${a}`, answer));
  s.patchAssistant(id, a, { status: 'done', finishedAt: 1 });
  return { u, a };
}

function batchKeys(spy: { mock: { calls: unknown[][] } }) {
  return spy.mock.calls.map(([puts, dels]) => ({
    puts: (puts as [string, unknown][]).map(([k]) => k),
    dels: dels as string[],
  }));
}

describe('SHA-256', () => {
  it('matches the platform digest on texts of every length class', () => {
    for (const text of ['', 'abc', 'a'.repeat(55), 'a'.repeat(56), 'a'.repeat(64), 'é€😀'.repeat(50), picture(7)]) {
      expect(sha256Hex(text)).toBe(createHash('sha256').update(text, 'utf8').digest('hex'));
    }
  });
});

describe('writes', () => {
  it('writes only the Thread that changed, once, 600 ms after a burst, and nothing before loading', async () => {
    const w = start();
    const a = w.chat.getState().createThread();
    expect(w.clock.pending()).toEqual([]);
    await w.chat.getState().hydrate();
    const b = w.chat.getState().createThread();
    const { a: answer } = converse(w.chat, a, 'Bonjour', 'Salut');
    await w.chat.getState().flush();
    await settle(w.keyval);

    const batch = vi.spyOn(w.keyval, 'batch');
    for (let i = 0; i < 50; i++) w.chat.getState().appendPartText(a, answer, `p_${answer}`, ' encore');
    expect(w.clock.pending().sort((x, y) => x - y)).toEqual([600, 2000]);
    w.clock.advance(599);
    expect(batch).not.toHaveBeenCalled();
    w.clock.advance(1);
    await settle(w.keyval);
    // Neither the other Thread nor the summaries: no summary changed.
    expect(batchKeys(batch)).toEqual([{ puts: [chatThreadKey(a)], dels: [] }]);
    expect(w.clock.pending()).toEqual([]);
    const stored = JSON.parse((await w.keyval.get<string>(chatThreadKey(a)))!);
    expect(stored.version).toBe(1);
    expect(stored.state.nodes[answer].parts[0].text).toBe(`Salut${' encore'.repeat(50)}`);

    // A rename changes the summary: its summary record is written with the Thread.
    batch.mockClear();
    w.chat.getState().renameThread(b, 'Autre sujet');
    await w.chat.getState().flush();
    expect(batchKeys(batch)).toEqual([{ puts: [chatThreadKey(b), chatSummaryKey(shardOf(b))], dels: [] }]);
    const shard = JSON.parse((await w.keyval.get<string>(chatSummaryKey(shardOf(b))))!);
    expect(shard.version).toBe(1);
    expect(shard.state.threads[b]).toMatchObject({ id: b, title: 'Autre sujet', messages: 0 });
    const summaryOfA = JSON.parse((await w.keyval.get<string>(chatSummaryKey(shardOf(a))))!).state.threads[a];
    expect(summaryOfA).toMatchObject({ messages: 2, preview: 'Bonjour' });
    // The index holds the rest.
    w.chat.getState().setActiveThread(a);
    await w.chat.getState().flush();
    const index = JSON.parse((await w.keyval.get<string>(INDEX))!);
    expect(index).toEqual({
      state: { projects: {}, activeThreadId: a, activeProjectId: null, openTabs: [a, b] },
      version: 1,
    });
  });

  it('writes a stream that never pauses at least every 2 s while it streams', async () => {
    const w = start();
    await w.chat.getState().hydrate();
    const id = w.chat.getState().createThread();
    const u = w.chat.getState().appendUser(id, { text: 'Raconte', attachments: [] });
    const a = w.chat.getState().startAssistant(id, u);
    w.chat.getState().addPart(id, a, textPart('p_1', ''));
    const writes: { at: number; text: string }[] = [];
    const batch = w.keyval.batch.bind(w.keyval);
    vi.spyOn(w.keyval, 'batch').mockImplementation((puts, dels) => {
      const entry = puts.find(([key]) => key === chatThreadKey(id));
      if (entry) writes.push({ at: w.clock.now(), text: entry[1] as string });
      return batch(puts, dels);
    });
    // A delta every 100 ms for 10 s: the 600 ms delay alone would never end.
    for (let i = 0; i < 100; i++) {
      w.chat.getState().appendPartText(id, a, 'p_1', `${i} `);
      w.clock.advance(100);
    }
    expect(writes.length).toBeGreaterThanOrEqual(5);
    const times = [0, ...writes.map((x) => x.at)];
    for (let i = 1; i < times.length; i++) expect(times[i]! - times[i - 1]!).toBeLessThanOrEqual(2000);
    // Each write holds everything streamed up to its time.
    for (const write of writes) {
      const streamed = Math.floor(write.at / 100);
      expect(write.text).toContain(`${streamed - 1} `);
    }
  });

  it('flushes pending writes when the page is hidden and when the window is about to close', async () => {
    const w = start();
    await w.chat.getState().hydrate();
    const page = new EventTarget() as EventTarget & { __skerrowBeforeClose?: () => Promise<void> };
    installCloseFlush(w.persistence, page);
    const id = w.chat.getState().createThread();
    const batch = vi.spyOn(w.keyval, 'batch');
    page.dispatchEvent(new Event('pagehide'));
    // Started within the event itself: nothing waits for a later task.
    expect(batch).toHaveBeenCalledTimes(1);
    await settle(w.keyval);
    expect(await w.keyval.get(chatThreadKey(id))).toContain(id);

    w.chat.getState().renameThread(id, 'Avant fermeture');
    await page.__skerrowBeforeClose!();
    expect(await w.keyval.get(chatSummaryKey(shardOf(id)))).toContain('Avant fermeture');
    expect(w.clock.pending()).toEqual([]);
    // The host may call it again: nothing pending, nothing written.
    await page.__skerrowBeforeClose!();
    expect(batch).toHaveBeenCalledTimes(2);
  });

  it('installs the app’s flush on the page and as the host’s close hook', async () => {
    vi.stubGlobal('indexedDB', new IDBFactory());
    const shared = chatPersistence();
    expect(chatPersistence()).toBe(shared);
    const flush = vi.spyOn(shared, 'flush');
    window.dispatchEvent(new Event('pagehide'));
    expect(flush).toHaveBeenCalledTimes(1);
    await globalThis.__skerrowBeforeClose!();
    expect(flush).toHaveBeenCalledTimes(2);
  });

  it('writes nothing once writes are suspended for erase-all', async () => {
    const w = start();
    await w.chat.getState().hydrate();
    w.chat.getState().createThread();
    suspendWrites();
    w.clock.advance(2000);
    await w.chat.getState().flush();
    expect(await w.keyval.keys()).toEqual([]);
  });
});

describe('loading', () => {
  async function threeThreads() {
    const w = start();
    await w.chat.getState().hydrate();
    const ids = ['Premier', 'Deuxième', 'Troisième'].map((title) => {
      const id = w.chat.getState().createThread({ projectId: null });
      w.chat.getState().renameThread(id, title);
      converse(w.chat, id, `Question sur ${title}`, `Réponse sur ${title}`);
      return id;
    });
    w.chat.getState().setActiveThread(ids[1]!);
    await w.chat.getState().flush();
    return { factory: w.factory, ids };
  }

  it('reads only the index, the summaries and the active Thread at start-up; others load when opened', async () => {
    const { factory, ids } = await threeThreads();
    const again = start(factory);
    const get = vi.spyOn(again.keyval, 'get');
    const getMany = vi.spyOn(again.keyval, 'getMany');
    await again.chat.getState().hydrate();
    expect(get.mock.calls.map(([key]) => key)).toEqual([INDEX, chatThreadKey(ids[1]!)]);
    expect(getMany.mock.calls).toEqual([[Array.from({ length: SUMMARY_SHARDS }, (_, i) => chatSummaryKey(i))]]);
    const s = again.chat.getState();
    expect(Object.keys(s.threads)).toEqual([ids[1]]);
    // The sidebar and the title search work from the summaries.
    expect(Object.values(s.summaries).map((x) => x.title).sort()).toEqual(['Deuxième', 'Premier', 'Troisième']);
    expect(Object.values(s.summaries).filter((x) => x.title.toLowerCase().includes('tro')).map((x) => x.id)).toEqual([ids[2]]);
    expect(s.summaries[ids[0]!]).toMatchObject({ messages: 2, preview: 'Question sur Premier' });

    s.setActiveThread(ids[0]!);
    const loaded = await again.chat.getState().loadThread(ids[0]!);
    expect(activePath(loaded!).map(nodeText)).toEqual(['Question sur Premier', 'Réponse sur Premier']);
    expect(again.chat.getState().threads[ids[0]!]).toBe(loaded);
    expect(get.mock.calls.map(([key]) => key)).toEqual([INDEX, chatThreadKey(ids[1]!), chatThreadKey(ids[0]!)]);
    expect(getMany).toHaveBeenCalledTimes(1);
    // Loading is not a change: nothing is written.
    const batch = vi.spyOn(again.keyval, 'batch');
    again.clock.advance(2000);
    expect(batchKeys(batch).flatMap((b) => b.puts)).toEqual([INDEX]);
  });

  it('applies sidebar changes to Threads that are not loaded, and deletes them without loading', async () => {
    const { factory, ids } = await threeThreads();
    const second = start(factory);
    await second.chat.getState().hydrate();
    const s = second.chat.getState();
    const project = s.createProject('site', '/site');
    s.renameThread(ids[0]!, 'Renommé fermé');
    s.toggleStar(ids[0]!);
    s.moveThread(ids[0]!, project);
    s.deleteThread(ids[2]!);
    expect(second.chat.getState().summaries[ids[0]!]).toMatchObject({ title: 'Renommé fermé', starred: true, projectId: project });
    await second.chat.getState().flush();
    expect(await second.keyval.get(chatThreadKey(ids[2]!))).toBeUndefined();

    const third = start(factory);
    await third.chat.getState().hydrate();
    expect(Object.keys(third.chat.getState().summaries).sort()).toEqual([ids[0], ids[1]].sort());
    const thread = await third.chat.getState().loadThread(ids[0]!);
    expect(thread).toMatchObject({ title: 'Renommé fermé', starred: true, projectId: project });
    expect(activePath(thread!).map(nodeText)).toEqual(['Question sur Premier', 'Réponse sur Premier']);
    // Closing the Project of the active Thread picks among all Threads, loaded or not.
    third.chat.getState().setActiveThread(ids[0]!);
    third.chat.getState().deleteProject(project);
    expect(third.chat.getState().threads[ids[0]!]!.projectId).toBeNull();
  });

  it('restores a Thread after a restart and repairs the run the last exit cut off', async () => {
    const w = start();
    await w.chat.getState().hydrate();
    const s = w.chat.getState();
    const id = s.createThread();
    const u = s.appendUser(id, { text: 'Lance', attachments: [] });
    const a = s.startAssistant(id, u);
    s.addPart(id, a, textPart('p_1', 'Je lance'));
    const statuses = ['streaming', 'pending', 'awaiting', 'running', 'done', 'denied'] as const;
    // A finished call may still carry all it streamed, as older versions stored it.
    const live = (status: string) => (status === 'running' || status === 'done' ? { live: 'sortie '.repeat(1000) } : {});
    statuses.forEach((status, i) =>
      s.addPart(id, a, { id: `p_t${i}`, type: 'tool', step: 0, callId: `c${i}`, name: 'bash', argsRaw: '{}', args: {}, status, ...live(status) }),
    );
    await w.chat.getState().flush();

    const again = start(w.factory);
    expect(again.chat.getState().hydrated).toBe(false);
    await again.chat.getState().hydrate();
    const state = again.chat.getState();
    expect(state.hydrated).toBe(true);
    expect(state.activeThreadId).toBe(id);
    const node = state.threads[id]!.nodes[a] as AssistantNode;
    expect(node.status).toBe('stopped');
    expect(node.parts.map((p) => (p.type === 'tool' ? p.status : p.type))).toEqual(['text', 'error', 'error', 'error', 'error', 'done', 'denied']);
    expect(nodeText(node)).toBe('Je lance');
    expect(node.parts.filter((p) => p.type === 'tool' && p.live !== undefined)).toEqual([]);
    // The repair is written.
    await again.chat.getState().flush();
    expect(await again.keyval.get(chatThreadKey(id))).toContain('"status":"stopped"');
    expect(await again.keyval.get(chatThreadKey(id))).not.toContain('sortie');
  });

  it('keeps an unreadable index aside and starts empty', async () => {
    const w = start();
    await w.keyval.set(INDEX, '{"state": {"threads": ');
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await w.chat.getState().hydrate();
    expect(w.chat.getState()).toMatchObject({ hydrated: true, threads: {}, summaries: {}, loadError: null });
    expect(await w.keyval.get(`${INDEX}.corrupt`)).toBe('{"state": {"threads": ');
    expect(errors).toHaveBeenCalled();
  });

  it('keeps an unreadable Thread record aside and drops its summary', async () => {
    const { factory, ids } = await threeThreads();
    const w = start(factory);
    await w.keyval.set(chatThreadKey(ids[0]!), '{"state":');
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await w.chat.getState().hydrate();
    expect(await w.chat.getState().loadThread(ids[0]!)).toBeNull();
    expect(w.chat.getState().summaries[ids[0]!]).toBeUndefined();
    expect(await w.keyval.get(`${chatThreadKey(ids[0]!)}.corrupt`)).toBe('{"state":');
  });

  it('writes nothing over stored conversations it could not read', async () => {
    const w = start(new IDBFactory(), (k) => ({ ...k, get: () => Promise.reject(new Error('base verrouillée')) }));
    const batch = vi.spyOn(w.keyval, 'batch');
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await w.chat.getState().hydrate();
    expect(w.chat.getState()).toMatchObject({ hydrated: true, loadError: 'base verrouillée' });
    w.chat.getState().createThread();
    w.clock.advance(5000);
    await w.chat.getState().flush();
    expect(batch).not.toHaveBeenCalled();
  });
});

describe('migration from the single-key layout', () => {
  const old = JSON.parse(SINGLE_KEY) as { state: { threads: Record<string, Thread>; activeThreadId: string; projects: object } };
  const oldThreads = Object.values(old.state.threads);

  it('rewrites it as an index and one record per Thread, the pictures stored once', async () => {
    const w = start();
    await w.keyval.set(INDEX, SINGLE_KEY);
    await w.chat.getState().hydrate();
    // Shown at once, from the old value; converted behind.
    const s = w.chat.getState();
    expect(Object.keys(s.summaries).sort()).toEqual(oldThreads.map((t) => t.id).sort());
    expect(Object.values(s.threads)).toEqual(oldThreads.map(repairThread));
    expect(s.projects).toEqual(old.state.projects);
    // A change made meanwhile is written once the conversion is complete.
    s.renameThread(old.state.activeThreadId, 'Pendant la conversion');
    await w.chat.getState().flush();
    expect(w.chat.getState().loadError).toBeNull();

    const keys = await w.keyval.keys();
    expect(keys).toContain(chatSummaryKey(shardOf(old.state.activeThreadId)));
    const images = keys.filter((k) => k.startsWith(`${INDEX}.img.`));
    expect(images).toHaveLength(1);
    expect(keys.filter((k) => k.startsWith(`${INDEX}.t.`)).sort()).toEqual(oldThreads.map((t) => chatThreadKey(t.id)).sort());
    const index = JSON.parse((await w.keyval.get<string>(INDEX))!);
    expect(index.version).toBe(1);
    for (const thread of oldThreads) {
      const record = (await w.keyval.get<string>(chatThreadKey(thread.id)))!;
      expect(record).not.toContain('base64,');
    }

    // A later start reads each Thread back as it was, repaired.
    const again = start(w.factory);
    await again.chat.getState().hydrate();
    expect(Object.keys(again.chat.getState().threads)).toEqual([old.state.activeThreadId]);
    for (const thread of oldThreads) {
      const renamed = thread.id === old.state.activeThreadId ? { title: 'Pendant la conversion' } : {};
      expect(await again.chat.getState().loadThread(thread.id)).toEqual({ ...repairThread(thread), ...renamed });
    }
  });

  it.each([
    ['the Thread records', 1],
    ['the index that replaces it', 2],
  ])('leaves the old value whole and usable when writing %s fails', async (_what, failing) => {
    const factory = new IDBFactory();
    const seed = openKeyvalStore(undefined, undefined, () => factory);
    await seed.set(INDEX, SINGLE_KEY);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    let calls = 0;
    const w = start(factory, (k) => ({
      ...k,
      batch: (puts, dels) => (++calls === failing ? Promise.reject(new Error('disque plein')) : k.batch(puts, dels)),
    }));
    await w.chat.getState().hydrate();
    await w.chat.getState().flush();
    const s = w.chat.getState();
    // Usable in this session, from memory, and nothing written over the old value.
    expect(s.loadError).toBe('disque plein');
    expect(Object.keys(s.threads).sort()).toEqual(oldThreads.map((t) => t.id).sort());
    s.renameThread(old.state.activeThreadId, 'Non écrit');
    w.clock.advance(5000);
    await w.chat.getState().flush();
    expect(await w.keyval.get(INDEX)).toBe(SINGLE_KEY);

    // The next start converts it.
    const next = start(factory);
    await next.chat.getState().hydrate();
    await next.chat.getState().flush();
    expect(next.chat.getState().loadError).toBeNull();
    expect(Object.keys(next.chat.getState().summaries).sort()).toEqual(oldThreads.map((t) => t.id).sort());
    expect(JSON.parse((await next.keyval.get<string>(INDEX))!).version).toBe(1);
  });

  it('keeps unusable Threads and messages of the old value aside and converts the rest', async () => {
    const w = start();
    const [first, second] = oldThreads;
    const broken = { ...second!, nodes: { ...second!.nodes, a_bad: { id: 'a_bad', role: 'assistant', parts: 'rien' } } };
    const text = JSON.stringify({ state: { ...old.state, threads: { [first!.id]: first, [second!.id]: broken, t_bad: { id: 't_bad' } } }, version: 0 });
    await w.keyval.set(INDEX, text);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await w.chat.getState().hydrate();
    expect(Object.keys(w.chat.getState().summaries).sort()).toEqual([first!.id, second!.id].sort());
    const loaded = await w.chat.getState().loadThread(second!.id);
    expect(Object.keys(loaded!.nodes)).toEqual(Object.keys(second!.nodes));
    expect(await w.keyval.get(`${INDEX}.corrupt`)).toBe(text);
  });
});

describe('pictures', () => {
  it('are stored once apart from their Threads and removed with the last Thread that holds them', async () => {
    const w = start();
    await w.chat.getState().hydrate();
    const shot = picture(7);
    const hash = sha256Hex(shot);
    const a = w.chat.getState().createThread();
    const { a: answer } = converse(w.chat, a, 'Regarde', 'Je vois', [imageAttachment(shot)]);
    w.chat.getState().addPart(a, answer, {
      id: 'p_shot', type: 'tool', step: 1, callId: 'c1', name: 'screenshot', argsRaw: '{}', args: {}, status: 'done',
      display: { kind: 'image', dataUrl: shot, width: 10, height: 10 },
    });
    const b = w.chat.getState().createThread();
    converse(w.chat, b, 'La même', 'Oui', [imageAttachment(shot)]);
    // Text that merely looks like a stored reference stays text.
    const lookalike = `\u0000img:${hash}`;
    converse(w.chat, b, lookalike, '\u0000\u0000x');
    await w.chat.getState().flush();
    expect((await w.keyval.keys()).filter((k) => k.includes('.img.'))).toEqual([chatImageKey(hash)]);
    expect(await w.keyval.get(chatImageKey(hash))).toBe(shot);

    // Streaming under a picture writes the Thread's text, not the picture again.
    const batch = vi.spyOn(w.keyval, 'batch');
    w.chat.getState().appendPartText(a, answer, `p_${answer}`, ' un bouton');
    await w.chat.getState().flush();
    const written = batch.mock.calls[0]![0];
    expect(written.map(([k]) => k)).toEqual([chatThreadKey(a)]);
    expect((written[0]![1] as string).length).toBeLessThan(shot.length / 2);

    const again = start(w.factory);
    await again.chat.getState().hydrate();
    const loadedA = (await again.chat.getState().loadThread(a))!;
    const loadedB = (await again.chat.getState().loadThread(b))!;
    expect(loadedA).toEqual(w.chat.getState().threads[a]);
    expect(loadedB).toEqual(w.chat.getState().threads[b]);
    expect(activePath(loadedB).map((n) => (n.role === 'user' ? n.text : nodeText(n)))).toContain(lookalike);
    expect((activePath(loadedB)[0] as UserNode).attachments[0]!.dataUrl).toBe(shot);

    again.chat.getState().deleteThread(a);
    await again.chat.getState().flush();
    expect(await again.keyval.get(chatImageKey(hash))).toBe(shot);
    again.chat.getState().deleteThread(b);
    await again.chat.getState().flush();
    expect(await again.keyval.keys()).toEqual([INDEX]);
  });
});

describe('damaged summary records', () => {
  it('are rebuilt from the Thread records: the Threads stay listed and their pictures stay stored', async () => {
    const w = start();
    await w.chat.getState().hydrate();
    const shot = picture(11);
    const hash = sha256Hex(shot);
    const a = w.chat.getState().createThread();
    w.chat.getState().renameThread(a, 'Capture gardée');
    converse(w.chat, a, 'Regarde', 'Je vois', [imageAttachment(shot)]);
    let b = w.chat.getState().createThread();
    while (shardOf(b) === shardOf(a)) b = w.chat.getState().createThread();
    converse(w.chat, b, 'La même', 'Oui', [imageAttachment(shot)]);
    await w.chat.getState().flush();
    await w.keyval.set(chatSummaryKey(shardOf(a)), '{"state":{"threads":');
    vi.spyOn(console, 'error').mockImplementation(() => undefined);

    const again = start(w.factory);
    await again.chat.getState().hydrate();
    expect(again.chat.getState().summaries[a]).toMatchObject({ title: 'Capture gardée', messages: 2 });
    // The other Thread lets the picture go: the one whose summary was lost still holds it.
    again.chat.getState().deleteThread(b);
    await again.chat.getState().flush();
    expect(await again.keyval.get(chatImageKey(hash))).toBe(shot);

    // The rebuilt record was written back: a third start reads it without rebuilding.
    const third = start(w.factory);
    const keys = vi.spyOn(third.keyval, 'keys');
    await third.chat.getState().hydrate();
    expect(keys).not.toHaveBeenCalled();
    expect(third.chat.getState().summaries[a]?.title).toBe('Capture gardée');
    const loaded = (await third.chat.getState().loadThread(a))!;
    expect((activePath(loaded)[0] as UserNode).attachments[0]!.dataUrl).toBe(shot);
  });
});

describe('export', () => {
  it('lists every stored Thread with its pictures, loaded or not, pending changes included', async () => {
    const w = start();
    await w.keyval.set(INDEX, SINGLE_KEY);
    await w.chat.getState().hydrate();
    const p = w.chat.getState().createProject('site', '/site');
    const t = w.chat.getState().createThread();
    const settings = { getState: () => ({ agent: defaultAgentSettings() }) } as unknown as Parameters<typeof readChatData>[1];
    const data = await readChatData(w.persistence, settings);
    const old = JSON.parse(SINGLE_KEY) as { state: { threads: Record<string, Thread> } };
    expect((data.threads as Thread[]).map((x) => x.id).sort()).toEqual([...Object.keys(old.state.threads), t].sort());
    for (const thread of Object.values(old.state.threads)) {
      expect((data.threads as Thread[]).find((x) => x.id === thread.id)).toEqual(repairThread(thread));
    }
    expect((data.projects as { id: string }[]).map((x) => x.id)).toContain(p);
  });
});

describe('closing the window', () => {
  it('closes only once the pending writes are stored, and a second flush by the host is harmless', async () => {
    const w = start();
    await w.chat.getState().hydrate();
    installCloseFlush(w.persistence, globalThis);
    const id = w.chat.getState().createThread();
    w.chat.getState().renameThread(id, 'Fermeture');
    const { closeWindow } = await import('../ui/TitleBar');
    let storedAtClose: unknown;
    await closeWindow({ close: async () => void (storedAtClose = await w.keyval.get(chatSummaryKey(shardOf(id)))) });
    expect(storedAtClose).toContain('Fermeture');
    await globalThis.__skerrowBeforeClose!();
    expect(w.clock.pending()).toEqual([]);
  });

  it('does not wait for ever for a hook that never ends', async () => {
    vi.useFakeTimers();
    try {
      globalThis.__skerrowBeforeClose = () => new Promise<void>(() => undefined);
      const { flushBeforeClose } = await import('./chatPersistence');
      const done = flushBeforeClose(3000);
      await vi.advanceTimersByTimeAsync(3000);
      await expect(done).resolves.toBeUndefined();
    } finally {
      vi.useRealTimers();
      globalThis.__skerrowBeforeClose = undefined;
    }
  });
});
