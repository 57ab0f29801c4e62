// Pure functions over a Thread's tree of MessageNodes.
import { ROOT, type AssistantNode, type MessageNode, type Thread } from './types';

const MAX_DEPTH = 10_000;

/** The nodes of the active branch, top first. */
export function activePath(thread: Thread): MessageNode[] {
  const path: MessageNode[] = [];
  let key = ROOT;
  for (let depth = 0; depth < MAX_DEPTH; depth++) {
    const kids = thread.children[key];
    if (!kids || kids.length === 0) break;
    const chosen = thread.active[key];
    const id = chosen !== undefined && kids.includes(chosen) ? chosen : kids[kids.length - 1]!;
    const node = thread.nodes[id];
    if (!node) break;
    path.push(node);
    key = id;
  }
  return path;
}

/** The node and its ancestors, top first; empty for an unknown node. */
export function ancestorPath(thread: Thread, nodeId: string): MessageNode[] {
  const path: MessageNode[] = [];
  let node = thread.nodes[nodeId];
  for (let depth = 0; node && depth < MAX_DEPTH; depth++) {
    path.push(node);
    node = node.parentId === null ? undefined : thread.nodes[node.parentId];
  }
  return path.reverse();
}

export function activeLeafId(thread: Thread): string | null {
  const path = activePath(thread);
  return path.length > 0 ? path[path.length - 1]!.id : null;
}

/** A user node's text; an assistant node's text Parts joined. */
export function nodeText(node: MessageNode): string {
  if (node.role === 'user') return node.text;
  let text = '';
  for (const part of node.parts) if (part.type === 'text') text += part.text;
  return text;
}

export function isAssistant(node: MessageNode | undefined): node is AssistantNode {
  return node?.role === 'assistant';
}

/** Key of a node's parent in `children` and `active`. */
export function parentKey(parentId: string | null): string {
  return parentId ?? ROOT;
}
