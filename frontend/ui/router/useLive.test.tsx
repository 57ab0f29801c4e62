import { act, cleanup, render } from '@testing-library/react';
import { memo } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createStore } from 'zustand/vanilla';
import { useLive } from './useLive';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('useLive', () => {
  it('draws again only when the figures change, on the tick or on a store change', () => {
    vi.useFakeTimers();
    const store = createStore(() => ({ n: 1 }));
    let shown = 'a';
    const renders = { view: 0, row: 0 };
    const Row = memo(function Row({ figures }: { figures: { text: string; n: number } }) {
      renders.row++;
      return <span>{figures.text + figures.n}</span>;
    });
    function View() {
      renders.view++;
      const figures = useLive(() => ({ text: shown, n: store.getState().n }), [], [store]);
      return <Row figures={figures} />;
    }
    const { container } = render(<View />);
    expect(renders).toEqual({ view: 1, row: 1 });
    act(() => void vi.advanceTimersByTime(5000));
    store.setState({ n: 1 });
    expect(renders).toEqual({ view: 1, row: 1 });
    shown = 'b';
    act(() => void vi.advanceTimersByTime(1000));
    expect(container.textContent).toBe('b1');
    act(() => store.setState({ n: 2 }));
    expect(container.textContent).toBe('b2');
    expect(renders).toEqual({ view: 3, row: 3 });
  });
});
