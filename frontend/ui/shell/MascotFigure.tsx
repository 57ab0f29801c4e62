// The agent's mascot as the interface places it: `mood` (or the fuller `state`) picks the
// animation; an idle figure dozes off when the window is left alone unless told otherwise.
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
