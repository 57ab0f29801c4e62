// The file tools: read, edit, write, list, find by glob, search contents.
import { isOutsideProject } from '../agent/gate';
import type { AskContext, ToolArgs, ToolSpec } from '../agent/toolTypes';
import type { DirEntry } from '../platform';
import { languageForPath, relativeToRoot } from '../platform/utils';
import type { ToolDeps } from './deps';
import { planFileChange, type FileChange } from './fileChange';
import { isProtectedPath } from './protectedPaths';
import { NO_PROJECT, READ_WINDOW, numberLines, resolveToolPath, splitLines } from './paths';

const str = (value: unknown): string => (typeof value === 'string' ? value : '');
const num = (value: unknown): number | undefined => (typeof value === 'number' && Number.isFinite(value) ? value : undefined);
const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));

const PATH_ANYWHERE = 'Path relative to the project, or absolute / ~/… anywhere.';

export const GLOB_LIMIT = 300;
export const GREP_LIMIT = 200;
export const LIST_LIMIT = 600;

function relTarget(args: ToolArgs, root: string | null): string {
  return relativeToRoot(root, str(args.path));
}

function readFileTool(deps: ToolDeps): ToolSpec {
  return {
    name: 'read_file',
    kind: 'read',
    description:
      'Read a text file: relative to the project, or anywhere on the computer with an absolute path or ~/… (the user approves access outside the project). Returns lines prefixed with line numbers (cat -n style). Use offset/limit for large files. Always read a file before editing it.',
    parameters: {
      type: 'object',
      properties: {
        path: { type: 'string', description: 'Path relative to the project, or absolute / ~/… anywhere on the computer.' },
        offset: { type: 'number', description: '1-based line to start from.' },
        limit: { type: 'number', description: 'Max lines to return (default 2000).' },
      },
      required: ['path'],
    },
    summarize: (args, root) => ({ verb: 'Lecture', target: relTarget(args, root) }),
    async execute(args, ctx) {
      const target = await resolveToolPath(deps.folders, ctx.root, args.path, false);
      const lines = splitLines(await deps.platform.fs.readFile(target.root, target.path));
      const start = Math.max(1, Math.floor(num(args.offset) ?? 1));
      const count = clamp(Math.floor(num(args.limit) ?? READ_WINDOW), 1, READ_WINDOW);
      const taken = lines.slice(start - 1, start - 1 + count);
      let content = taken.length > 0 ? numberLines(taken, start) : '(empty file)';
      const next = start + taken.length;
      const remaining = lines.length - (next - 1);
      if (taken.length > 0 && remaining > 0) content += `\n\n[${remaining} more lines — call again with offset=${next}]`;
      return {
        content,
        display: {
          kind: 'file',
          path: target.shown,
          content: taken.join('\n'),
          language: languageForPath(target.shown),
          startLine: start,
          totalLines: lines.length,
        },
      };
    },
  };
}

function excerptAround(after: string, inserted: string): string {
  const lines = splitLines(after);
  const at = inserted === '' ? -1 : after.indexOf(inserted);
  const line = at < 0 ? 1 : after.slice(0, at).split('\n').length;
  const start = Math.max(1, line - 3);
  const length = inserted.split('\n').length + 6;
  return numberLines(lines.slice(start - 1, start - 1 + length), start);
}

