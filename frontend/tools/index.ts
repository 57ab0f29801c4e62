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
