// Component tests draw no frames: motion's animations would only be cancelled half-way, and
// happy-dom rejects the promise of a cancelled animation, which nobody awaits.
import { configure } from '@testing-library/react';
import { MotionGlobalConfig } from 'motion/react';
import { afterAll } from 'vitest';
import { loadDictionary } from './i18n/translate';
import { idleQueue } from './mascot/scheduler';

MotionGlobalConfig.skipAnimations = true;

// Components draw in the chosen language at once, as in the app, where main loads its dictionary
// before the first render.
await Promise.all([loadDictionary('en'), loadDictionary('de')]);

// findBy… and waitFor wait for what they look for, however busy the machine: their own limit
// (1 s by default) would fail a slow run; the test's time-out remains the guard against hangs.
configure({ asyncUtilTimeout: 25_000 });

// The mascot draws its figures in idle time on a page-wide queue. Its work left at the end of a
// file would run after the test page is gone; it is done before the page goes instead.
// (Files that run without a page have no queue.)
afterAll(() => {
  if (typeof window !== 'undefined') idleQueue().flush(Number.POSITIVE_INFINITY);
});
