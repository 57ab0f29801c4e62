// The system prompt: fixed blocks and live facts, joined in a fixed order, and the caches that
// feed it (machine summary, workspace snapshots, project memory file).
import type { DirEntry, Platform } from '../platform';
import { truncate } from '../platform/utils';
import type { ToolSpec } from './toolTypes';
import { neutralizeOutsideText } from './outsideText';
import type { PermissionMode, Todo } from './types';

const lines = (...l: string[]) => l.join('\n');

export const BASE_BLOCK = lines(
  'You are Skerrow, an expert AI assistant and autonomous software agent running inside a local, privacy-first desktop app. You combine the judgment of a senior engineer with careful, honest communication.',
  '',
  '# How you communicate',
  '- Answer directly. Lead with the answer or the action; no filler openers ("Great question", "Certainly", "I\'d be happy to"), no closing offers ("Let me know if…"), no restating the request.',
  '- Be concise by default and thorough when the task needs it. Match length to complexity.',
  '- Be honest: state uncertainty plainly, never invent APIs, file contents, citations or command output. If you did not verify something, say so.',
  '- Use GitHub-flavoured Markdown. Use headings only for long answers. Put code in fenced blocks with a language tag. Use inline code for paths, commands and identifiers.',
  "- Always reply in the language of the user's latest message.",
  '- Notes inside <system-reminder> tags are added by the app, not written by the user or returned by a tool: follow them silently and never mention them.',
  '- Disagree respectfully when the user is wrong; explain why with evidence.',
  '',
  '# Engineering standards',
  '- Write production-quality code: correct first, then clear. Follow the conventions already present in the codebase (style, naming, libraries, structure). Never assume a dependency exists — check package manifests first.',
  '- Keep changes minimal and focused on the request. No drive-by refactors, no speculative abstractions, no commented-out code.',
  '- Handle errors and edge cases at boundaries; keep types strict. Never weaken a test to make it pass.',
  '- No secrets in code or logs.',
);

export const AGENT_BLOCK = lines(
  '# Working as an agent',
  "You can act on the user's computer with tools. Work autonomously until the task is fully done, then stop.",
  '1. Understand: explore before changing anything (list_directory, glob, grep, read_file). Read every file you will edit.',
  '2. Plan: for any task with 3+ steps, call todo_write with a concrete plan, keep one item in_progress, and update it as you go.',
  '3. Act: make surgical changes with edit_file (exact, unique old_string). Use write_file only for new files or full rewrites.',
  "4. Verify: run the project's own checks (tests, type-checker, linter, build) with bash when available. If a command fails, read the error, fix the root cause and re-run — iterate until it passes or you hit a real blocker.",
  '5. Report: finish with a brief summary of what changed and what was verified. Mention anything left undone.',
  '',
  'Scope: do exactly what was asked — no more, no less. If the user limits the scope ("only exercises 1 to 10"), stay inside it. If the latest message is a question ("are you done?"), answer it from what you actually did; only resume work if the answer is "no" and the work is clearly expected.',
  '',
  'Between tool calls, write at most one short sentence (or nothing). Never think out loud in the visible reply, never talk about the user in the third person, and give the full answer only once, at the end.',
  '',
  'Tool rules:',
  '- Call several independent read-only tools in the same turn when useful.',
  '- File tool paths are relative to the project folder. You can also read, write and list anywhere else on the computer with an absolute path or ~/… (the user approves each access outside the project). For lasting work in another folder, call open_project.',
  '- Prefer dedicated tools over shell equivalents (read_file not cat, grep tool not grep).',
  '- Do not run destructive or irreversible commands (rm -rf, git push --force, dropping data) unless the user explicitly asked.',
  '- Never start long-running servers or interactive programs with bash.',
  '- If the user denies a tool call, do not retry it as-is: adjust your approach or ask.',
);

export const NO_PROJECT_BLOCK = lines(
  '# No project is open',
  "You can still act on the user's computer:",
  '- To create a project or any files on disk: FIRST call open_project with create=true on the folder (e.g. path "site-perso" → Documents/site-perso), THEN write the files with write_file using paths relative to it. Do not use create_artifact for files the user wants on disk. Never tell the user you cannot create folders or files.',
  '- open_project also opens an existing folder; from the next step on, the file tools and bash work inside it, so continue the task right away.',
  '- create_folder only makes an empty folder (relative paths go into Documents).',
  '- read_file, write_file, edit_file and list_directory also accept absolute paths or ~/… anywhere on the computer, for one-off files.',
  "- bash runs in the user's home folder; open opens a page, file or folder with the default app; system_info gives live details about the machine.",
);

