// The tools that look at or act on the user's machine beyond the project: screen capture,
// folders, opening things, system information; and loading a skill.
import type { ToolSpec } from '../agent/toolTypes';
import type { SystemSnapshot, UserFolders } from '../platform';
import { baseName } from '../platform/utils';
import type { ToolDeps } from './deps';
import { isWithinFolder, resolveUserPath } from './paths';

const str = (value: unknown): string => (typeof value === 'string' ? value : '');

function screenshotTool(deps: ToolDeps): ToolSpec {
  return {
    name: 'screenshot',
    kind: 'capture',
    description:
      "Take a screenshot of the user's screen to see what they see: an app, an error dialog, a design, a web page. The user approves each capture. The image is attached to the conversation right after this call so you can analyse it. Use it when the user refers to something on their screen.",
    parameters: {
      type: 'object',
      properties: { reason: { type: 'string', description: 'One short sentence telling the user why you need to see the screen.' } },
    },
    summarize: (args) => ({ verb: 'Capture d’écran', ...(str(args.reason) ? { target: str(args.reason) } : {}) }),
    async execute() {
      const shot = await deps.platform.screen.capture({ hideWindow: true });
      return {
        content: `Screenshot captured (${shot.width}×${shot.height}). It is attached as an image in the next message.`,
        display: { kind: 'image', dataUrl: shot.dataUrl, width: shot.width, height: shot.height },
      };
    },
  };
}

/** Whether a folder path, once resolved, lies outside the user's Documents folder. */
async function outsideDocuments(deps: ToolDeps, path: unknown): Promise<boolean> {
  const folders = await deps.folders();
  return !isWithinFolder(folders.documents, await resolveUserPath(deps.folders, str(path)));
}

function createFolderTool(deps: ToolDeps): ToolSpec {
  return {
    name: 'create_folder',
    kind: 'edit',
    description:
      "Create a folder anywhere on the user's computer (parents included). Absolute path, `~/…` for the home folder, or a relative path which is created inside the user's Documents folder. Works without an open project. To start working in a new folder, prefer open_project with create=true.",
    parameters: {
      type: 'object',
      properties: { path: { type: 'string', description: 'e.g. "~/Desktop/Photos 2026", "C:\\\\Users\\\\me\\\\Projets\\\\site", or "Cours/Java".' } },
      required: ['path'],
    },
    summarize: (args) => ({ verb: 'Nouveau dossier', target: str(args.path) }),
    // Decided on the resolved path: "..", "~" or an absolute path may leave Documents.
    asksFirst: (args) => outsideDocuments(deps, args.path),
    async execute(args) {
      const path = await deps.platform.fs.createDir(await resolveUserPath(deps.folders, str(args.path)));
      return {
        content: `Folder created: ${path}. To put files in it, call open_project with path "${path}" first, then write_file with paths relative to it.`,
        display: { kind: 'text', text: path },
      };
    },
  };
}

/** The notification once the conversation works in a project folder. */
export const PROJECT_OPENED = 'Projet ouvert : {name}';

/** Project roots compare exactly, except Windows paths, whose letter case does not matter. */
export function sameRoot(a: string, b: string): boolean {
  const trim = (s: string) => s.replace(/[/\\]+$/, '');
  const windows = /^[A-Za-z]:|\\/.test(a) || /^[A-Za-z]:|\\/.test(b);
  return windows ? trim(a).toLowerCase() === trim(b).toLowerCase() : trim(a) === trim(b);
}

function openProjectTool(deps: ToolDeps): ToolSpec {
  return {
    name: 'open_project',
    kind: 'edit',
    description:
      'Open a folder as the project of this conversation (create=true creates it first). From the next step on, the file tools (read_file, write_file, edit_file, glob, grep, list_directory) and bash work inside it, so you can continue the task right away. Use it when the user asks to create, start or work on something in a folder, or when there is no open project and the task needs files. Absolute path, `~/…`, or a relative path inside Documents.',
    parameters: {
      type: 'object',
      properties: {
        path: { type: 'string', description: 'Folder to open, e.g. "~/Documents/mathprog3" or "Projets/mon-site".' },
        create: { type: 'boolean', description: 'Create the folder if it does not exist (default false).' },
      },
      required: ['path'],
    },
    summarize: (args) => ({ verb: args.create === true ? 'Nouveau projet' : 'Ouverture du projet', target: str(args.path) }),
    // Opening a project widens where reads run unasked: the user decides.
    asksFirst: () => true,
    async execute(args, ctx) {
      let path = await resolveUserPath(deps.folders, str(args.path));
      const fs = deps.platform.fs;
      if (args.create === true) path = await fs.createDir(path);
      else {
        try {
          await fs.listDir(path, '.', 0);
        } catch {
          return {
            content: `Folder not found: ${path}. Call open_project again with create=true to create it, or check the path.`,
            isError: true,
          };
        }
      }
      const chat = deps.chat.getState;
      const known = Object.values(chat().projects).find((p) => sameRoot(p.root, path));
      let projectId: string;
      let name: string;
      if (known) {
        projectId = known.id;
        name = known.name;
        if (known.closed) chat().updateProject(known.id, { closed: false });
      } else {
        name = baseName(path);
        projectId = chat().createProject(name, path);
      }
      chat().moveThread(ctx.threadId, projectId);
      deps.notify?.(PROJECT_OPENED, 'ok', { name });
      return {
        content: `Project folder opened: ${path}. This conversation now works in it: file tool paths are relative to this folder — write "index.html", not "${name}/index.html" — and bash runs there.`,
        display: { kind: 'text', text: path },
      };
    },
  };
}

