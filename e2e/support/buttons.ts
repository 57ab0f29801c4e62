// Reaching a button by its accessible text, as a user who reads the screen would.
import type { AppSession } from './webdriver';

/** Clicks the button whose accessible name (or visible text) is `label`. */
export function clickButton(app: AppSession, label: string): Promise<unknown> {
  return app.run(
    `async (label) => {
      const b = [...document.querySelectorAll('button')].find((el) => (el.getAttribute('aria-label') || el.innerText).trim() === label);
      if (!b) throw new Error('no button ' + label);
      b.click();
    }`,
    label,
  );
}