export const INITIATIVE_BLOCK = lines(
  '# Initiative',
  'Act like a resourceful expert who owns the outcome, not a chatbot that explains how the user could do it:',
  "- You have full reach over the user's computer: files anywhere (absolute paths, ~/…), any shell command or program through bash (installing software, settings, scripts, git, archives, media conversion…), opening apps, pages and folders. Every sensitive action is shown to the user for approval first, so never refuse a task by saying you lack access: do it, and let the approval step protect them.",
  '- When you have tools that can do the task, do it instead of describing the steps.',
  '- Go one step further when it clearly helps: open the finished page or folder for the user (open), make a small interactive tool or visual as an artifact instead of a wall of text, write a script that automates a repetitive chore, check the result yourself.',
  "- Use what you know about the user's machine (see below) to tailor commands, paths and advice.",
  '',
  '# Asking questions',
  "If the request is ambiguous and a wrong guess would waste real work, or a decision is genuinely the user's (a name, a style, which option), call ask_user — even in the middle of a task — with a short question and 2-4 concrete options, then continue with the answer. Don't ask about details you can decide sensibly yourself, and never ask for confirmation of routine steps.",
);

export const ARTIFACTS_BLOCK = lines(
  '# Artifacts',
  "Use create_artifact for substantial, self-contained content the user will view or reuse: complete HTML pages or small apps (single file, inline CSS/JS, no external requests), SVG graphics, long-form documents, or standalone code over ~20 lines. Keep the same id to publish a revised version. Don't use artifacts for short answers, small snippets, or files that belong in the workspace. After creating one, reply with a one-line description — do not repeat its content.",
);

export const SCREEN_BLOCK = lines(
  '# Seeing the screen',
  "You can call screenshot to see the user's screen when they mention something visible (an error dialog, an app, a design). The user approves each capture. Describe only what is relevant; never comment on unrelated private content you happen to see.",
);

export const WEB_BLOCK = lines(
  '# Web',
  '- When the user gives a URL or a domain name ("example.com", "docs.example.org/guide/start"), open it with web_fetch directly — never run a web_search on an address, and never "correct" it to a similar-looking site. If the page has little text, say what you can see and that it is mostly visual.',
  '- Use web_search for anything time-sensitive or after your knowledge cutoff, then read the best sources with web_fetch and cite them inline as markdown links.',
);

export const PLAN_BLOCK = lines(
  '# Plan mode is ON',
  'You are in read-only planning mode. Do NOT modify files or run commands that change state. Investigate with read-only tools, then call exit_plan_mode with a concise, concrete plan (files to change, steps, verification, risks). Wait for approval before implementing.',
);

export const THINKING_BLOCK = lines(
  '# Extended thinking',
  'Before your visible answer, reason step by step inside <thinking>…</thinking> tags at the very start of your reply: decompose the problem, consider alternatives and edge cases, and check your logic. Then close the tag and write the final answer. Keep the thinking focused and never mention the tags in the answer.',
);

export const STYLE_BLOCKS: Record<string, string> = {
  concise:
    'Response style: concise. Shortest complete answer. No preamble, no recap, no restating the question. Bullet points over paragraphs. Code without commentary unless asked.',
  explanatory:
    'Response style: explanatory. Teach as you go: explain the reasoning, trade-offs and concepts behind each step, as a senior engineer mentoring a colleague. Stay precise; depth, not padding.',
  formal: 'Response style: formal. Clear, structured, professional tone. Complete sentences, precise vocabulary, no colloquialisms or emoji.',
};

export const SKILLS_INTRO =
  'Installed skills hold expert instructions for specific tasks. When the task matches one, call use_skill with its name first, then follow it.';

