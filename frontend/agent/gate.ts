// The tool gate: which tools are offered, whether a call runs, waits for the user's approval or
// is blocked, and the run of the call with its outcome recorded in the call's `tool` Part.
import type { Platform } from '../platform';
import { abortError, errorText, isAbortError } from '../platform/utils';
import type { ToolFunction } from '../models/streamTypes';
import type { ChatStore } from './chatStore';
import { ruleCanCoverProgram, runsOtherCode } from './commandRisk';
import type { RunRegistry } from './runRegistry';
import type { ToolArgs, ToolResult, ToolSpec } from './toolTypes';
import type { PermissionMode, ToolPart } from './types';

export type Decision = 'allow' | 'ask' | 'block';

/** Where the built-in and MCP tools come from; read afresh at every step. */
export interface ToolSource {
  builtins(): readonly ToolSpec[];
  mcp(): readonly ToolSpec[];
}

export const INTERRUPTED_RESULT = 'Interrupted by the user.';

export const gateTexts = {
  unknownTool: (name: string) => `Error: unknown tool "${name}". Use only the tools provided.`,
  notOffered: (name: string, offered: readonly string[]) =>
    `Error: the tool "${name}" is not available at this step. Use only the tools provided: ${offered.join(', ') || 'none'}.`,
  invalidArgs: (name: string, error: string) => `Error: invalid JSON arguments for ${name}: ${error}. Send valid JSON matching the schema.`,
  blocked: (name: string) =>
    `Blocked: plan mode is active, so ${name} is not allowed. Continue investigating read-only, then call exit_plan_mode with your plan.`,
  rejectedWith: (feedback: string) => `The user rejected this action and said: "${feedback}". Adjust your approach accordingly.`,
  rejected: 'The user rejected this action. Do not retry it unchanged; ask or choose another approach.',
  thrown: (message: string) => `Error: ${message}`,
};

