// Component tests draw no frames: motion's animations would only be cancelled half-way, and
// happy-dom rejects the promise of a cancelled animation, which nobody awaits.
import { MotionGlobalConfig } from 'motion/react';

MotionGlobalConfig.skipAnimations = true;
