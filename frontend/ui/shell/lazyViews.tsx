// Views that are not on screen when the window opens load as separate chunks, so that the first
// paint parses less script. They are all fetched once the shell has painted: by the time one is
// opened its module is there and it draws at once.
import { lazy, Suspense, useState, type ComponentType, type ReactNode } from 'react';
import { loadOnce } from '../../platform/utils';

export interface LazyView<P> {
  View: ComponentType<P>;
  /** Loads the module (once); resolves when the view can draw without waiting. */
  preload(): Promise<unknown>;
}

export function lazyView<P extends object>(load: () => Promise<ComponentType<P>>): LazyView<P> {
  const module = loadOnce(load);
  const Suspended = lazy(() => module.load().then((component) => ({ default: component })));
  function View(props: P) {
    // Chosen once per mount: switching from the suspended form to the loaded one would remount it.
    const [Component] = useState<ComponentType<P>>(() => module.get() ?? Suspended);
    return (
      <Suspense fallback={null}>
        <Component {...props} />
      </Suspense>
    );
  }
  return { View, preload: module.load };
}

/** Mounts its children from the first time `when` is true on, so that a view that is closed at start
 * costs nothing until it is first opened and then behaves as if it had always been there. */
export function MountOnce({ when, children }: { when: boolean; children: ReactNode }) {
  const [mounted, setMounted] = useState(when);
  if (when && !mounted) setMounted(true);
  return mounted ? children : null;
}

export const settingsDialog = lazyView(() => import('../settings/SettingsDialog').then((m) => m.SettingsDialog));
export const palette = lazyView(() => import('../sidebar/palette/Palette').then((m) => m.Palette));
export const routerView = lazyView(() => import('../router/RouterView').then((m) => m.RouterView));
export const onboarding = lazyView(() => import('../sidebar/onboarding/Onboarding').then((m) => m.Onboarding));

const LATER: readonly { preload(): Promise<unknown> }[] = [settingsDialog, palette, routerView, onboarding];

/** Runs once the next frame has been painted; returns a cancel. */
export function afterPaint(run: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(run, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

/** Fetches every view once the browser is idle after the first paint of the shell. */
export function preloadViews(): () => void {
  const run = () => {
    for (const view of LATER) view.preload().catch(() => undefined);
  };
  if (typeof requestIdleCallback === 'function') {
    const id = requestIdleCallback(run, { timeout: 1000 });
    return () => cancelIdleCallback(id);
  }
  const id = setTimeout(run, 100);
  return () => clearTimeout(id);
}
