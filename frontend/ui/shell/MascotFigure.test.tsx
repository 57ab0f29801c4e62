import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { ServicesProvider } from '../../app/ServicesProvider';
import { PhaseIndicator } from '../chat/parts/PhaseIndicator';
import { testServices } from '../testServices';
import { stateForPhase } from './MascotFigure';

afterEach(cleanup);

describe('the mascot at work', () => {
  it.each([
    [undefined, 'idle', 'default'],
    ['connecting', 'thinking', 'working'],
    ['thinking', 'thinking', 'working'],
    ['writing', 'working', 'working'],
    ['tool', 'working', 'working'],
    ['compacting', 'working', 'working'],
    ['waiting', 'waiting', 'default'],
  ] as const)('a run %s shows the figure %s', (phase, state, animation) => {
    expect(stateForPhase(phase)).toBe(state);
    if (!phase) return;
    render(
      <ServicesProvider services={testServices()}>
        <PhaseIndicator phase={phase} startedAt={0} />
      </ServicesProvider>,
    );
    expect(screen.getByTestId('mascot').getAttribute('data-state')).toBe(animation);
  });
});
