// The mascot in the real window: painted where the interface shows it, and its colour, set in
// the appearance settings, repaints it and the accent variables. Screenshots go to SKERROW_SHOTS.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { accentColors } from '../frontend/stores/appearance';
import { WebDriver, type AppSession } from './support/webdriver';
import { until } from './support/until';
import { takeShots } from './support/shots';



interface Paint {
  /** Share of the canvas's pixels that are not transparent. */
  covered: number;
  /** Mean colour of the opaque pixels. */
  r: number;
  g: number;
  b: number;
}

/** What the mascot canvas under `selector` holds. */
const PAINT_FN = `async (selector) => {
  const canvas = document.querySelector(selector);
  if (!canvas) return null;
  const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
  let n = 0, r = 0, g = 0, b = 0;
  for (let i = 0; i < data.length; i += 4) {
    if (data[i + 3] < 250) continue;
    n++; r += data[i]; g += data[i + 1]; b += data[i + 2];
  }
  return { covered: n / (canvas.width * canvas.height), r: r / (n || 1), g: g / (n || 1), b: b / (n || 1) };
}`;

describe('mascot', () => {
  let driver: WebDriver;
  let app: AppSession;
  const paint = (selector: string) => app.run<Paint | null>(PAINT_FN, selector);
  const painted = (selector: string) =>
    until(`the mascot painted in ${selector}`, async () => {
      const p = await paint(selector);
      return p && p.covered > 0.1 ? p : undefined;
    });
  const shot = (name: string) => takeShots(app, name);

  beforeAll(async () => {
    driver = await WebDriver.start();
    app = await driver.launch();
  });
  afterAll(async () => {
    await app?.close();
    await driver?.stop();
  });

  const ONBOARDING = '[data-testid="onboarding"] [data-testid="mascot"]';
  const SIDEBAR = '[data-testid="workspace-switcher"] [data-testid="mascot"]';
  const EMPTY_CHAT = '[data-testid="empty-state"] [data-testid="mascot"]';

  it('is painted in the onboarding, happy on the welcome step', async () => {
    await painted(ONBOARDING);
    await app.click('[data-testid="language-fr"]');
    await until('the welcome step', () => app.run<boolean>(`async () => document.querySelector('${ONBOARDING}')?.dataset.state === 'working'`));
    await painted(ONBOARDING);
    await shot('onboarding-welcome');
    await app.click('[data-testid="onb-skip"]');
    await until('the onboarding to close', () => app.run<boolean>('async () => !document.querySelector(\'[data-testid="onboarding"]\')'));
  });

  it('is painted in the sidebar, idle, named for screen readers, and in the empty chat', async () => {
    const p = await painted(SIDEBAR);
    // The default blue: more blue than red.
    expect(p.b).toBeGreaterThan(p.r + 40);
    expect(await app.run(`async () => { const c = document.querySelector('${SIDEBAR}'); return [c.getAttribute('role'), c.getAttribute('aria-label'), c.dataset.state]; }`)).toEqual([
      'img',
      'Skerrow',
      'default',
    ]);
    await painted(EMPTY_CHAT);
    await shot('sidebar-blue');
  });

  it('takes a new colour chosen in the appearance settings, in the sidebar and the empty chat, and so do the accent variables', async () => {
    await app.press(['Control'], ',');
    await app.click('[data-testid="settings-tab-appearance"]');
    await app.click('[data-testid="swatch-f2555a"]');
    await app.press([], 'Escape');
    await until('the settings to close', () => app.run<boolean>('async () => !document.querySelector(\'[data-testid="settings-dialog"]\')'));
    const red = await until('the mascot to turn red', async () => {
      const p = await paint(SIDEBAR);
      return p && p.covered > 0.1 && p.r > p.b + 40 ? p : undefined;
    });
    expect(red.r).toBeGreaterThan(red.g);
    const inChat = await painted(EMPTY_CHAT);
    expect(inChat.r).toBeGreaterThan(inChat.b + 40);
    const expected = accentColors('#f2555a');
    const vars = await app.run<Record<string, string>>(
      `async (names) => Object.fromEntries(names.map((n) => [n, getComputedStyle(document.documentElement).getPropertyValue(n).trim()]))`,
      Object.keys(expected),
    );
    expect(vars).toEqual(expected);
    await shot('sidebar-red');
  });
});
