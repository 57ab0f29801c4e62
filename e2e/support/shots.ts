// Screenshots of a state at the two window sizes the interface is checked at, into
// SKERROW_SHOTS when it is set (nothing otherwise).
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { AppSession } from './webdriver';

export const SHOTS = process.env.SKERROW_SHOTS;
const SIZES = [
  [1380, 900],
  [980, 640],
] as const;

/** `prepare` runs after each resize, for states a resize closes (open menus). */
export async function takeShots(app: AppSession, name: string, prepare?: () => Promise<void>): Promise<void> {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  // The driver's screenshot waits for the next paint, and a still window paints none: keep a
  // one-pixel element changing while the pictures are taken.
  await app.run(`async () => {
    if (window.__repaint) return;
    const d = document.createElement('div');
    d.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
    document.body.appendChild(d);
    let k = 0;
    window.__repaint = setInterval(() => { d.style.opacity = String((k++ % 2) * 0.01); }, 50);
  }`);
  for (const [w, h] of SIZES) {
    await app.resize(w, h);
    await new Promise((r) => setTimeout(r, 400));
    if (prepare) {
      await prepare();
      await new Promise((r) => setTimeout(r, 250));
    }
    // A missing picture is noted, not fatal: the journey is what the test checks.
    const png = await app.screenshot().catch((error: unknown) => void console.warn(`screenshot ${name} ${w}x${h}: ${String(error)}`));
    if (png) writeFileSync(join(SHOTS, `${name}-${w}x${h}.png`), png);
  }
  await app.resize(1380, 900);
}
