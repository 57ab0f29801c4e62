// Code to coloured tokens with one highlighter, created on first use; each grammar is loaded
// the first time a block needs it and kept. Runs in the highlighting worker.
import { createHighlighterCore, type HighlighterCore, type LanguageRegistration } from 'shiki/core';
import { createJavaScriptRegexEngine } from 'shiki/engine/javascript';
import type { HighlightedLanguage } from './languages';
import { TOLVA_THEME } from './tolvaTheme';

/** One token: its text, its colour, and 1 italic / 2 bold / 4 underline. */
export interface Token {
  text: string;
  color?: string;
  style?: number;
}

export type TokenLines = Token[][];

type Grammar = () => Promise<{ default: LanguageRegistration[] }>;

// One import per grammar, so the bundle carries each as its own chunk, fetched when used.
const GRAMMARS: Record<HighlightedLanguage, Grammar> = {
  typescript: () => import('shiki/langs/typescript.mjs'),
  tsx: () => import('shiki/langs/tsx.mjs'),
  javascript: () => import('shiki/langs/javascript.mjs'),
  jsx: () => import('shiki/langs/jsx.mjs'),
  json: () => import('shiki/langs/json.mjs'),
  bash: () => import('shiki/langs/bash.mjs'),
  powershell: () => import('shiki/langs/powershell.mjs'),
  python: () => import('shiki/langs/python.mjs'),
  rust: () => import('shiki/langs/rust.mjs'),
  go: () => import('shiki/langs/go.mjs'),
  html: () => import('shiki/langs/html.mjs'),
  css: () => import('shiki/langs/css.mjs'),
  scss: () => import('shiki/langs/scss.mjs'),
  markdown: () => import('shiki/langs/markdown.mjs'),
  yaml: () => import('shiki/langs/yaml.mjs'),
  toml: () => import('shiki/langs/toml.mjs'),
  sql: () => import('shiki/langs/sql.mjs'),
  java: () => import('shiki/langs/java.mjs'),
  kotlin: () => import('shiki/langs/kotlin.mjs'),
  swift: () => import('shiki/langs/swift.mjs'),
  c: () => import('shiki/langs/c.mjs'),
  cpp: () => import('shiki/langs/cpp.mjs'),
  csharp: () => import('shiki/langs/csharp.mjs'),
  php: () => import('shiki/langs/php.mjs'),
  ruby: () => import('shiki/langs/ruby.mjs'),
  vue: () => import('shiki/langs/vue.mjs'),
  svelte: () => import('shiki/langs/svelte.mjs'),
  xml: () => import('shiki/langs/xml.mjs'),
  diff: () => import('shiki/langs/diff.mjs'),
  docker: () => import('shiki/langs/docker.mjs'),
  lua: () => import('shiki/langs/lua.mjs'),
};

let highlighter: Promise<HighlighterCore> | null = null;
const loaded = new Map<HighlightedLanguage, Promise<void>>();

function core(): Promise<HighlighterCore> {
  highlighter ??= createHighlighterCore({
    themes: [TOLVA_THEME],
    langs: [],
    engine: createJavaScriptRegexEngine({ forgiving: true }),
  });
  return highlighter;
}

function grammar(h: HighlighterCore, language: HighlightedLanguage): Promise<void> {
  let ready = loaded.get(language);
  if (!ready) {
    ready = GRAMMARS[language]().then((m) => h.loadLanguage(m.default));
    // A grammar that failed to load may be tried again later.
    ready.catch(() => loaded.delete(language));
    loaded.set(language, ready);
  }
  return ready;
}

/** The grammar's name inside the highlighter (some are registered under another name). */
function registered(h: HighlighterCore, language: HighlightedLanguage): string {
  const names = h.getLoadedLanguages();
  if (names.includes(language)) return language;
  return language === 'bash' ? 'shellscript' : language === 'docker' ? 'dockerfile' : language;
}

export async function tokenize(code: string, language: HighlightedLanguage): Promise<TokenLines> {
  const h = await core();
  await grammar(h, language);
  // No time limit: a slow first line (grammar compilation) must not leave the rest unscoped,
  // and this runs off the page's thread.
  const lines = h.codeToTokensBase(code, { lang: registered(h, language), theme: 'tolva', tokenizeTimeLimit: 0 });
  return lines.map((line) =>
    line.map((t) => {
      const token: Token = { text: t.content };
      if (t.color && t.color.toLowerCase() !== '#d6d6da') token.color = t.color;
      if (t.fontStyle && t.fontStyle > 0) token.style = t.fontStyle;
      return token;
    }),
  );
}
