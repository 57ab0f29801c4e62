// Screen capture from the real app: the window hides for the picture and comes back.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { WebDriver, type AppSession } from './support/webdriver';

let driver: WebDriver;
let app: AppSession;

beforeAll(async () => {
  driver = await WebDriver.start();
  app = await driver.launch();
});

afterAll(async () => {
  await app?.close();
  await driver?.stop();
});

describe('screen capture', () => {
  it('returns a JPEG at most 1920 wide and shows the window again after hiding it', async () => {
    const shot = await app.run<{ dataUrl: string; width: number; height: number }>(
      'async () => window.skerrow.platform.screen.capture()',
    );
    expect(shot.dataUrl.startsWith('data:image/jpeg;base64,')).toBe(true);
    expect(shot.width).toBe(1920);
    expect(shot.height).toBe(1080);
    const state = await app.invoke<{ visible: boolean; width: number }>('window.state');
    expect(state.visible).toBe(true);
    expect(await app.run('async () => document.visibilityState')).toBe('visible');
  });
});
