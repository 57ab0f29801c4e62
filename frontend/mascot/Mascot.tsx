// The mascot view: maps the interface's states onto the animation's, merges the instance's look
// over the appearance settings, and hands a figure its canvas.
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import { useSettingsValue } from '../app/ServicesProvider';
import type { Appearance } from '../stores/appearance';
import type { AnimState } from './engine';
import { Figure } from './figure';
import type { Look } from './renderer';

export type MascotState = 'idle' | 'waiting' | 'thinking' | 'working' | 'happy' | 'sleeping';

export const STATE_MAP: Record<MascotState, { state: AnimState; speed: number }> = {
  idle: { state: 'default', speed: 1 },
  waiting: { state: 'default', speed: 1 },
  thinking: { state: 'working', speed: 0.8 },
  working: { state: 'working', speed: 1 },
  happy: { state: 'working', speed: 1.25 },
  sleeping: { state: 'sleeping', speed: 1 },
};

export const AUTO_SLEEP_MS = 45_000;

export interface MascotProps {
  state?: MascotState;
  size?: number;
  autoSleep?: boolean;
  label?: string;
  /** Appearance values that override the settings for this figure. */
  look?: Partial<Appearance>;
  paused?: boolean;
  className?: string;
  'data-testid'?: string;
}

export interface RendererInputs {
  look: Look;
  state: AnimState;
  speed: number;
  interactive: boolean;
}

/** What the view hands the renderer: settings merged with `look`, the state mapped (asleep wins). */
export function rendererInputs(appearance: Appearance, props: Pick<MascotProps, 'state' | 'look' | 'paused'>, asleep: boolean): RendererInputs {
  const merged = { ...appearance, ...props.look };
  const mapped = STATE_MAP[asleep && (props.state ?? 'idle') === 'idle' ? 'sleeping' : (props.state ?? 'idle')];
  return {
    look: { type: merged.mascotType, color: merged.mascotColor, hat: merged.mascotHat, glasses: merged.mascotGlasses },
    state: mapped.state,
    speed: mapped.speed,
    interactive: !props.paused,
  };
}

/** True once the window has had no pointer movement or key press for 45 s while `enabled`. */
export function useAutoSleep(enabled: boolean): boolean {
  const [asleep, setAsleep] = useState(false);
  useEffect(() => {
    if (!enabled) {
      setAsleep(false);
      return;
    }
    let last = Date.now();
    let sleeping = false;
    let timer: ReturnType<typeof setTimeout>;
    const arm = (ms: number) => {
      timer = setTimeout(() => {
        const idle = Date.now() - last;
        if (idle >= AUTO_SLEEP_MS) {
          sleeping = true;
          setAsleep(true);
        } else arm(AUTO_SLEEP_MS - idle);
      }, ms);
    };
    // Movements only note the time; the timer re-arms itself for what remains.
    const activity = () => {
      last = Date.now();
      if (sleeping) {
        sleeping = false;
        setAsleep(false);
        arm(AUTO_SLEEP_MS);
      }
    };
    arm(AUTO_SLEEP_MS);
    window.addEventListener('pointermove', activity, { passive: true });
    window.addEventListener('keydown', activity);
    return () => {
      clearTimeout(timer);
      window.removeEventListener('pointermove', activity);
      window.removeEventListener('keydown', activity);
    };
  }, [enabled]);
  return asleep;
}

function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

export function Mascot({ state = 'idle', size = 64, autoSleep = false, label, look, paused = false, className, ...rest }: MascotProps) {
  const appearance = useSettingsValue((s) => s.appearance);
  const asleep = useAutoSleep(autoSleep && state === 'idle');
  const canvas = useRef<HTMLCanvasElement>(null);
  const figure = useRef<Figure | null>(null);
  const id = useId();
  const inputs = useMemo(
    () => rendererInputs(appearance, { state, look, paused }, asleep),
    // `look` is often an inline object: compare its values.
    [appearance, state, paused, asleep, look?.mascotType, look?.mascotColor, look?.mascotHat, look?.mascotGlasses],
  );

  useEffect(() => {
    const el = canvas.current!;
    const f = new Figure(el, Figure.seedFor(id));
    figure.current = f;
    let observer: IntersectionObserver | undefined;
    if (typeof IntersectionObserver === 'function') {
      observer = new IntersectionObserver((entries) => f.setOnScreen(entries[entries.length - 1]!.isIntersecting));
      observer.observe(el);
    }
    return () => {
      observer?.disconnect();
      f.destroy();
      figure.current = null;
    };
  }, [id]);

  useEffect(() => {
    figure.current?.update({ ...inputs, size, still: paused || prefersReducedMotion() });
  }, [inputs, size, paused]);

  const box = 1.5 * size;
  return (
    <canvas
      ref={canvas}
      role="img"
      aria-label={label ?? 'Skerrow'}
      data-testid={rest['data-testid'] ?? 'mascot'}
      data-state={inputs.state}
      data-shape={inputs.look.type}
      data-still={paused ? 'true' : undefined}
      className={className ? `mascot ${className}` : 'mascot'}
      onClick={() => figure.current?.poke()}
      style={{
        width: box,
        height: box,
        margin: `${-0.35 * size}px ${-0.25 * size}px ${-0.15 * size}px`,
        display: 'block',
        flex: 'none',
      }}
    />
  );
}
