import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ServicesProvider } from '../app/ServicesProvider';
import { defaultAppearance } from '../stores/appearance';
import { testServices } from '../ui/testServices';
import { AUTO_SLEEP_MS, Mascot, rendererInputs, STATE_MAP, type MascotProps } from './Mascot';

// The drawing itself is looked at in the contact sheet; here only when it happens matters.
const drawFrame = vi.hoisted(() => vi.fn());
vi.mock('./renderer', async (original) => ({ ...(await original<typeof import('./renderer')>()), drawFrame }));

describe('renderer inputs', () => {
  it.each([
    ['idle', 'default', 1],
    ['waiting', 'default', 1],
    ['thinking', 'working', 0.8],
    ['working', 'working', 1],
    ['happy', 'working', 1.25],
    ['sleeping', 'sleeping', 1],
  ] as const)('%s animates as %s at speed %s', (state, animation, speed) => {
    expect(STATE_MAP[state]).toEqual({ state: animation, speed });
    expect(rendererInputs(defaultAppearance(), { state }, false)).toMatchObject({ state: animation, speed, interactive: true });
  });

  it('merges the instance look over the settings', () => {
    const settings = { ...defaultAppearance(), mascotType: 'cat', mascotColor: '#f2555a', mascotHat: 'crown' } as const;
    expect(rendererInputs(settings, { look: { mascotHat: 'none', mascotGlasses: 'round' } }, false).look).toEqual({
      type: 'cat',
      color: '#f2555a',
      hat: 'none',
      glasses: 'round',
    });
    expect(rendererInputs(settings, {}, false).look).toEqual({ type: 'cat', color: '#f2555a', hat: 'crown', glasses: 'none' });
  });

  it('falls asleep only from idle, and a paused figure is not interactive', () => {
    expect(rendererInputs(defaultAppearance(), { state: 'idle' }, true).state).toBe('sleeping');
    expect(rendererInputs(defaultAppearance(), { state: 'working' }, true).state).toBe('working');
    expect(rendererInputs(defaultAppearance(), { paused: true }, false).interactive).toBe(false);
  });
});

let frameRequests: ((t: number) => void)[] = [];
let reducedMotion = false;
let observers: { cb: IntersectionObserverCallback; el?: Element }[] = [];

function setHidden(hidden: boolean) {
  Object.defineProperty(document, 'hidden', { value: hidden, configurable: true });
  document.dispatchEvent(new Event('visibilitychange'));
}

beforeEach(() => {
  frameRequests = [];
  observers = [];
  reducedMotion = false;
  drawFrame.mockClear();
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => frameRequests.push(cb));
  vi.spyOn(window, 'cancelAnimationFrame').mockImplementation(() => undefined);
  vi.spyOn(window, 'matchMedia').mockImplementation(
    (query) => ({ matches: query.includes('reduced-motion') && reducedMotion }) as MediaQueryList,
  );
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({} as CanvasRenderingContext2D);
  vi.stubGlobal(
    'IntersectionObserver',
    class {
      constructor(private cb: IntersectionObserverCallback) {}
      observe(el: Element) {
        observers.push({ cb: this.cb, el });
      }
      disconnect() {}
    },
  );
});

afterEach(() => {
  cleanup();
  setHidden(false);
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function show(props: MascotProps = {}, services = testServices()) {
  render(
    <ServicesProvider services={services}>
      <Mascot {...props} />
    </ServicesProvider>,
  );
  return { canvas: screen.getByRole('img') as HTMLCanvasElement, services };
}

/** Runs the pending frame callbacks. */
function runFrames(count: number) {
  for (let i = 0; i < count; i++) {
    const pending = frameRequests;
    frameRequests = [];
    for (const cb of pending) act(() => cb(performance.now()));
  }
}

describe('Mascot view', () => {
  it('is an image named by its label, 1.5 × its size with the layout margins', () => {
    const { canvas } = show({ size: 40, label: 'Réflexion en cours' });
    expect(canvas.getAttribute('aria-label')).toBe('Réflexion en cours');
    expect(canvas.style.width).toBe('60px');
    expect(canvas.style.margin).toBe('-14px -10px -6px');
    cleanup();
    expect(show().canvas.getAttribute('aria-label')).toBe('Skerrow');
  });

  it('follows the settings: a new colour reaches the figure', () => {
    const { canvas, services } = show({ size: 34 });
    act(() => services.settings.getState().setAppearance({ mascotColor: '#4ccb8a' }));
    runFrames(40);
    const colors = drawFrame.mock.calls.map((c) => (c[1] as { look: { color: string } }).look.color);
    expect(colors.at(-1)).toBe('#4ccb8a');
    expect(canvas.dataset.state).toBe('default');
  });

  it('falls asleep after 45 s without pointer or key, and wakes at the next movement', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const { canvas } = show({ autoSleep: true });
    act(() => void vi.advanceTimersByTime(AUTO_SLEEP_MS - 1000));
    act(() => void window.dispatchEvent(new Event('keydown')));
    act(() => void vi.advanceTimersByTime(AUTO_SLEEP_MS - 1000));
    expect(canvas.dataset.state).toBe('default');
    act(() => void vi.advanceTimersByTime(1000));
    expect(canvas.dataset.state).toBe('sleeping');
    act(() => void window.dispatchEvent(new Event('pointermove')));
    expect(canvas.dataset.state).toBe('default');
  });

  it('with reduced motion is drawn once, still, and asks for no frames', async () => {
    reducedMotion = true;
    show({ state: 'working', size: 26 });
    await vi.waitFor(() => expect(drawFrame).toHaveBeenCalled());
    expect(frameRequests).toHaveLength(0);
    expect(drawFrame).toHaveBeenCalledTimes(1);
    const pose = (drawFrame.mock.calls[0]![1] as { pose: { y: number; laugh: number; w: number[] } }).pose;
    expect(pose).toMatchObject({ y: 0, laugh: 0, w: [0, 1, 0] });
  });

  it('draws no frame while the document is hidden or the figure is off screen', () => {
    setHidden(true);
    show({ size: 34 });
    expect(frameRequests).toHaveLength(0);
    setHidden(false);
    expect(frameRequests).toHaveLength(1);
    runFrames(3);
    const drawn = drawFrame.mock.calls.length;
    // Off screen: the figure leaves the loop.
    act(() => observers[0]!.cb([{ isIntersecting: false } as IntersectionObserverEntry], {} as IntersectionObserver));
    runFrames(3);
    expect(frameRequests).toHaveLength(0);
    expect(drawFrame.mock.calls.length).toBe(drawn);
    act(() => observers[0]!.cb([{ isIntersecting: true } as IntersectionObserverEntry], {} as IntersectionObserver));
    expect(frameRequests).toHaveLength(1);
  });
});
