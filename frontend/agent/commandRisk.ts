// Words that make a program run code other than its own: another program, a script, a
// configuration that names commands, a package fetched on the spot. A "bash:git" rule lets
// the user skip the card for git, not for whatever git can be told to start; a command that
// holds one of these words always asks.
//
// Options are matched anywhere on the line, with their value attached or not, so a few
// harmless spellings ask too (`git clean -fdx`): asking once is the cheap side to be wrong on.

/** Every use of these starts another command given in its arguments or its input. */
const WRAPPERS = new Set(
  (
    'env xargs parallel sudo doas su runuser pkexec nohup nice ionice timeout time watch exec command builtin eval source . ' +
    'stdbuf setsid chroot flock strace ltrace gdb unbuffer script busybox systemd-run taskset chrt unshare nsenter ' +
    // Package runners: they fetch and run whatever they are named.
    'bunx pnpx uvx ' +
    // A sed script runs commands (`e`) and writes files (`w`) in plain words.
    'sed'
  ).split(' '),
);

/** Options, for any program, whose value is code, a command or a configuration that runs one. */
const GENERIC = [
  '--config', '--exec', '--execute', '--eval', '-exec', '-execdir', '-ok', '-okdir', '--rcfile', '--init-file', '--require', '--import',
  '--loader', '--experimental-loader', '--pager', '--editor', '--script-shell', '--node-options',
];

const SHELL = ['-c'];
const PACKAGE_MANAGER = ['exec', 'x', 'dlx', 'create', 'init', '--yes', '-y', '--call', '-c', '--package', '-p', '--userconfig', '--globalconfig'];

/**
 * Per program: options (starting with "-") and subcommands (plain words) that run other code.
 * A one-letter option also counts inside a bundle of short options (`-xc`).
 */
const PROGRAMS = new Map<string, readonly string[]>(
  Object.entries({
  git: [
    // Configuration on the command line or from another repository: hooks, fsmonitor, aliases, ssh…
    '-c', '--config-env', '-C', '--git-dir', '--work-tree', '--exec-path', '--template',
    '--upload-pack', '-u', '--receive-pack', '-x', '--extcmd', '--tool', '--sendmail-cmd', '--to-cmd', '--cc-cmd', '--smtp-server',
    'config', 'filter-branch', 'submodule', 'bisect', 'difftool', 'mergetool', 'send-email', 'instaweb', 'daemon',
  ],
  find: ['-delete', '-fprint', '-fprint0', '-fprintf', '-fls'],
  fd: ['-x', '-X', '--exec-batch'],
  fdfind: ['-x', '-X', '--exec-batch'],
  rg: ['--pre'],
  npx: ['--yes', '-y', '--package', '-p', '--call', '-c'],
  npm: PACKAGE_MANAGER,
  pnpm: PACKAGE_MANAGER,
  yarn: PACKAGE_MANAGER,
  bun: [...PACKAGE_MANAGER, '-e'],
  pipx: ['run'],
  uv: ['tool', 'run'],
  deno: ['eval', '-e'],
  node: ['-e', '-p', '--print', '-r'],
  python: SHELL,
  perl: ['-e', '-E', '-M'],
  ruby: ['-e', '-r'],
  php: ['-r'],
  lua: ['-e'],
  sh: SHELL,
  bash: SHELL,
  dash: SHELL,
  zsh: SHELL,
  ksh: SHELL,
  fish: SHELL,
  awk: ['-f', '--file', '-E'],
  gawk: ['-f', '--file', '-E'],
  make: ['-E', '-f', '--file', '--makefile'],
  tar: ['--to-command', '--checkpoint-action', '--use-compress-program', '-I', '--rsh-command', '--rmt-command', '--info-script', '--new-volume-script', '-F'],
  zip: ['-TT', '--unzip-command'],
  rsync: ['-e', '--rsh', '--rsync-path'],
  ssh: ['-o', '-F'],
  scp: ['-S', '-o', '-F'],
  sftp: ['-S', '-o', '-F'],
  curl: ['-K'],
  wget: ['-e'],
  man: ['-P', '-H', '--html'],
  sqlite3: ['-cmd', '-init'],
  vim: ['-c', '--cmd', '-S'],
  nvim: ['-c', '--cmd', '-S'],
  eslint: ['-c', '--plugin', '--rulesdir'],
  vite: ['-c'],
  vitest: ['-c'],
  jest: ['-c'],
  webpack: ['-c'],
  rollup: ['-c', '-p', '--plugin'],
  }),
);

/** The program a command starts, by its file name, in lower case ("/usr/bin/Git" is git). */
function programOf(word: string): string {
  return (word.split(/[\\/]/).pop() ?? word).toLowerCase().replace(/\.exe$/, '');
}

/** The table's row for a program; "python3.12" falls back to "python". */
function entriesOf(program: string): readonly string[] {
  return PROGRAMS.get(program) ?? PROGRAMS.get(program.replace(/[\d.]+$/, '')) ?? [];
}

/** Whether one word of the command line is that option or subcommand. */
function wordIs(word: string, entry: string): boolean {
  if (entry.startsWith('--')) {
    // `--exec=x`, and the abbreviations long-option parsers accept (`--to-comm`).
    const name = word.split('=')[0]!;
    return name.length > 2 && name.startsWith('--') && entry.startsWith(name);
  }
  if (/^-[A-Za-z]$/.test(entry)) {
    // Alone, bundled with other short options, or with its value attached (`-ccore.x=y`).
    return /^-[^-]/.test(word) && word.includes(entry[1]!);
  }
  if (entry.startsWith('-')) return word === entry || word.startsWith(`${entry}=`);
  return word.toLowerCase() === entry;
}

/**
 * Whether a command, given as its blank-separated words, asks the program it starts to run
 * other code. Such a command is never covered by an allow rule.
 */
export function runsOtherCode(words: readonly string[]): boolean {
  const [first, ...rest] = words;
  if (first === undefined) return false;
  const program = programOf(first);
  if (WRAPPERS.has(program)) return true;
  const entries = [...GENERIC, ...entriesOf(program)];
  return rest.some((word) => entries.some((entry) => wordIs(word, entry)));
}

/** Whether a rule keyed by this program could ever cover one of its commands. */
export function ruleCanCoverProgram(word: string): boolean {
  return !WRAPPERS.has(programOf(word));
}
