// Leaves plan mode: the gate always asks, so this runs only once the user approved the plan.
import type { ToolSpec } from '../agent/toolTypes';

export const PLAN_APPROVED_RESULT = 'The user approved the plan. Exit plan mode and implement it now, keeping the todo list up to date.';

export const exitPlanModeTool: ToolSpec = {
  name: 'exit_plan_mode',
  kind: 'meta',
  onlyInMode: 'plan',
  description:
    'Call when planning is complete. Present a concise, concrete implementation plan in markdown (files to change, steps, risks). The user approves it before any edit is made.',
  parameters: {
    type: 'object',
    properties: { plan: { type: 'string', description: 'The plan, in markdown.' } },
    required: ['plan'],
  },
  summarize: () => ({ verb: 'Plan prêt' }),
  execute: async (args) => ({
    content: PLAN_APPROVED_RESULT,
    display: { kind: 'plan', plan: typeof args.plan === 'string' ? args.plan : '', approved: true },
  }),
};
