// The conversation store at scale: 2,000 Threads holding 100,000 messages, plus one Thread of
// 1,000 messages. Converting the single-key layout once; then, at each start, the time until the
// index (the sidebar's data) and the active Thread are ready, beyond an empty store; the write
// after one change and after one streamed token batch; opening the large Thread; memory.
import { IDBFactory } from 'fake-indexeddb';
import v8 from 'node:v8';
import vm from 'node:vm';
import { it } from 'vitest';
import { createChatPersistence } from '../frontend/agent/chatPersistence';
import { createChatStore, defaultThreadSettings } from '../frontend/agent/chatStore';
import type { AssistantNode, Thread, UserNode } from '../frontend/agent/types';
import { openKeyvalStore } from '../frontend/stores/keyval';
import { defaultAgentSettings } from '../frontend/stores/settingsTypes';

const THREADS = 2000;
const MESSAGES_PER_THREAD = 50;

const SENTENCE = 'Voici une phrase de réponse typique, avec un peu de code `npm test` et des détails. ';

function makeThread(t: number, messages: number = MESSAGES_PER_THREAD): Thread {
  const nodes: Thread['nodes'] = {};
  const children: Thread['children'] = {};
  const active: Thread['active'] = {};
  let parent: string | null = null;
  for (let m = 0; m < messages; m++) {
    const id = `${m % 2 === 0 ? 'u' : 'a'}_${t}_${m}`;
    const key = parent ?? 'root';
    if (m % 2 === 0) {
      const node: UserNode = { id, parentId: parent, role: 'user', text: `Question ${m} : ${SENTENCE.repeat(2)}`, attachments: [], createdAt: 1_700_000_000_000 + m };
      nodes[id] = node;
    } else {
      const node: AssistantNode = {
        id,
        parentId: parent!,
        role: 'assistant',
        status: 'done',
        createdAt: 1_700_000_000_000 + m,
        finishedAt: 1_700_000_000_500 + m,
        route: { providerId: 'groq', modelId: 'llama-3.3-70b', providerName: 'Groq', modelLabel: 'Llama 3.3 70B' },
        usage: { input: 1200, output: 300 },
        parts:
          m % 6 === 1
            ? [
                { id: `p_${t}_${m}_0`, type: 'text', step: 0, text: 'Je lis le fichier.' },
                {
                  id: `p_${t}_${m}_1`,
                  type: 'tool',
                  step: 0,
                  callId: `call_${t}_${m}`,
                  name: 'read_file',
                  argsRaw: '{"path":"src/index.ts"}',
                  args: { path: 'src/index.ts' },
                  status: 'done',
                  startedAt: 1,
                  endedAt: 2,
                  result: '     1\texport const a = 1;\n'.repeat(20),
                },
                { id: `p_${t}_${m}_2`, type: 'text', step: 1, text: SENTENCE.repeat(4) },
              ]
            : [{ id: `p_${t}_${m}_0`, type: 'text', step: 0, text: SENTENCE.repeat(6) }],
      };
      nodes[id] = node;
    }
    children[key] = [id];
    active[key] = id;
    parent = id;
  }
  return {
    id: `t_${t}`,
    title: `Conversation ${t}`,
    projectId: null,
    createdAt: 1_700_000_000_000,
    updatedAt: 1_700_000_000_000 + t,
    nodes,
    children,
    active,
    todos: [],
    artifacts: {},
    settings: defaultThreadSettings(defaultAgentSettings()),
    allow: [],
  };
}

