// Frame times in the real window, measured in the page with requestAnimationFrame: a
// long page scrolled a little every frame, then a CSS animation of many boxes.
import { afterAll, it } from 'vitest';
import { WebDriver, type AppSession } from '../e2e/support/webdriver';

let driver: WebDriver | undefined;
let app: AppSession | undefined;
afterAll(async () => {
  await app?.close();
  await driver?.stop();
});

// Each scene runs this long; a slow renderer shows as fewer, longer frames.
const SCENE_MS = 4000;

// The intervals between the frames painted during ms milliseconds, calling step before each.
const FRAMES_FN = `(ms, step) => new Promise((resolve) => {
  const times = [];
  let first = 0;
  let last = 0;
  const tick = (t) => {
    if (last) times.push(t - last);
    else first = t;
    last = t;
    step?.(times.length);
    if (t - first < ms) requestAnimationFrame(tick); else resolve(times);
  };
  requestAnimationFrame(tick);
})`;

it('frame times', async () => {
  driver = await WebDriver.start();
  app = await driver.launch();
  const figures: Record<string, number[]> = {};
  figures.scroll = await app.run<number[]>(
    `async (ms) => {
      const frames = ${FRAMES_FN};
      const page = document.createElement('div');
      page.style.cssText = 'position:fixed;inset:0;overflow:auto;background:#0f1216;color:#e6ebf1;z-index:10;padding:16px';
      for (let i = 0; i < 4000; i++) {
        const p = document.createElement('p');
        p.textContent = 'Ligne ' + i + ' — ' + 'texte de conversation assez long pour remplir la largeur '.repeat(3);
        if (i % 10 === 0) p.style.cssText = 'background:#161a20;border-radius:8px;padding:8px';
        page.appendChild(p);
      }
      document.body.appendChild(page);
      await frames(300);
      const times = await frames(ms, (i) => { page.scrollTop = i * 40; });
      page.remove();
      return times;
    }`,
    SCENE_MS,
  );
  figures.animation = await app.run<number[]>(
    `async (ms) => {
      const frames = ${FRAMES_FN};
      const style = document.createElement('style');
      style.textContent = '@keyframes bench-spin { from { transform: translateX(0) rotate(0deg); opacity: 1 } to { transform: translateX(600px) rotate(360deg); opacity: .4 } }' +
        '.bench-box { position: fixed; width: 60px; height: 60px; border-radius: 12px; background: #5eb8ff; animation: bench-spin 1.2s linear infinite alternate; z-index: 10 }';
      document.head.appendChild(style);
      const boxes = [];
      for (let i = 0; i < 60; i++) {
        const b = document.createElement('div');
        b.className = 'bench-box';
        b.style.left = (i % 10) * 70 + 'px';
        b.style.top = 40 + Math.floor(i / 10) * 80 + 'px';
        document.body.appendChild(b);
        boxes.push(b);
      }
      await frames(300);
      const times = await frames(ms);
      for (const b of boxes) b.remove();
      style.remove();
      return times;
    }`,
    SCENE_MS,
  );
  for (const [name, times] of Object.entries(figures)) {
    const s = [...times].sort((a, b) => a - b);
    const mean = s.reduce((a, b) => a + b, 0) / s.length;
    const p = (q: number) => s[Math.min(s.length - 1, Math.floor(q * s.length))]!;
    const slow = s.filter((t) => t > 25).length;
    const fps = (s.length * 1000) / s.reduce((a, b) => a + b, 0);
    console.log(
      `frames: ${name.padEnd(9)} ${s.length} frames in ${SCENE_MS} ms (${fps.toFixed(1)} per s): mean ${mean.toFixed(1)} ms, p50 ${p(0.5).toFixed(1)} ms, p95 ${p(0.95).toFixed(1)} ms, max ${s[s.length - 1]!.toFixed(1)} ms, over 25 ms ${slow}`,
    );
  }
});
