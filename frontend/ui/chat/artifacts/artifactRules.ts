// What an artifact shows and how it is saved: pure rules of the artifact view.
import type { Artifact, ArtifactType } from '../../../agent/types';

const TYPE_EXTENSIONS: Record<ArtifactType, string> = { html: 'html', svg: 'svg', markdown: 'md', mermaid: 'mmd', code: 'txt' };

/** The artifact id, a dot and the code's language, else the type's extension. */
export function artifactFileName(artifact: Pick<Artifact, 'id' | 'type' | 'language'>): string {
  const language = artifact.type === 'code' ? artifact.language?.trim() : '';
  return `${artifact.id}.${language || TYPE_EXTENSIONS[artifact.type]}`;
}

/** Code and mermaid open on their source and have no preview. */
export function hasPreview(type: ArtifactType): boolean {
  return type !== 'code' && type !== 'mermaid';
}

/** The language the source is shown in; none for mermaid. */
export function sourceLanguage(artifact: Pick<Artifact, 'type' | 'language'>): string | undefined {
  switch (artifact.type) {
    case 'code':
      return artifact.language;
    case 'svg':
      return 'xml';
    case 'markdown':
      return 'markdown';
    case 'html':
      return 'html';
    case 'mermaid':
      return undefined;
  }
}

/** An image address for an SVG: drawn as a picture, its scripts never run. */
export function svgDataUrl(svg: string): string {
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}

/** The artifact frame's policy, written again at the top of the page it receives. */
export const ARTIFACT_CSP =
  "default-src 'none'; script-src 'unsafe-inline' 'unsafe-eval'; style-src 'unsafe-inline'; img-src data: blob:; " +
  "font-src data:; media-src data: blob:; connect-src 'none'; frame-src 'none'; worker-src 'none'; object-src 'none'; " +
  "base-uri 'none'; form-action 'none'";

/** The page with the policy as its first element (after a doctype, which must stay first). */
export function withPolicy(html: string): string {
  const meta = `<meta http-equiv="Content-Security-Policy" content="${ARTIFACT_CSP}">`;
  const doctype = /^\s*<!doctype[^>]*>/i.exec(html);
  return doctype ? `${doctype[0]}${meta}${html.slice(doctype[0].length)}` : `${meta}${html}`;
}