const ABSOLUTE = [/^~(?:[/\\]|$)/, /^[A-Za-z]:[/\\]/, /^\//, /^\\\\/, /^mem:\/\//i];

function isAbsolutePath(path: string): boolean {
  return ABSOLUTE.some((re) => re.test(path));
}

/**
 * Lower-cased, "/"-separated, without trailing slashes, with "." and ".." resolved by text
 * alone ("/a/b/../c" is "/a/c"; ".." never climbs above the path's own root).
 */
export function normalizeLexically(path: string): string {
  let p = path.replace(/\\/g, '/').toLowerCase();
  let prefix = '';
  const m = /^(mem:\/\/|[a-z]:\/|\/\/|\/)/.exec(p);
  if (m) {
    prefix = m[1]!;
    p = p.slice(prefix.length);
  }
  const out: string[] = [];
  for (const seg of p.split('/')) {
    if (seg === '' || seg === '.') continue;
    if (seg === '..') {
      if (out.length > 0 && out[out.length - 1] !== '..') out.pop();
      else if (!prefix) out.push('..');
      continue;
    }
    out.push(seg);
  }
  const joined = prefix + out.join('/');
  return joined.length > prefix.length ? joined : prefix.replace(/\/+$/, '') || prefix;
}

function hasDotDot(path: string): boolean {
  return path.split(/[\\/]/).includes('..');
}

/** Whether a path argument points outside the project folder; decided by text, nothing on disk. */
export function isOutsideProject(root: string | null, path: unknown): boolean {
  if (typeof path !== 'string' || path.trim() === '') return false;
  const p = path.trim();
  if (!isAbsolutePath(p)) {
    // A relative path that climbs out of the folder is outside too.
    if (!root || !hasDotDot(p)) return false;
    return isOutsideProject(root, `${root.replace(/[\\/]+$/, '')}/${p}`);
  }
  if (!root || p.startsWith('~')) return true;
  const folder = normalizeLexically(root);
  const target = normalizeLexically(p);
  if (target === folder) return false;
  return !target.startsWith(folder.endsWith('/') ? folder : `${folder}/`);
}

// Bash splits words on ASCII spaces and tabs only; any other space belongs to the word.
function commandWords(command: unknown): string[] {
  if (typeof command !== 'string') return [];
  return command.split(/[ \t]+/).filter((w) => w !== '');
}

/** The program a command line starts with, as written. */
export function firstCommandWord(command: unknown): string {
  return commandWords(command)[0] ?? '';
}

// Words of plain characters between ASCII blanks: nothing bash would expand, quote, substitute,
// redirect, chain or glob. Checked by what is allowed, so that no unforeseen syntax slips through.
const PLAIN_WORDS = /^[ \t]*[A-Za-z0-9_./:=@+,%-]+(?:[ \t]+[A-Za-z0-9_./:=@+,%-]+)*[ \t]*$/;

// `CI=true rm -rf ~` starts with a variable assignment: its first word names no program, so no
// rule keyed by it may cover the line.
function startsWithAssignment(command: unknown): boolean {
  return firstCommandWord(command).includes('=');
}

/** A single command of one program in plain words, which a `bash:` allow rule may cover. */
export function isSimpleCommand(command: unknown): boolean {
  return typeof command === 'string' && PLAIN_WORDS.test(command) && !startsWithAssignment(command);
}

/** Whether the `bash:` rule of the command's program covers this command. */
export function ruleCoversCommand(command: unknown): boolean {
  return isSimpleCommand(command) && !runsOtherCode(commandWords(command));
}

/** Whether an "always" answer for this call may become an allow rule. */
export function canAlwaysAllow(tool: Pick<ToolSpec, 'name'>, args: ToolArgs): boolean {
  return tool.name !== 'bash' || (!startsWithAssignment(args.command) && ruleCanCoverProgram(firstCommandWord(args.command)));
}

export function allowKey(tool: Pick<ToolSpec, 'name'>, args: ToolArgs, root: string | null): string {
  if (tool.name === 'bash') return `bash:${firstCommandWord(args.command).toLowerCase()}`;
  if (isOutsideProject(root, args.path)) return `${tool.name}:outside`;
  return tool.name;
}

export function decidePermission(
  tool: Pick<ToolSpec, 'name' | 'kind'>,
  args: ToolArgs,
  mode: PermissionMode,
  allow: readonly string[],
  root: string | null,
  /** The tool's own verdict that this call needs the user (asksFirst). */
  asksFirst = false,
): Decision {
  if (tool.name === 'exit_plan_mode') return 'ask';
  if (asksFirst) {
    if (mode === 'bypass') return 'allow';
    return mode === 'plan' && (tool.kind === 'edit' || tool.kind === 'exec') ? 'block' : 'ask';
  }
  if (tool.kind === 'capture') return mode === 'bypass' || allow.includes(allowKey(tool, args, root)) ? 'allow' : 'ask';
  if (isOutsideProject(root, args.path)) {
    if (mode === 'bypass') return 'allow';
    // No rule lets a changing tool act in plan mode, outside the project or not.
    if (mode === 'plan' && tool.kind !== 'read') return 'block';
    return allow.includes(`${tool.name}:outside`) ? 'allow' : 'ask';
  }
  if (tool.kind === 'read' || tool.kind === 'network' || tool.kind === 'meta') return 'allow';
  if (mode === 'plan') return 'block';
  if (mode === 'bypass') return 'allow';
  if (tool.kind === 'edit' && mode === 'acceptEdits') return 'allow';
  if (allow.includes(allowKey(tool, args, root))) {
    return tool.name !== 'bash' || ruleCoversCommand(args.command) ? 'allow' : 'ask';
  }
  return 'ask';
}

export interface GateDeps {
  chat: ChatStore;
  runs: RunRegistry;
  tools: ToolSource;
  platform: Pick<Platform, 'shell' | 'screen'>;
  /** Names of the enabled skills. */
  enabledSkills: () => readonly { name: string }[];
  now?: () => number;
}

export interface ToolCallOutcome {
  result: ToolResult;
  /** Set when an approved plan switched the permission mode. */
  mode?: PermissionMode;
}

export interface Gate {
  offeredTools(hasWorkspace: boolean, webSearch: boolean, mode: PermissionMode): ToolSpec[];
  findTool(name: string): ToolSpec | undefined;
  runToolCall(
    threadId: string,
    messageId: string,
    part: ToolPart,
    spec: ToolSpec | undefined,
    args: ToolArgs | null,
    argError: string | null,
    root: string | null,
    signal: AbortSignal,
    /** Names of the tools offered at this step; no other tool runs. */
    offered: readonly string[],
  ): Promise<ToolCallOutcome>;
}

export function toolFunctions(tools: readonly ToolSpec[]): ToolFunction[] {
  return tools.map((t) => ({ type: 'function', function: { name: t.name, description: t.description, parameters: t.parameters } }));
}

export function createGate(deps: GateDeps): Gate {
  const now = deps.now ?? Date.now;
  const all = () => [...deps.tools.builtins(), ...deps.tools.mcp()];

  return {
    offeredTools(hasWorkspace, webSearch, mode) {
      const skills = deps.enabledSkills().length > 0;
      return all().filter((t) => {
        if (t.needsWorkspace && !hasWorkspace) return false;
        if (t.onlyInMode !== undefined && t.onlyInMode !== mode) return false;
        if (t.kind === 'network' && !webSearch) return false;
        if (t.kind === 'capture' && !deps.platform.screen.available) return false;
        if (t.name === 'bash' && !deps.platform.shell.available) return false;
        if (t.name === 'use_skill' && !skills) return false;
        return true;
      });
    },

    findTool: (name) => all().find((t) => t.name === name),

    async runToolCall(threadId, messageId, part, spec, args, argError, root, signal, offered) {
      const chat = () => deps.chat.getState();
      const patch = (p: Partial<ToolPart>) => chat().patchPart(threadId, messageId, part.id, p);
      const currentDisplay = () => {
        const node = chat().threads[threadId]?.nodes[messageId];
        const stored = node?.role === 'assistant' ? node.parts.find((p) => p.id === part.id) : undefined;
        return stored?.type === 'tool' ? stored.display : undefined;
      };
      // A call that ended keeps no streamed text: its result and display say what it did.
      const finish = (result: ToolResult, status: ToolPart['status'], mode?: PermissionMode): ToolCallOutcome => {
        patch({ status, result: result.content, display: result.display ?? currentDisplay(), endedAt: now(), live: undefined });
        return mode === undefined ? { result } : { result, mode };
      };

      if (!spec) return finish({ content: gateTexts.unknownTool(part.name), isError: true }, 'error');
      // A tool left out of this step (web search off, another mode, no workspace) stays out. One
      // this platform cannot run at all is refused in the platform's words, which say where it runs.
      if (!offered.includes(spec.name)) {
        const missing = spec.name === 'bash' && !deps.platform.shell.available ? deps.platform.shell.unavailable : undefined;
        const content = missing ? gateTexts.thrown(missing) : gateTexts.notOffered(spec.name, offered);
        return finish({ content, isError: true }, 'error');
      }
      if (args === null) return finish({ content: gateTexts.invalidArgs(spec.name, argError ?? ''), isError: true }, 'error');

      const thread = chat().threads[threadId];
      const mode: PermissionMode = thread?.settings.mode ?? 'default';
      const askContext = { root, mode };
      let asksFirst: boolean;
      try {
        asksFirst = (await spec.asksFirst?.(args, askContext)) ?? false;
      } catch {
        asksFirst = true; // when in doubt, the user decides
      }
      const decision = decidePermission(spec, args, mode, thread?.allow ?? [], root, asksFirst);
      if (decision === 'block') return finish({ content: gateTexts.blocked(spec.name), isError: true }, 'denied');

      // Only the user's answer on the card resolves this wait. A call the tool always asks
      // for, and a further question inside a call, cannot be answered with a lasting rule.
      const waitForUser = (lasting: boolean) => {
        patch(lasting ? { status: 'awaiting' } : { status: 'awaiting', alwaysAsks: true });
        deps.runs.getState().setPhase(threadId, 'waiting');
        return deps.runs.getState().awaitPermission(part.id);
      };

      let newMode: PermissionMode | undefined;
      let prepared: unknown;
      if (decision === 'ask') {
        if (spec.prepare) {
          // The card shows the change that will be made; a call that cannot apply fails unasked.
          try {
            const ready = await spec.prepare(args, askContext);
            prepared = ready.value;
            if (ready.display) patch({ display: ready.display });
          } catch (error) {
            const message = errorText(error);
            return finish({ content: gateTexts.thrown(message), isError: true, display: { kind: 'text', text: message } }, 'error');
          }
        }
        const isPlan = spec.name === 'exit_plan_mode';
        const planText = typeof args.plan === 'string' ? args.plan : '';
        if (isPlan) patch({ display: { kind: 'plan', plan: planText } });
        const response = await waitForUser(!asksFirst);
        if (signal.aborted) throw abortError();
        if (!response.allow) {
          if (isPlan) patch({ display: { kind: 'plan', plan: planText, approved: false } });
          const feedback = response.feedback?.trim() ?? '';
          const content = feedback ? gateTexts.rejectedWith(feedback) : gateTexts.rejected;
          return finish({ content, isError: true }, 'denied');
        }
        if (isPlan) {
          newMode = response.always ? 'acceptEdits' : 'default';
          chat().setThreadSettings(threadId, { mode: newMode });
        } else if (response.always && !asksFirst && canAlwaysAllow(spec, args)) {
          chat().addAllowRule(threadId, allowKey(spec, args, root));
        }
      }

      patch({ status: 'running', startedAt: now() });
      deps.runs.getState().setPhase(threadId, 'tool');
      // Text that arrives once the call has ended (a late chunk) no longer belongs to it.
      let ended = false;
      try {
        const result = await spec.execute(args, {
          root,
          threadId,
          messageId,
          partId: part.id,
          signal,
          mode: newMode ?? mode,
          onLive: (chunk) => {
            if (!ended) chat().appendPartText(threadId, messageId, part.id, chunk);
          },
          prepared,
          confirm: async (display) => {
            patch({ display });
            const response = await waitForUser(false);
            if (signal.aborted) throw abortError();
            patch({ status: 'running' });
            deps.runs.getState().setPhase(threadId, 'tool');
            return response.allow;
          },
        });
        ended = true;
        return finish(result, result.isError ? 'error' : 'done', newMode);
      } catch (error) {
        ended = true;
        if (isAbortError(error) || signal.aborted) {
          patch({ status: 'error', result: INTERRUPTED_RESULT, endedAt: now(), live: undefined });
          throw isAbortError(error) ? error : abortError();
        }
        const message = errorText(error);
        return finish({ content: gateTexts.thrown(message), isError: true, display: { kind: 'text', text: message } }, 'error', newMode);
      }
    },
  };
}
