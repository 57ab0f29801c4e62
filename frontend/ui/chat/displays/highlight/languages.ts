// The languages that code blocks highlight, the fence tags that name them, and the extension
// a downloaded snippet gets.

export const HIGHLIGHTED = [
  'typescript', 'tsx', 'javascript', 'jsx', 'json', 'bash', 'powershell', 'python', 'rust', 'go', 'html', 'css',
  'scss', 'markdown', 'yaml', 'toml', 'sql', 'java', 'kotlin', 'swift', 'c', 'cpp', 'csharp', 'php', 'ruby', 'vue',
  'svelte', 'xml', 'diff', 'docker', 'lua',
] as const;

export type HighlightedLanguage = (typeof HIGHLIGHTED)[number];

const ALIASES: Record<string, HighlightedLanguage> = {
  ts: 'typescript', js: 'javascript', sh: 'bash', shell: 'bash', zsh: 'bash', console: 'bash', ps1: 'powershell',
  ps: 'powershell', py: 'python', rs: 'rust', yml: 'yaml', md: 'markdown', 'c++': 'cpp', cs: 'csharp', rb: 'ruby',
  dockerfile: 'docker', svg: 'xml', golang: 'go',
};

const EXTENSIONS: Record<string, string> = {
  typescript: 'ts', tsx: 'tsx', javascript: 'js', jsx: 'jsx', python: 'py', rust: 'rs', bash: 'sh',
  powershell: 'ps1', json: 'json', html: 'html', css: 'css', markdown: 'md', yaml: 'yml', go: 'go', java: 'java',
  sql: 'sql',
};

/** The tag as written (lower-cased, trimmed), or '' when there is none. */
export function fenceTag(language: string | undefined): string {
  return (language ?? '').trim().toLowerCase();
}

/** The highlighted language a fence tag names, or null when it has no grammar. */
export function grammarFor(language: string | undefined): HighlightedLanguage | null {
  const tag = fenceTag(language);
  const named = ALIASES[tag] ?? tag;
  return (HIGHLIGHTED as readonly string[]).includes(named) ? (named as HighlightedLanguage) : null;
}

/** "snippet." and the extension of the block's language. */
export function snippetName(language: string | undefined): string {
  const tag = fenceTag(language);
  return `snippet.${EXTENSIONS[ALIASES[tag] ?? tag] ?? 'txt'}`;
}