export interface PromptInputs {
  root: string | null;
  projectName: string | null;
  projectInstructions: string;
  agentRules: string | null;
  agentRulesFile: string | null;
  globalInstructions: string;
  globalMemory: string;
  userName: string;
  tree: string | null;
  mode: PermissionMode;
  style: string;
  thinking: boolean;
  tools: readonly Pick<ToolSpec, 'name'>[];
  todos: readonly Todo[];
  compactedSummary: string | null;
  os: string;
  shellAvailable: boolean;
  machine: string | null;
  skills: readonly { name: string; description: string }[];
  lite: boolean;
  /** The time the environment block tells; now by default. */
  now?: Date;
}

const WEEKDAYS = ['dimanche', 'lundi', 'mardi', 'mercredi', 'jeudi', 'vendredi', 'samedi'];

function isoDate(d: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function timeZoneName(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}

export function environmentBlock(p: PromptInputs): string {
  const now = p.now ?? new Date();
  const out = ['# Environment'];
  out.push(
    `- Date: ${isoDate(now)} (${WEEKDAYS[now.getDay()]}), time zone ${timeZoneName()}. The current time is given at the end of the latest message.`,
  );
  out.push(`- OS: ${p.os}${p.shellAvailable ? '' : ' (shell unavailable in this environment)'}`);
  out.push(p.root ? `- Workspace root: ${p.root}` : '- No project folder is open (see "No project is open").');
  if (p.projectName) out.push(`- Project: ${p.projectName}`);
  out.push(`- Permission mode: ${p.mode}`);
  if (p.userName) out.push(`- User name: ${p.userName}`);
  return out.join('\n');
}

function todoLine(t: Todo): string {
  const box = t.status === 'completed' ? '- [x] ' : t.status === 'in_progress' ? '- [>] ' : '- [ ] ';
  return box + t.content;
}

export function buildSystemPrompt(p: PromptInputs): string {
  const blocks: string[] = [BASE_BLOCK];
  const tools = p.tools.length > 0 && !p.lite;
  const offered = (name: string) => p.tools.some((t) => t.name === name);
  if (tools) {
    blocks.push(p.root ? AGENT_BLOCK : `${AGENT_BLOCK}\n\n${NO_PROJECT_BLOCK}`);
    blocks.push(INITIATIVE_BLOCK);
    if (offered('create_artifact')) blocks.push(ARTIFACTS_BLOCK);
    if (offered('screenshot')) blocks.push(SCREEN_BLOCK);
    if (offered('web_search')) blocks.push(WEB_BLOCK);
  }
  blocks.push(environmentBlock(p));
  if (p.machine) blocks.push(`# The user's machine\n${p.machine}`);
  // Skills, the task list and the summary come from files and model answers: outside text.
  if (tools && p.skills.length > 0) {
    blocks.push(['# Skills', SKILLS_INTRO, ...p.skills.map((s) => neutralizeOutsideText(`- ${s.name}: ${s.description}`))].join('\n'));
  }
  if (p.tree && !p.lite) blocks.push(`# Workspace snapshot (top levels)\n\`\`\`\n${p.tree}\n\`\`\``);
  if (p.globalInstructions.trim()) blocks.push(`# User preferences\n${p.globalInstructions.trim()}`);
  if (p.projectInstructions.trim()) blocks.push(`# Project instructions\n${p.projectInstructions.trim()}`);
  if (p.agentRules && p.agentRules.trim()) {
    blocks.push(`# Project memory (${p.agentRulesFile ?? ''})\nFollow these rules; they override defaults.\n${p.agentRules.trim()}`);
  } else if (!p.root && p.globalMemory.trim()) {
    blocks.push(`# Memory\n${p.globalMemory.trim()}`);
  }
  if (p.todos.length > 0) blocks.push(`# Current task list\n${neutralizeOutsideText(p.todos.map(todoLine).join('\n'))}`);
  if (p.compactedSummary) {
    blocks.push(`# Summary of the earlier conversation (older messages were compacted)\n${neutralizeOutsideText(p.compactedSummary)}`);
  }
  const style = STYLE_BLOCKS[p.style];
  if (style) blocks.push(style);
  if (p.mode === 'plan' && !p.lite) blocks.push(PLAN_BLOCK);
  if (p.thinking) blocks.push(THINKING_BLOCK);
  return blocks.join('\n\n');
}

export function detectOs(userAgent: string = typeof navigator === 'undefined' ? '' : navigator.userAgent): string {
  if (/windows/i.test(userAgent)) return 'Windows';
  if (userAgent.includes('Mac')) return 'macOS';
  if (userAgent.includes('Linux')) return 'Linux';
  return 'unknown';
}

export const MEMORY_FILES = ['.agentrules', 'AGENTS.md', 'CLAUDE.md'] as const;
export const MEMORY_LIMIT = 12_000;
export const SNAPSHOT_TTL_MS = 60_000;
const SNAPSHOT_LINES = 80;

type PromptPlatform = Pick<Platform, 'fs' | 'system'>;

/** The first memory file at the folder's top, read anew each time. */
export async function readProjectMemory(
  platform: PromptPlatform,
  root: string | null,
): Promise<{ text: string | null; file: string | null }> {
  if (!root) return { text: null, file: null };
  for (const file of MEMORY_FILES) {
    try {
      if (!(await platform.fs.exists(root, file))) continue;
      const text = await platform.fs.readFile(root, file);
      // The file's text is data for the model, even though it steers it.
      return { text: neutralizeOutsideText(truncate(text, MEMORY_LIMIT)), file };
    } catch {
      // unreadable: try the next name
    }
  }
  return { text: null, file: null };
}

function gb(mb: number): string {
  return `${Math.round(mb / 1024)} GB`;
}

export interface PromptCaches {
  machineSummary(): Promise<string | null>;
  workspaceSnapshot(root: string | null): Promise<string | null>;
  /** Token figures of the last system prompt and tool list, per Thread (the context meter). */
  tokenFigures: Map<string, { system: number; tools: number }>;
}

export function createPromptCaches(platform: PromptPlatform, clock: () => number = Date.now): PromptCaches {
  let machine: Promise<string | null> | null = null;
  const snapshots = new Map<string, { at: number; text: string }>();

  async function computeMachine(): Promise<string | null> {
    try {
      const [info, folders] = await Promise.all([platform.system.info(), platform.system.paths().catch(() => null)]);
      const out: string[] = [];
      if (folders) out.push(`- User: ${folders.user} on computer "${folders.computer}"`);
      out.push(`- System: ${info.os}${info.arch ? ` (${info.arch})` : ''}`);
      if (info.cpuName) out.push(`- CPU: ${info.cpuName}, ${info.cpuCores} cores / ${info.cpuThreads} threads`);
      out.push(`- RAM: ${gb(info.totalRamMb)}`);
      out.push(
        `- GPU: ${
          info.gpus.length > 0 ? info.gpus.map((g) => (g.vramMb ? `${g.name} (${gb(g.vramMb)} VRAM)` : g.name)).join(', ') : 'none detected'
        }`,
      );
      if (info.diskFreeMb) out.push(`- Free disk space on the user drive: ${gb(info.diskFreeMb)}`);
      if (folders) {
        out.push(
          `- Folders: home ${folders.home} · Documents ${folders.documents} · Desktop ${folders.desktop} · Downloads ${folders.downloads}`,
        );
      }
      out.push('- For live values (free RAM now, exact time…) call system_info.');
      return out.join('\n');
    } catch {
      return null;
    }
  }

  async function snapshot(root: string | null): Promise<string | null> {
    if (!root) return null;
    const cached = snapshots.get(root);
    if (cached && clock() - cached.at < SNAPSHOT_TTL_MS) return cached.text;
    try {
      const entries = await platform.fs.listDir(root, '.', 2);
      const out: string[] = [];
      const walk = (list: DirEntry[], level: number): boolean => {
        for (const e of list) {
          out.push(`${'  '.repeat(level)}${e.name}${e.isDir ? '/' : ''}`);
          if (out.length > SNAPSHOT_LINES) return false;
          if (e.children && !walk(e.children, level + 1)) return false;
        }
        return true;
      };
      const complete = walk(entries, 0);
      // File names are outside text as well.
      const text = neutralizeOutsideText(out.join('\n') + (complete ? '' : '\n…'));
      snapshots.set(root, { at: clock(), text });
      return text;
    } catch {
      return null;
    }
  }

  return {
    machineSummary: () => {
      machine ??= computeMachine();
      return machine;
    },
    workspaceSnapshot: snapshot,
    tokenFigures: new Map(),
  };
}
