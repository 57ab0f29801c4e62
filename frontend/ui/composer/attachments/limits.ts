// The sizes the attachment pipeline keeps to, and the names it reads as text.

export const MAX_ATTACHMENTS = 12;
export const MAX_FILE_BYTES = 62_914_560;
export const MAX_TEXT_CHARS = 400_000;
export const IMAGE_MAX_SIDE = 2048;
export const IMAGE_KEEP_BYTES = 4_194_304;
export const JPEG_QUALITY = 0.88;
export const PDF_TEXT_PAGES = 300;
export const PDF_IMAGE_PAGES = 6;
export const PDF_IMAGE_QUALITY = 0.85;
export const SHEET_ROWS = 5000;
export const ZIP_LISTED = 500;
export const ZIP_MEMBER_BYTES = 300_000;
export const ZIP_TEXT_BUDGET = 350_000;
export const SNIFF_BYTES = 8192;

// Beyond these an archive or an image is refused before it is inflated or decoded: a few
// hundred bytes can otherwise ask for gigabytes.
export const ZIP_MAX_ENTRIES = 20_000;
export const ZIP_MAX_INFLATED = 256 * 1024 * 1024;
export const ZIP_PART_MAX = 64 * 1024 * 1024;
export const IMAGE_MAX_PIXELS = 100_000_000;
export const IMAGE_MAX_DECLARED_SIDE = 30_000;

export const TEXT_EXTENSIONS: ReadonlySet<string> = new Set(
  (
    'txt md mdx markdown rst adoc tex json jsonc json5 ndjson yml yaml toml ini cfg conf env properties csv tsv xml xsd xsl ' +
    'htm html xhtml css scss sass less styl js jsx ts tsx mjs cjs vue svelte astro py pyi rb go rs java kt kts scala groovy ' +
    'gradle swift m mm c h cpp cc hpp cs fs vb php pl lua r dart ex exs erl hs clj elm jl nim zig sol sh bash zsh fish ps1 ' +
    'psm1 bat cmd sql graphql gql proto prisma tf hcl nix dockerfile makefile cmake lock log diff patch srt vtt ics vcf ' +
    'gitignore gitattributes editorconfig npmrc babelrc eslintrc prettierrc'
  ).split(' '),
);

/** The lower-cased extension of a file name: what follows its last dot ("gitignore" for ".gitignore"). */
export function extensionOf(name: string): string {
  const base = name.split(/[\\/]/).pop() ?? name;
  const dot = base.lastIndexOf('.');
  return dot < 0 ? '' : base.slice(dot + 1).toLowerCase();
}

export function hasTextExtension(name: string): boolean {
  return TEXT_EXTENSIONS.has(extensionOf(name));
}

/** Cuts a text attachment's text to the kept length, saying how much was cut. */
export function capText(text: string): string {
  if (text.length <= MAX_TEXT_CHARS) return text;
  return `${text.slice(0, MAX_TEXT_CHARS)}\n\n[… contenu tronqué : ${text.length - MAX_TEXT_CHARS} caractères de plus]`;
}
