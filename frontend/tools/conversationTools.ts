// The tools that act only on the conversation: task list, artifacts, memory notes, questions.
import { appendProjectMemory, MEMORY_FILE, withGlobalMemoryLine } from '../agent/memory';
import type { ToolSpec } from '../agent/toolTypes';
import type { ArtifactType, Todo } from '../agent/types';
import { makeId } from '../platform/utils';
import type { ToolDeps } from './deps';

const str = (value: unknown): string => (typeof value === 'string' ? value : '');

const TODO_STATUSES = ['pending', 'in_progress', 'completed'] as const;
const ARTIFACT_TYPES: readonly ArtifactType[] = ['html', 'svg', 'markdown', 'code', 'mermaid'];
const ARTIFACT_ID = 48;
const QUESTION_OPTIONS = 4;

/** The new list; an item keeps the id of the old item at its position when the content is the same. */
export function nextTodos(old: readonly Todo[], items: unknown): Todo[] {
  if (!Array.isArray(items)) throw new Error('todos must be an array of {content, status, activeForm}.');
  return items.map((raw: unknown, i) => {
    const item = (typeof raw === 'object' && raw !== null ? raw : {}) as Record<string, unknown>;
    const content = str(item.content);
    const status = TODO_STATUSES.find((s) => s === item.status) ?? 'pending';
    const activeForm = str(item.activeForm);
    const id = old[i]?.content === content ? old[i]!.id : makeId('td_');
    return { id, content, status, ...(activeForm ? { activeForm } : {}) };
  });
}

function todoWriteTool(deps: ToolDeps): ToolSpec {
  return {
    name: 'todo_write',
    kind: 'meta',
    description:
      'Create or update the task list shown to the user. Use it for any task with 3+ steps: write the plan first, keep exactly one item in_progress, mark items completed as soon as they are done. Always send the full list.',
    parameters: {
      type: 'object',
      properties: {
        todos: {
          type: 'array',
          items: {
            type: 'object',
            properties: {
              content: { type: 'string', description: 'Imperative description, e.g. "Fix the off-by-one in cartTotal".' },
              status: { type: 'string', enum: [...TODO_STATUSES] },
              activeForm: { type: 'string', description: 'Present continuous form shown while in progress.' },
            },
            required: ['content', 'status'],
          },
        },
      },
      required: ['todos'],
    },
    summarize: (args) => {
      if (!Array.isArray(args.todos)) return { verb: 'Tâches' };
      const done = args.todos.filter((t: unknown) => (t as { status?: unknown } | null)?.status === 'completed').length;
      return { verb: 'Tâches', target: `${done}/${args.todos.length}` };
    },
    async execute(args, ctx) {
      const old = deps.chat.getState().threads[ctx.threadId]?.todos ?? [];
      const todos = nextTodos(old, args.todos);
      deps.chat.getState().setTodos(ctx.threadId, todos);
      const mark = (t: Todo) => (t.status === 'completed' ? '[x] ' : t.status === 'in_progress' ? '[>] ' : '[ ] ');
      const lines = todos.map((t) => `${mark(t)}${t.content}`);
      return { content: ['Task list updated:', ...lines].join('\n'), display: { kind: 'todos', todos } };
    },
  };
}

export function artifactId(id: unknown, title: unknown): string {
  const base = str(id) || str(title) || 'artifact';
  return base
    .toLowerCase()
    .replace(/[^a-z0-9-]+/g, '-')
    .slice(0, ARTIFACT_ID);
}

function createArtifactTool(deps: ToolDeps): ToolSpec {
  return {
    name: 'create_artifact',
    kind: 'meta',
    description:
      'Show substantial standalone content in the side panel: complete HTML pages/apps (inline CSS/JS, no external network), SVG graphics, long markdown documents, or self-contained code (>20 lines) the user will reuse. Reuse the same id to publish a new version. Do NOT use for short snippets or for files that belong in the workspace (use write_file).',
    parameters: {
      type: 'object',
      properties: {
        id: { type: 'string', description: 'kebab-case identifier, stable across versions.' },
        type: { type: 'string', enum: [...ARTIFACT_TYPES] },
        title: { type: 'string' },
        language: { type: 'string', description: 'For type=code: language name.' },
        content: { type: 'string', description: 'Full content (never a diff).' },
      },
      required: ['id', 'type', 'title', 'content'],
    },
    summarize: (args) => ({ verb: 'Artefact', target: str(args.title) }),
    async execute(args, ctx) {
      const id = artifactId(args.id, args.title);
      const title = str(args.title);
      const type = ARTIFACT_TYPES.find((t) => t === args.type);
      if (!type) throw new Error(`type must be one of ${ARTIFACT_TYPES.join(', ')}.`);
      const language = str(args.language);
      const meta = { id, title, type, ...(language ? { language } : {}) };
      const version = deps.chat.getState().upsertArtifact(ctx.threadId, meta, str(args.content), ctx.messageId);
      deps.showArtifact?.(ctx.threadId, id);
      return {
        content: `Artifact "${title}" (${id}) saved as version ${version} and displayed to the user.`,
        display: { kind: 'artifact', artifactId: id, title, type, version },
      };
    },
  };
}