function mb(bytes: number): string {
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

// A forced collection makes the heap figures mean something.
v8.setFlagsFromString('--expose_gc');
const collect = vm.runInNewContext('gc') as () => void;

function gc(): void {
  collect();
  collect();
}

async function timed<T>(fn: () => Promise<T> | T): Promise<[T, number]> {
  const t0 = performance.now();
  const value = await fn();
  return [value, performance.now() - t0];
}

const LARGE = 't_large';
const LARGE_MESSAGES = 1000;

it('conversation store: 2,000 Threads, 100,000 messages', async () => {
  const threads: Record<string, Thread> = {};
  for (let t = 0; t < THREADS; t++) threads[`t_${t}`] = makeThread(t);
  threads[LARGE] = { ...makeThread(THREADS, LARGE_MESSAGES), id: LARGE };
  const text = JSON.stringify({ state: { threads, projects: {}, activeThreadId: 't_0', activeProjectId: null, openTabs: ['t_0'] }, version: 0 });

  const factory = new IDBFactory();
  const seed = openKeyvalStore(undefined, undefined, () => factory);
  await seed.set('tolva.chat.v1', text);
  await seed.keys();
  const open = () => openKeyvalStore(undefined, undefined, () => factory);

  // First start: the single-key layout is converted.
  const first = open();
  await first.connection();
  const migrating = createChatStore({ backend: createChatPersistence(first) });
  const [, shownMs] = await timed(() => migrating.getState().hydrate());
  const [, convertMs] = await timed(() => migrating.getState().flush());
  if (migrating.getState().loadError || Object.keys(migrating.getState().summaries).length !== THREADS + 1) throw new Error('conversion failed');

  // An empty store, for the fixed cost of a start.
  const emptyFactory = new IDBFactory();
  const empty: number[] = [];
  for (let r = 0; r < 5; r++) {
    const keyval = openKeyvalStore(undefined, undefined, () => emptyFactory);
    await keyval.connection();
    const store = createChatStore({ backend: createChatPersistence(keyval) });
    empty.push((await timed(() => store.getState().hydrate()))[1]);
  }

  const runs = 5;
  const restore: number[] = [];
  const persist: number[] = [];
  const token: number[] = [];
  const change: number[] = [];
  const openLarge: number[] = [];
  let heapDelta = 0;
  for (let r = 0; r < runs; r++) {
    gc();
    const before = process.memoryUsage().heapUsed;
    const keyval = open();
    await keyval.connection();
    const persistence = createChatPersistence(keyval);
    const store = createChatStore({ backend: persistence });
    const [, restoreMs] = await timed(() => store.getState().hydrate());
    restore.push(restoreMs);
    if (Object.keys(store.getState().summaries).length !== THREADS + 1 || !store.getState().threads.t_0) throw new Error('restore lost Threads');
    gc();
    heapDelta = Math.max(heapDelta, process.memoryUsage().heapUsed - before);

    const s = store.getState();
    const thread = s.threads.t_0!;
    const last = `a_0_${MESSAGES_PER_THREAD - 1}`;
    const partId = (thread.nodes[last] as AssistantNode).parts[0]!.id;
    // flush resolves once the transaction has completed.
    const write = () => timed(() => persistence.flush());
    // One streamed token batch into the newest answer: the change itself, then its write.
    const [, changeMs] = await timed(() => s.appendPartText('t_0', last, partId, ' encore un mot'));
    change.push(changeMs);
    token.push((await write())[1]);
    // One change the sidebar shows (a rename): the Thread and the index are written.
    s.renameThread('t_0', `Conversation renommée ${r}`);
    persist.push((await write())[1]);

    const [large, openMs] = await timed(() => store.getState().loadThread(LARGE));
    if (!large || Object.keys(large.nodes).length !== LARGE_MESSAGES) throw new Error('large Thread not loaded');
    openLarge.push(openMs);
    persistence.cancelPending();
    keyval.connection().then((db) => db.close());
  }

  const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
  const messages = THREADS * MESSAGES_PER_THREAD + LARGE_MESSAGES;
  console.log(
    [
      `conversation store: ${THREADS + 1} Threads, ${messages} messages, single-key text ${mb(text.length)}`,
      `  first start on the single-key layout: shown after ${shownMs.toFixed(0)} ms, converted behind in ${convertMs.toFixed(0)} ms more`,
      `  start until the index and the active Thread are ready, median of ${runs}: ${median(restore).toFixed(0)} ms (empty store ${median(empty).toFixed(0)} ms; beyond it ${(median(restore) - median(empty)).toFixed(0)} ms)`,
      `  one change (a streamed delta), median: ${(median(change) * 1000).toFixed(0)} µs`,
      `  persist after one streamed token batch, median: ${median(token).toFixed(1)} ms`,
      `  persist after one change (a rename: Thread and index), median: ${median(persist).toFixed(1)} ms`,
      `  open a stored Thread of ${LARGE_MESSAGES} messages, median: ${median(openLarge).toFixed(0)} ms`,
      `  memory after start (heap growth after a forced collection): ${mb(heapDelta)} (${(heapDelta / text.length).toFixed(2)} × the single-key text)`,
      `  ratio start / first start on the single-key layout: ${(median(restore) / shownMs).toFixed(3)}`,
    ].join('\n'),
  );
});
