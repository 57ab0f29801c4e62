// The shell tool: one command in the project folder (or the home folder), its output streamed
// into the call's card and returned to the model, capped.
import type { ToolSpec } from '../agent/toolTypes';
import type { RunResult } from '../platform';
import type { ToolDeps } from './deps';
import { capOutput } from './paths';

export const MAX_TIMEOUT_MS = 600_000;
const DEFAULT_TIMEOUT_MS = 120_000;
const LIVE_EVERY_MS = 100;

export const FAILED_NOTE =
  'The command failed. Diagnose the root cause from the output above, fix it (code, config or command), then re-run to verify. Do not give up after one attempt.';

const str = (value: unknown): string => (typeof value === 'string' ? value : '');

export function shellTimeout(arg: unknown, setting: number | undefined): number {
  const wanted = typeof arg === 'number' && Number.isFinite(arg) && arg > 0 ? arg : (setting ?? DEFAULT_TIMEOUT_MS);
  return Math.min(MAX_TIMEOUT_MS, Math.floor(wanted));
}

/**
 * The text the model reads of a finished command. A command without exit code that was neither
 * timed out nor stopped by the user ended by a signal: that is a failure too.
 */
export function shellReport(command: string, run: RunResult): { text: string; output: string; failed: boolean } {
  const output = capOutput([run.stdout, run.stderr].filter((s) => s !== '').join('\n'));
  const failed = run.timedOut || run.code !== 0;
  const code = run.code === null ? 'killed' : String(run.code);
  let text = `$ ${command}\n${output || '(no output)'}\n[exit code: ${code}${run.timedOut ? ', timed out' : ''}]`;
  if (failed) text += `\n\n${FAILED_NOTE}`;
  return { text, output, failed };
}

/** Gathers chunks and hands them on at most every `everyMs`, so a flood of output is not a flood of renders. */
function batched(send: (text: string) => void, everyMs: number): { push: (chunk: string) => void; flush: () => void } {
  let pending = '';
  let timer: ReturnType<typeof setTimeout> | null = null;
  const flush = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (pending === '') return;
    const text = pending;
    pending = '';
    send(text);
  };
  return {
    push(chunk) {
      pending += chunk;
      timer ??= setTimeout(flush, everyMs);
    },
    flush,
  };
}

export function bashTool(deps: ToolDeps): ToolSpec {
  return {
    name: 'bash',
    kind: 'exec',
    description:
      "Run a shell command (Windows: cmd.exe, macOS/Linux: sh) in the project folder, or in the user's home folder when no project is open. Use for builds, tests, git, package managers, and to automate things on the user's computer. Avoid interactive commands and long-running servers. Prefer the dedicated file tools over cat/sed/grep. Non-zero exit codes are reported — read the error, fix the cause, and re-run to verify.",
    parameters: {
      type: 'object',
      properties: {
        command: { type: 'string', description: 'The command to execute.' },
        description: { type: 'string', description: '5-10 word summary of what the command does.' },
        timeout_ms: { type: 'number', description: 'Timeout in ms (default 120000, max 600000).' },
      },
      required: ['command'],
    },
    summarize: (args) => ({ verb: 'Commande', target: str(args.command) }),
    async execute(args, ctx) {
      const command = str(args.command);
      const folder = ctx.root ?? (await deps.folders()).home;
      const timeoutMs = shellTimeout(args.timeout_ms, deps.agentSettings().shellTimeoutMs);
      const live = batched(ctx.onLive, deps.liveEveryMs ?? LIVE_EVERY_MS);
      let run: RunResult;
      try {
        run = await deps.platform.shell.run(folder, command, { timeoutMs, signal: ctx.signal, onChunk: (_stream, chunk) => live.push(chunk) });
      } finally {
        live.flush();
      }
      const { text, output, failed } = shellReport(command, run);
      return {
        content: text,
        isError: failed,
        display: { kind: 'terminal', command, output, code: run.code, durationMs: run.durationMs, timedOut: run.timedOut },
      };
    },
  };
}