export function memoryLine(note: unknown): string {
  return `- ${str(note).trim().replace(/^-\s*/, '')}`;
}

// Line breaks as readers of the memory file see them: a note stays one line of the file.
const LINE_BREAK = /[\n\r\v\f\u0085\u2028\u2029]/;

export const MULTILINE_NOTE = 'memory_write takes one line: a single concise fact, without line breaks. Nothing was saved.';

/** The memory line of a note, refusing a note of several lines. */
function noteLine(note: unknown): string {
  const line = memoryLine(note);
  if (LINE_BREAK.test(line)) throw new Error(MULTILINE_NOTE);
  return line;
}

function memoryWriteTool(deps: ToolDeps): ToolSpec {
  return {
    name: 'memory_write',
    kind: 'meta',
    description:
      'Save a durable fact to long-term memory: project conventions, user preferences, decisions. Stored in .agentrules at the workspace root (or global memory when no folder is open). Only for facts that will matter in future sessions.',
    parameters: {
      type: 'object',
      properties: { note: { type: 'string', description: 'One concise fact.' } },
      required: ['note'],
    },
    summarize: () => ({ verb: 'Mémoire' }),
    // Notes become instructions of every later prompt: a page the model read must not plant
    // them unseen, in any mode that asks at all.
    asksFirst: () => true,
    // A note of several lines fails before the card is shown.
    prepare: async (args) => ({ value: noteLine(args.note) }),
    async execute(args, ctx) {
      const line = noteLine(args.note);
      if (ctx.root) {
        await appendProjectMemory(deps.platform.fs, ctx.root, line);
        return { content: `Saved to ${MEMORY_FILE}.`, display: { kind: 'text', text: line } };
      }
      deps.setGlobalMemory(withGlobalMemoryLine(deps.agentSettings().memory, line));
      return { content: 'Saved to global memory.', display: { kind: 'text', text: line } };
    },
  };
}

function askUserTool(deps: ToolDeps): ToolSpec {
  return {
    name: 'ask_user',
    kind: 'meta',
    description:
      'Ask the user a question and wait for the answer, then continue — usable in the middle of a task. Use it when the request is ambiguous and a wrong guess would waste real work, or when a decision is genuinely theirs (a name, a style, which option). Offer 2-4 short, concrete options. Do not use it for routine confirmations or details you can decide yourself.',
    parameters: {
      type: 'object',
      properties: {
        question: { type: 'string' },
        options: { type: 'array', items: { type: 'string' }, description: '2-4 short answer choices.' },
      },
      required: ['question'],
    },
    summarize: () => ({ verb: 'Question' }),
    async execute(args, ctx) {
      const question = str(args.question);
      const options = (Array.isArray(args.options) ? args.options : []).filter((o): o is string => typeof o === 'string').slice(0, QUESTION_OPTIONS);
      const chat = deps.chat.getState;
      const runs = deps.runs.getState;
      chat().patchPart(ctx.threadId, ctx.messageId, ctx.partId, { status: 'awaiting', display: { kind: 'question', question, options } });
      runs().setPhase(ctx.threadId, 'waiting');
      const answer = await runs().awaitAnswer(ctx.partId);
      chat().patchPart(ctx.threadId, ctx.messageId, ctx.partId, { status: 'running' });
      runs().setPhase(ctx.threadId, 'tool');
      return { content: `The user answered: ${answer}`, display: { kind: 'question', question, options, answer } };
    },
  };
}

export function conversationTools(deps: ToolDeps): ToolSpec[] {
  return [todoWriteTool(deps), createArtifactTool(deps), memoryWriteTool(deps), askUserTool(deps)];
}
