// The agent's mascot as the interface places it: `mood` (or the fuller `state`) picks the
// animation; an idle figure dozes off when the window is left alone unless told otherwise.
import { useStore } from 'zustand';
import type { RunPhase } from '../../agent/types';
import { useChat, useServices } from '../../app/ServicesProvider';
import { Mascot, type MascotProps, type MascotState } from '../../mascot/Mascot';

export interface MascotFigureProps extends Omit<MascotProps, 'state'> {
  size: number;
  mood?: 'idle' | 'happy' | 'waiting';
  state?: MascotState;
}

export function MascotFigure({ size, mood = 'idle', state, autoSleep, ...rest }: MascotFigureProps) {
  const shown = state ?? mood;
  return <Mascot size={size} state={shown} autoSleep={autoSleep ?? shown === 'idle'} {...rest} />;
}

/** What the figure shows for a run's phase: thinking until the model answers, at work while it
 * writes, calls tools or compacts, waiting through a quota pause; idle without a run. */
export function stateForPhase(phase: RunPhase | undefined): MascotState {
  switch (phase) {
    case undefined:
      return 'idle';
    case 'connecting':
    case 'thinking':
      return 'thinking';
    case 'waiting':
      return 'waiting';
    case 'writing':
    case 'tool':
    case 'compacting':
      return 'working';
  }
}

/** The figure's state for the active Thread's run, for the figures that stand for the agent. */
export function useActiveRunState(): MascotState {
  const { runs } = useServices();
  const activeId = useChat((s) => s.activeThreadId);
  return stateForPhase(useStore(runs, (s) => (activeId ? s.running[activeId]?.phase : undefined)));
}
