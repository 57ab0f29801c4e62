// The built-in tools, in the order they are offered.
import type { ToolSpec } from '../agent/toolTypes';
import { bashTool } from './bash';
import { conversationTools } from './conversationTools';
import type { ToolDeps } from './deps';
import { exitPlanModeTool } from './exitPlanMode';
import { fileTools } from './fileTools';
import { machineTools, screenTools } from './machineTools';
import { webTools } from './webTools';

export type { ToolDeps, SkillEntry } from './deps';
export { userFolderCache } from './paths';

export function createBuiltinTools(deps: ToolDeps): readonly ToolSpec[] {
  return [
    ...fileTools(deps),
    bashTool(deps),
    ...webTools(deps),
    ...conversationTools(deps),
    exitPlanModeTool,
    ...screenTools(deps),
    ...machineTools(deps),
  ];
}

// Kinds whose calls may add, change or remove files in the project folder.
const CHANGES_FILES: ReadonlySet<ToolSpec['kind']> = new Set(['edit', 'exec']);

/** The same tools, telling `changed` about the project folder after each call that may change files. */
export function watchFileChanges(tools: readonly ToolSpec[], changed: (root: string) => void): readonly ToolSpec[] {
  return tools.map((tool) =>
    CHANGES_FILES.has(tool.kind)
      ? {
          ...tool,
          execute: async (args, ctx) => {
            try {
              return await tool.execute(args, ctx);
            } finally {
              if (ctx.root) changed(ctx.root);
            }
          },
        }
      : tool,
  );
}
