// Attachments at their size limits in the real window: each file dropped on the window, timed
// until its chip shows. The longest main-thread task is the longest gap seen by a 0 ms timer
// loop in the page; the peak memory is the web process's resident size, sampled.
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, it } from 'vitest';
import * as fx from '../frontend/ui/composer/attachments/testFixtures';
import { WebDriver, type AppSession } from '../e2e/support/webdriver';

let driver: WebDriver | undefined;
let app: AppSession | undefined;
afterAll(async () => {
  await app?.close();
  await driver?.stop();
});

function webProcessRss(): number {
  try {
    const out = execFileSync('ps', ['-C', 'WebKitWebProcess', '-o', 'rss='], { encoding: 'utf8' });
    return Math.max(0, ...out.split('\n').map((l) => Number(l.trim()) || 0)) * 1024;
  } catch {
    return 0;
  }
}

const MEASURE = `async (file) => {
  const bytes = Uint8Array.from(atob(file.data), (c) => c.charCodeAt(0));
  const f = new File([bytes], file.name, { type: file.type });
  const chips = () => document.querySelectorAll('[data-testid="attachment-chip"], [data-testid="attachment-error"]').length;
  const before = chips();
  let longest = 0;
  let last = performance.now();
  let running = true;
  const beat = () => { const now = performance.now(); longest = Math.max(longest, now - last); last = now; if (running) setTimeout(beat, 0); };
  setTimeout(beat, 0);
  const start = performance.now();
  const dt = new DataTransfer();
  dt.items.add(f);
  window.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
  while (chips() === before || document.querySelector('[data-testid="attachment-pending"]')) await new Promise((r) => setTimeout(r, 20));
  const total = performance.now() - start;
  running = false;
  const text = [...document.querySelectorAll('[data-testid="attachment-chip"], [data-testid="attachment-error"]')].at(-1).innerText.replace(/\\s+/g, ' ');
  for (const b of document.querySelectorAll('[data-testid="attachment-remove"]')) b.click();
  return { total, longest, text };
}`;

it('attachments at their limits', async () => {
  const big = fx.png(4000, 3000);
  const rows: (string | number)[][] = [['Nom', 'Valeur', 'Commentaire']];
  for (let i = 0; i < 5000; i++) rows.push([`ligne ${i}`, i * 1.5, 'x'.repeat(40)]);
  const pages = Array.from({ length: 300 }, (_, i) => `Page ${i} `.repeat(8));
  const files = [
    { name: 'long.pdf', type: 'application/pdf', bytes: fx.pdf(pages) },
    { name: 'tableau.xlsx', type: '', bytes: await fx.xlsx({ Feuille: rows }) },
    { name: 'photo.png', type: 'image/png', bytes: big },
    { name: 'texte.txt', type: 'text/plain', bytes: fx.text('ligne de texte assez longue\n'.repeat(500_000)) },
  ];
  driver = await WebDriver.start();
  app = await driver.launch({ dataDir: mkdtempSync(join(tmpdir(), 'skerrow-bench-att-')) });
  await app.run("async () => window.skerrow.settings.getState().set({ onboarded: true, language: 'fr' })");
  await app.findText('[data-testid="composer-input"]');
  for (const f of files) {
    let peak = webProcessRss();
    const timer = setInterval(() => (peak = Math.max(peak, webProcessRss())), 100);
    const r = await app.run<{ total: number; longest: number; text: string }>(MEASURE, { name: f.name, type: f.type, data: Buffer.from(f.bytes).toString('base64') });
    clearInterval(timer);
    console.log(
      `attachments: ${f.name.padEnd(13)} ${(f.bytes.length / 1048576).toFixed(1).padStart(5)} MiB: total ${r.total.toFixed(0)} ms, longest main-thread task ${r.longest.toFixed(0)} ms, web process peak ${(peak / 1048576).toFixed(0)} MiB — ${r.text.slice(0, 60)}`,
    );
  }
});
