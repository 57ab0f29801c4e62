// Reaching a button by its accessible text, as a user who reads the screen would.
import { until } from './until';
import type { AppSession } from './webdriver';

/** Clicks the button whose accessible name (or visible text) is `label`, once it is there. */
export function clickButton(app: AppSession, label: string): Promise<boolean> {
  return until(`the button ${label}`, () =>
    app.run<boolean>(
      `async (label) => {
        const b = [...document.querySelectorAll('button')].find((el) => (el.getAttribute('aria-label') || el.innerText).trim() === label);
        b?.click();
        return Boolean(b);
      }`,
      label,
    ),
  );
}