/** edit_file and write_file: the card's diff and the write come from one planFileChange. */
function changeTool(deps: ToolDeps, name: 'edit_file' | 'write_file'): Pick<ToolSpec, 'asksFirst' | 'prepare' | 'execute'> {
  const plan = (args: ToolArgs, root: string | null, expected?: string) =>
    planFileChange(deps.platform.fs, deps.folders, root, name, args, expected);
  const diffOf = (c: FileChange) => ({
    kind: 'diff' as const,
    path: c.target.shown,
    before: c.before,
    after: c.after,
    added: c.added,
    removed: c.removed,
    ...(name === 'write_file' ? { created: !c.existed } : {}),
  });
  return {
    asksFirst: (args: ToolArgs, ctx: AskContext) => isProtectedPath(ctx.root, args.path),
    prepare: async (args, ctx) => {
      const change = await plan(args, ctx.root);
      return { value: change.before, display: diffOf(change) };
    },
    async execute(args, ctx) {
      const expected = typeof ctx.prepared === 'string' ? ctx.prepared : undefined;
      const change = await plan(args, ctx.root, expected);
      const { target } = change;
      const fs = deps.platform.fs;
      if (name === 'write_file' && isOutsideProject(ctx.root, args.path)) {
        // Outside the project the workspace command does not create missing parents.
        await fs.createDir(target.root);
      }
      await fs.writeFile(target.root, target.path, change.after);
      if (name === 'write_file') {
        const n = str(args.content).split('\n').length;
        return { content: `${change.existed ? 'Overwrote' : 'Created'} ${target.shown} (${n} lines).`, display: diffOf(change) };
      }
      const times = args.replace_all === true && change.count > 1 ? ` (${change.count} occurrences)` : '';
      const head = `Edited ${target.shown}${times}. +${change.added} \u2212${change.removed}`;
      return { content: `${head}\n${excerptAround(change.after, change.inserted)}`, display: diffOf(change) };
    },
  };
}

function editFileTool(deps: ToolDeps): ToolSpec {
  const { asksFirst, prepare, execute } = changeTool(deps, 'edit_file');
  return {
    name: 'edit_file',
    kind: 'edit',
    description:
      'Surgical edit (in the project, or anywhere with an absolute path / ~/…): replace an exact string in a file. old_string must match the file exactly (including indentation) and be unique unless replace_all is true — include enough surrounding lines to make it unique. Read the file first. To create a file use write_file.',
    parameters: {
      type: 'object',
      properties: {
        path: { type: 'string', description: PATH_ANYWHERE },
        old_string: { type: 'string', description: 'Exact text to replace (no line-number prefixes).' },
        new_string: { type: 'string', description: 'Replacement text (must differ from old_string).' },
        replace_all: { type: 'boolean', description: 'Replace every occurrence (default false).' },
      },
      required: ['path', 'old_string', 'new_string'],
    },
    summarize: (args, root) => ({ verb: 'Modification', target: relTarget(args, root) }),
    asksFirst,
    prepare,
    execute,
  };
}

function writeFileTool(deps: ToolDeps): ToolSpec {
  const { asksFirst, prepare, execute } = changeTool(deps, 'write_file');
  return {
    name: 'write_file',
    kind: 'edit',
    description:
      'Create a new file or fully overwrite an existing one — in the project (relative path) or anywhere on the computer (absolute path or ~/…, with the user’s approval). Prefer edit_file for changes to existing files. Parent folders are created automatically.',
    parameters: {
      type: 'object',
      properties: {
        path: { type: 'string', description: PATH_ANYWHERE },
        content: { type: 'string', description: 'Complete file content.' },
      },
      required: ['path', 'content'],
    },
    summarize: (args, root) => ({ verb: 'Écriture', target: relTarget(args, root) }),
    asksFirst,
    prepare,
    execute,
  };
}

/** Depth first, two spaces per level, "/" after folders; stops after `limit` + 1 entries. */
export function treeLines(entries: readonly DirEntry[], limit = LIST_LIMIT): { lines: string[]; truncated: boolean } {
  const lines: string[] = [];
  const walk = (list: readonly DirEntry[], level: number) => {
    for (const e of list) {
      if (lines.length > limit) return;
      lines.push(`${'  '.repeat(level)}${e.name}${e.isDir ? '/' : ''}`);
      if (e.children) walk(e.children, level + 1);
    }
  };
  walk(entries, 0);
  return { lines, truncated: lines.length > limit };
}

