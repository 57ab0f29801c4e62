// What a user message's bubble shows.
import type { UserNode } from '../../../agent/types';

/** The command chip ("/name") and the text after the command word; no chip without a command. */
export function userBubble(node: Pick<UserNode, 'text' | 'display' | 'command'>): { chip: string | null; text: string } {
  if (node.command) return { chip: `/${node.command}`, text: (node.display ?? node.text).replace(/^\/\S*\s*/, '') };
  return { chip: null, text: node.display ?? node.text };
}