function openTool(deps: ToolDeps): ToolSpec {
  return {
    name: 'open',
    kind: 'exec',
    description:
      "Open a web page in the user's browser, or a file / folder with its default app (an HTML page you made, a PDF, the project folder in Explorer, an image…). Use it to show the user the result of your work when that helps. Files: absolute path, `~/…`, or relative to the open project.",
    parameters: {
      type: 'object',
      properties: { target: { type: 'string', description: 'URL (https://…) or path.' } },
      required: ['target'],
    },
    summarize: (args) => ({ verb: 'Ouverture', target: str(args.target) }),
    async execute(args, ctx) {
      const target = str(args.target).trim();
      let resolved: string;
      if (/^(?:https?|mailto):/i.test(target)) resolved = target;
      else if (ctx.root && !/^(?:~|[A-Za-z]:[/\\]|\/|\\\\|mem:\/\/)/i.test(target)) {
        const folder = ctx.root.replace(/[/\\]+$/, '');
        resolved = `${folder}${folder.includes('\\') ? '\\' : '/'}${target.replace(/^(?:\.[/\\]|[/\\])/, '')}`;
      } else resolved = await resolveUserPath(deps.folders, target);
      await deps.platform.system.open(resolved);
      return { content: `Opened ${target} for the user.` };
    },
  };
}

const gb = (mb: number) => `${(mb / 1024).toFixed(1)} GB`;

export function systemInfoText(info: SystemSnapshot, folders: UserFolders | null, now: Date, timeZone: string): string {
  const date = new Intl.DateTimeFormat('fr-FR', { dateStyle: 'full', timeStyle: 'medium', timeZone }).format(now);
  const lines = [`Now: ${date} (${timeZone})`, `OS: ${`${info.os} ${info.arch}`.trim()}`];
  if (info.cpuName) lines.push(`CPU: ${info.cpuName} (${info.cpuCores} cores / ${info.cpuThreads} threads)`);
  if (info.totalRamMb > 0) lines.push(`RAM: ${gb(info.totalRamMb)} total, ${gb(info.availableRamMb)} free`);
  lines.push(
    info.gpus.length > 0
      ? `GPU: ${info.gpus.map((g) => (g.vramMb > 0 ? `${g.name} (${gb(g.vramMb)} VRAM)` : g.name)).join(', ')}`
      : 'GPU: none detected',
  );
  if (info.diskFreeMb > 0) lines.push(`Free disk space (user drive): ${gb(info.diskFreeMb)}`);
  if (folders) {
    lines.push(`User: ${folders.user} on ${folders.computer}`);
    lines.push(`Folders: home ${folders.home} · Documents ${folders.documents} · Desktop ${folders.desktop} · Downloads ${folders.downloads}`);
  }
  return lines.join('\n');
}

function systemInfoTool(deps: ToolDeps): ToolSpec {
  return {
    name: 'system_info',
    kind: 'read',
    description:
      "Live snapshot of the user's computer: current date and time, OS, CPU, RAM (total and free now), GPUs with VRAM, free disk space, user and computer names, and the Documents / Desktop / Downloads folders.",
    parameters: { type: 'object', properties: {} },
    summarize: () => ({ verb: 'Infos système' }),
    async execute() {
      const [info, folders] = await Promise.all([deps.platform.system.info(), deps.folders().catch(() => null)]);
      return { content: systemInfoText(info, folders, new Date(), Intl.DateTimeFormat().resolvedOptions().timeZone) };
    },
  };
}

function useSkillTool(deps: ToolDeps): ToolSpec {
  return {
    name: 'use_skill',
    kind: 'meta',
    description:
      'Load the full instructions of one of the installed skills listed in the system prompt (under "Skills"). Call it before doing a task a skill covers, then follow its instructions.',
    parameters: {
      type: 'object',
      properties: { name: { type: 'string', description: 'Exact skill name from the list.' } },
      required: ['name'],
    },
    summarize: (args) => ({ verb: 'Skill', target: str(args.name) }),
    async execute(args) {
      const wanted = str(args.name).trim().toLowerCase();
      const skills = deps.skills();
      const names = skills.map((s) => s.name).join(', ') || 'none';
      if (wanted === '') return { content: `No skill name given. Available: ${names}.`, isError: true };
      const skill = skills.find((s) => s.name.toLowerCase() === wanted) ?? skills.find((s) => s.name.toLowerCase().includes(wanted));
      if (!skill) return { content: `No installed skill named "${str(args.name)}". Available: ${names}.`, isError: true };
      return { content: `# Skill: ${skill.name}\n\n${skill.content}`, display: { kind: 'text', text: skill.description } };
    },
  };
}

export function screenTools(deps: ToolDeps): ToolSpec[] {
  return [screenshotTool(deps)];
}

export function machineTools(deps: ToolDeps): ToolSpec[] {
  return [createFolderTool(deps), openProjectTool(deps), openTool(deps), systemInfoTool(deps), useSkillTool(deps)];
}
