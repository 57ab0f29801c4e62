// The built-in tools, in the order they are offered.
import type { ToolSpec } from '../agent/toolTypes';
import { exitPlanModeTool } from './exitPlanMode';

export const builtinTools: readonly ToolSpec[] = [exitPlanModeTool];
