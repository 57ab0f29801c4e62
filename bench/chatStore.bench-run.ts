// The conversation store at scale: 2,000 Threads holding 100,000 messages. Time to restore it
// from the key-value store at start-up, to persist it after one change, the cost of one change
// itself, and the memory it takes.
import { IDBFactory } from 'fake-indexeddb';
import v8 from 'node:v8';
import vm from 'node:vm';
import { it } from 'vitest';
import { chatEnvelopeText, createChatStore, emptyChat, repairThread, sanitizeChat, type PersistedChat } from '../frontend/agent/chatStore';
import type { AssistantNode, Thread, UserNode } from '../frontend/agent/types';
import { debouncedKeyval, openKeyvalStore } from '../frontend/stores/keyval';
import { defaultAgentSettings } from '../frontend/stores/settingsTypes';
import { defaultThreadSettings } from '../frontend/agent/chatStore';

const THREADS = 2000;
const MESSAGES_PER_THREAD = 50;

const SENTENCE = 'Voici une phrase de réponse typique, avec un peu de code `npm test` et des détails. ';

function makeThread(t: number): Thread {
  const nodes: Thread['nodes'] = {};
  const children: Thread['children'] = {};
  const active: Thread['active'] = {};
  let parent: string | null = null;
  for (let m = 0; m < MESSAGES_PER_THREAD; m++) {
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

it('conversation store: 2,000 Threads, 100,000 messages', async () => {
  const state: PersistedChat = emptyChat();
  for (let t = 0; t < THREADS; t++) state.threads[`t_${t}`] = makeThread(t);
  state.activeThreadId = 't_0';
  state.openTabs = ['t_0'];
  const [, stringifyMs] = await timed(() => JSON.stringify({ state, version: 0 }));
  const text = chatEnvelopeText(state);

  const factory = new IDBFactory();
  const seed = openKeyvalStore(undefined, undefined, () => factory);
  await seed.set('tolva.chat.v1', text);
  await seed.keys();

  const runs = 5;
  const restore: number[] = [];
  const persist: number[] = [];
  const change: number[] = [];
  const first: number[] = [];
  const assemble: number[] = [];
  let heapDelta = 0;
  for (let r = 0; r < runs; r++) {
    gc();
    const before = process.memoryUsage().heapUsed;
    const keyval = openKeyvalStore(undefined, undefined, () => factory);
    await keyval.connection();
    const backend = debouncedKeyval(keyval);
    const store = createChatStore({ backend });
    const [, restoreMs] = await timed(() => store.getState().hydrate());
    restore.push(restoreMs);
    if (Object.keys(store.getState().threads).length !== THREADS) throw new Error('restore lost Threads');
    gc();
    heapDelta = Math.max(heapDelta, process.memoryUsage().heapUsed - before);
    if (!store.getState().hydrated) throw new Error('not restored');

    // One streamed delta into the newest answer: the change itself, then the write it causes.
    const s = store.getState();
    const thread = s.threads.t_0!;
    const last = `a_0_${MESSAGES_PER_THREAD - 1}`;
    const partId = (thread.nodes[last] as AssistantNode).parts[0]!.id;
    const write = () =>
      timed(async () => {
        await backend.flush();
        await keyval.keys();
      });
    const [, changeMs] = await timed(() => s.appendPartText('t_0', last, partId, ' encore un mot'));
    change.push(changeMs);
    // The first write after start-up serialises every Thread; later ones only the changed Thread.
    const [, firstMs] = await write();
    first.push(firstMs);
    s.appendPartText('t_0', last, partId, ' et un autre');
    const [, persistMs] = await write();
    persist.push(persistMs);
    s.appendPartText('t_0', last, partId, ' encore');
    const [, assembleMs] = await timed(() => chatEnvelopeText(store.getState()));
    assemble.push(assembleMs);
    backend.cancelPending();
    keyval.connection().then((db) => db.close());
  }
  // Where restoring spends its time.
  const reader = openKeyvalStore(undefined, undefined, () => factory);
  const [raw, readMs] = await timed(() => reader.get<string>('tolva.chat.v1'));
  const [parsed, parseMs] = await timed(() => JSON.parse(raw!) as { state: Record<string, unknown> });
  const [, checkMs] = await timed(() => {
    const { state: clean } = sanitizeChat(parsed.state, defaultAgentSettings());
    for (const t of Object.values(clean.threads)) repairThread(t);
  });

  const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
  const messages = THREADS * MESSAGES_PER_THREAD;
  console.log(
    [
      `conversation store: ${THREADS} Threads, ${messages} messages, stored text ${mb(text.length)}`,
      `  serialise the whole store: ${stringifyMs.toFixed(0)} ms`,
      `  restore at start-up (read, parse, check, repair), median of ${runs}: ${median(restore).toFixed(0)} ms (min ${Math.min(...restore).toFixed(0)}, max ${Math.max(...restore).toFixed(0)})`,
      `    of which: key-value read ${readMs.toFixed(0)} ms, JSON parse ${parseMs.toFixed(0)} ms, shape checks and repair ${checkMs.toFixed(0)} ms`,
      `  one change (a streamed delta), median: ${(median(change) * 1000).toFixed(0)} µs`,
      `  first write after start-up (every Thread serialised + write), median: ${median(first).toFixed(0)} ms`,
      `  persist after one change (changed Thread serialised, text assembled, written), median: ${median(persist).toFixed(0)} ms`,
      `    of which the text (changed Thread serialised, the others reused), median: ${median(assemble).toFixed(0)} ms; the rest is the key-value store's write`,
      `  memory of the restored store (heap growth after a forced collection): ${mb(heapDelta)} (${(heapDelta / text.length).toFixed(1)} × the stored text)`,
      `  ratio restore / plain JSON.stringify of the store: ${(median(restore) / stringifyMs).toFixed(1)}`,
      `  ratio first write / write after one change: ${(median(first) / median(persist)).toFixed(1)}`,
    ].join('\n'),
  );
});
