// A conversation's active branch as a Markdown document, and the file it is saved as.
import { activePath } from '../../agent/tree';
import type { Thread } from '../../agent/types';

export function exportMarkdown(thread: Thread): string {
  const lines: string[] = [`# ${thread.title}`, ''];
  for (const node of activePath(thread)) {
    if (node.role === 'user') {
      if (node.hidden) continue;
      lines.push('## Vous', '', node.display ?? node.text, '');
      continue;
    }
    lines.push(node.route ? `## Skerrow (${node.route.providerName} · ${node.route.modelLabel})` : '## Skerrow', '');
    for (const part of node.parts) {
      if (part.type === 'text') lines.push(part.text, '');
      else if (part.type === 'tool') lines.push(`> Outil \`${part.name}\` — ${part.status}`, '');
    }
  }
  return lines.join('\n');
}

/** The title without anything but letters, digits, underscores, hyphens and blanks. */
export function exportFileName(title: string): string {
  const kept = title.replace(/[^\p{L}\p{N}_\s-]/gu, '').trim();
  return `${kept || 'conversation'}.md`;
}

export const EXPORT_TYPE = 'text/markdown';