function listDirectoryTool(deps: ToolDeps): ToolSpec {
  return {
    name: 'list_directory',
    kind: 'read',
    description:
      'List files and folders as a tree (project folder, or any folder with an absolute path / ~/…). Common build/dependency folders (node_modules, .git, dist, target…) are skipped.',
    parameters: {
      type: 'object',
      properties: {
        path: { type: 'string', description: 'Folder relative to the workspace root (default ".").' },
        depth: { type: 'number', description: 'Recursion depth, 1-4 (default 2).' },
      },
    },
    summarize: (args) => {
      const p = str(args.path).trim();
      return { verb: 'Exploration', target: p === '' || p === '.' ? 'racine' : p };
    },
    async execute(args, ctx) {
      const target = await resolveToolPath(deps.folders, ctx.root, args.path, true);
      const depth = clamp(Math.floor(num(args.depth) ?? 2), 1, 4);
      const { lines, truncated } = treeLines(await deps.platform.fs.listDir(target.root, target.path, depth));
      const text = lines.length > 0 ? lines.join('\n') : '(empty)';
      return { content: truncated ? `${text}\n… (truncated)` : text, display: { kind: 'tree', text } };
    },
  };
}

function globTool(deps: ToolDeps): ToolSpec {
  return {
    name: 'glob',
    kind: 'read',
    needsWorkspace: true,
    description: 'Find files by glob pattern, e.g. "src/**/*.tsx" or "*.json". Returns matching paths relative to the workspace root.',
    parameters: {
      type: 'object',
      properties: { pattern: { type: 'string', description: 'Glob pattern (supports **, *, ?, {a,b}).' } },
      required: ['pattern'],
    },
    summarize: (args) => ({ verb: 'Recherche de fichiers', target: str(args.pattern) }),
    async execute(args, ctx) {
      if (!ctx.root) throw new Error(NO_PROJECT);
      const items = await deps.platform.fs.glob(ctx.root, str(args.pattern), GLOB_LIMIT);
      const truncated = items.length >= GLOB_LIMIT;
      let content = items.length > 0 ? items.join('\n') : 'No files matched.';
      if (items.length === GLOB_LIMIT) content += `\n… (first ${GLOB_LIMIT} results)`;
      return { content, display: { kind: 'list', items, truncated } };
    },
  };
}

function grepTool(deps: ToolDeps): ToolSpec {
  return {
    name: 'grep',
    kind: 'read',
    needsWorkspace: true,
    description: 'Search file contents with a regular expression. Returns path:line: text matches. Narrow with a glob such as "**/*.ts".',
    parameters: {
      type: 'object',
      properties: {
        pattern: { type: 'string', description: 'Regular expression (RE2 syntax: no lookaround or backreferences).' },
        glob: { type: 'string', description: 'Optional file filter glob.' },
        case_insensitive: { type: 'boolean' },
      },
      required: ['pattern'],
    },
    summarize: (args) => ({ verb: 'Recherche', target: `« ${str(args.pattern)} »` }),
    async execute(args, ctx) {
      if (!ctx.root) throw new Error(NO_PROJECT);
      const glob = str(args.glob).trim();
      const matches = await deps.platform.fs.grep(ctx.root, str(args.pattern), {
        glob: glob || null,
        caseInsensitive: args.case_insensitive === true,
        maxResults: GREP_LIMIT,
      });
      const content = matches.length > 0 ? matches.map((m) => `${m.path}:${m.line}: ${m.text.trim()}`).join('\n') : 'No matches.';
      return { content, display: { kind: 'matches', matches, truncated: matches.length >= GREP_LIMIT } };
    },
  };
}

export function fileTools(deps: ToolDeps): ToolSpec[] {
  return [readFileTool(deps), editFileTool(deps), writeFileTool(deps), listDirectoryTool(deps), globTool(deps), grepTool(deps)];
}
