// Component tests draw no frames: motion's animations would only be cancelled half-way, and
// happy-dom rejects the promise of a cancelled animation, which nobody awaits.
import { configure } from '@testing-library/react';
import { MotionGlobalConfig } from 'motion/react';
import { loadDictionary } from './i18n/translate';

MotionGlobalConfig.skipAnimations = true;

// Components draw in the chosen language at once, as in the app, where main loads its dictionary
// before the first render.
await Promise.all([loadDictionary('en'), loadDictionary('de')]);

// findBy… and waitFor wait for what they look for, however busy the machine: their own limit
// (1 s by default) would fail a slow run; the test's time-out remains the guard against hangs.
configure({ asyncUtilTimeout: 25_000 });
