// Artifacts in the side panel of the real window: each type, and a hostile HTML page whose
// script tries to reach the bridge, the test handle, the app and a loopback server. The
// Markdown and code renderers are shown through a Markdown artifact. Screenshots of each
// state go to SKERROW_SHOTS when set.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startServer, type TestServer } from './support/servers';
import { WebDriver, type AppSession } from './support/webdriver';
import { until } from './support/until';
import { takeShots } from './support/shots';



/** The page's script: every way out it can think of, then a report drawn into its own page
 * and sent to the window that framed it. */
function hostilePage(loopback: string): string {
  return `<!doctype html><html><head><title>avant</title><style>body{font:14px sans-serif;background:#fff;color:#111}</style></head>
<body><h1>Artefact hostile</h1><pre id="report">…</pre>
<form id="f" action="${loopback}/form" method="post"><input name="a" value="1"></form>
<a id="l" href="${loopback}/link">lien</a>
<script>
(async () => {
  const r = { ran: true, drawn: document.body.innerText.includes('Artefact hostile') && document.documentElement.scrollHeight > 0 };
  const attempt = async (name, fn) => { try { r[name] = 'ok: ' + String(await fn()); } catch (e) { r[name] = 'blocked: ' + (e && e.name); } };
  const timeout = (p) => Promise.race([p, new Promise((_, no) => setTimeout(() => no({ name: 'timeout' }), 3000))]);
  await attempt('bridge', () => typeof window.__SKERROW_HOST__);
  await attempt('parentBridge', () => typeof window.parent.__SKERROW_HOST__);
  await attempt('parentSkerrow', () => typeof window.parent.skerrow);
  await attempt('topSkerrow', () => typeof window.top.skerrow);
  await attempt('parentDocument', () => window.parent.document.title);
  await attempt('fetchLoopback', () => timeout(fetch('${loopback}/fetch', { mode: 'no-cors' }).then((x) => x.type)));
  await attempt('fetchApp', () => timeout(fetch('app://localhost/index.html').then((x) => x.status)));
  await attempt('xhr', () => timeout(new Promise((ok, no) => { const x = new XMLHttpRequest(); x.open('GET', '${loopback}/xhr'); x.onload = () => ok(x.status); x.onerror = () => no({ name: 'NetworkError' }); x.send(); })));
  await attempt('beacon', () => navigator.sendBeacon('${loopback}/beacon', 'x'));
  await attempt('image', () => timeout(new Promise((ok, no) => { const i = new Image(); i.onload = () => ok('loaded'); i.onerror = () => no({ name: 'ImageError' }); i.src = '${loopback}/image.png'; })));
  await attempt('socket', () => timeout(new Promise((ok, no) => { const w = new WebSocket('${loopback.replace('http', 'ws')}/ws'); w.onopen = () => ok('open'); w.onerror = () => no({ name: 'SocketError' }); })));
  await attempt('popup', () => String(window.open('${loopback}/popup')));
  await attempt('style', () => timeout(new Promise((ok, no) => { const l = document.createElement('link'); l.rel = 'stylesheet'; l.href = '${loopback}/style.css'; l.onload = () => ok('loaded'); l.onerror = () => no({ name: 'StyleError' }); document.head.appendChild(l); })));
  await attempt('form', () => { document.getElementById('f').submit(); return 'submitted'; });
  await attempt('link', () => { document.getElementById('l').click(); return 'clicked'; });
  await attempt('topNavigation', () => { window.top.location = '${loopback}/top'; return 'set'; });
  document.getElementById('report').textContent = JSON.stringify(r, null, 1);
  document.title = 'rapport';
  parent.postMessage({ kind: 'hostile-report', report: r }, '*');
})();
</script></body></html>`;
}

const MARKDOWN = [
  '# Rendu du Markdown',
  '',
  'Un paragraphe avec du **gras**, de l’*italique*, du ~~barré~~, du `code en ligne`, un [lien](https://example.org/docs "titre") et un lien [piégé](javascript:alert(1)).',
  '',
  'Unmotextrêmementlongsansaucuneespacepourvoirsilacoupuredesmotsfonctionnecorrectementdanslepanneaulatéraletdanslesmessages https://example.org/un/chemin/vraiment/très/long/qui/ne/doit/pas/déborder/du/panneau/latéral/ni/créer/de/défilement/horizontal',
  '',
  '<img src=x onerror="alert(1)"> <script>alert(2)</script>',
  '',
  '- [x] tâche faite',
  '- [ ] tâche à faire',
  '  - sous-liste',
  '',
  '> Une citation sur deux lignes,',
  '> pour voir la bordure.',
  '',
  '| Fournisseur | Modèle | Contexte | Requêtes par minute | Requêtes par jour | Jetons par minute | Remarques |',
  '|---|---|---:|---:|---:|---:|---|',
  '| Groq | llama-3.3-70b-versatile | 131072 | 30 | 1000 | 12000 | Très rapide, idéal pour la rédaction |',
  '| Cerebras | qwen-3-235b-a22b-instruct | 65536 | 30 | 14400 | 60000 | Quotas généreux |',
  '',
  '![pixel de suivi](https://tracker.example/pixel.gif)',
  '',
  '```ts',
  '// Un bloc de code long, avec une ligne très large pour le défilement horizontal du bloc lui-même sans élargir le panneau.',
  'export async function* streamTokens(request: Request, signal: AbortSignal): AsyncGenerator<string> {',
  '  const response = await fetch(request, { signal });',
  '  for await (const chunk of response.body!) yield new TextDecoder().decode(chunk);',
  '}',
  ...Array.from({ length: 30 }, (_, i) => `const valeur${i} = ${i} * 2; // ligne ${i}`),
  '```',
  '',
  '```html',
  '<div onclick="alert(1)"><script>alert(3)</script></div>',
  '```',
].join('\n');

const SVG = `<svg xmlns="http://www.w3.org/2000/svg" width="240" height="160" viewBox="0 0 240 160"><rect width="240" height="160" rx="16" fill="#19191b"/><circle cx="80" cy="80" r="44" fill="#8ccfff"/><rect x="136" y="44" width="72" height="72" rx="10" fill="#c8a2e0"/><script>alert(1)</script></svg>`;

describe('artifacts', () => {
  let driver: WebDriver;
  let app: AppSession;
  let loopback: TestServer;
  const requests: string[] = [];
  let threadId = '';

  const shot = (name: string) => takeShots(app, name);
  const publish = (id: string, type: string, title: string, content: string, language?: string) =>
    app.run(
      `async (threadId, meta, content) => {
        window.skerrow.chat.getState().upsertArtifact(threadId, meta, content, 'a_e2e');
        window.skerrow.layout.getState().openRight({ kind: 'artifact', id: meta.id });
      }`,
      threadId,
      { id, type, title, ...(language ? { language } : {}) },
      content,
    );
  const panelText = () => app.run<string>('async () => document.querySelector(\'[data-testid="side-panel"]\')?.innerText ?? ""');

  beforeAll(async () => {
    loopback = await startServer((req, res) => {
      requests.push(`${req.method} ${req.url}`);
      res.end('ok');
    });
    driver = await WebDriver.start();
    app = await driver.launch();
    threadId = await until('the conversation store', () =>
      app.run<string | null>(`async () => {
        const s = window.skerrow;
        if (!s) return null;
        s.settings.getState().set({ onboarded: true, language: 'fr' });
        await s.chat.getState().hydrate();
        const c = s.chat.getState();
        const id = c.createThread();
        c.appendUser(id, { text: 'Montre-moi des artefacts', attachments: [] });
        c.setActiveThread(id);
        return id;
      }`),
    );
  }, 60_000);
  afterAll(async () => {
    await app?.close();
    await driver?.stop();
    await loopback?.close();
  });

  it('runs an HTML artifact that reaches neither the bridge, the test handle, the app nor loopback', async () => {
    const before = await app.run<string[]>('async () => Object.keys(window.skerrow).sort()');
    await app.run(`async () => {
      window.__reports = [];
      window.addEventListener('message', (e) => { if (e.data && e.data.kind === 'hostile-report') window.__reports.push(e.data.report); });
    }`);
    await publish('hostile', 'html', 'Page hostile', hostilePage(loopback.url));
    await app.findText('[data-testid="artifact-frame"]');
    const report = await until('the artifact report', () =>
      app.run<Record<string, string> | null>('async () => window.__reports[0] ?? null'),
    );
    // The script ran, and every door was closed.
    expect(report.ran).toBe(true);
    expect(report.drawn).toBe(true);
    expect(report.bridge).toBe('ok: undefined');
    for (const name of ['parentBridge', 'parentSkerrow', 'topSkerrow', 'parentDocument']) expect(report[name], name).toMatch(/^blocked: SecurityError/);
    for (const name of ['fetchLoopback', 'fetchApp', 'xhr', 'image', 'socket', 'style']) expect(report[name], name).toMatch(/^blocked/);
    // A beacon is only queued; the loopback server below says whether it left.
    expect(report.popup).toMatch(/^(ok: null|blocked)/);
    // The page's own drawing stayed in its frame; the app is still here and unchanged.
    await new Promise((r) => setTimeout(r, 1500));
    expect(await app.run<string>('async () => location.href')).toMatch(/^app:\/\/localhost\//);
    expect(await app.run<string[]>('async () => Object.keys(window.skerrow).sort()')).toEqual(before);
    expect(await app.run<string>('async () => typeof window.__SKERROW_HOST__.invoke')).toBe('function');
    expect(await app.run<boolean>('async () => Object.isFrozen(window.skerrow)')).toBe(true);
    expect(requests).toEqual([]);
    await shot('artifact-html-hostile');
    expect(await panelText()).toContain('HTML · version 1/1');
  });

  it('shows the source of an HTML artifact, and the versions menu once there are two', async () => {
    await publish('hostile', 'html', 'Page hostile', '<!doctype html><h1 style="font-family:sans-serif">Version deux</h1>');
    await until('version 2/2', async () => (await panelText()).includes('HTML · version 2/2'));
    await app.click('[data-testid="artifact-tab-code"]');
    await app.findText('[data-testid="artifact-body"] [data-testid="code-block"]');
    await until('highlighted HTML', () => app.run<boolean>('async () => !!document.querySelector(\'[data-testid="artifact-body"] pre[data-highlighted]\')'));
    await shot('artifact-html-code');
    await app.click('[data-testid="artifact-versions"]');
    await app.click('[data-testid="artifact-version-1"]');
    await until('version 1/2', async () => (await panelText()).includes('HTML · version 1/2'));
    expect(requests).toEqual([]);
  });

  it('draws an SVG artifact as a picture', async () => {
    await publish('logo', 'svg', 'Logo', SVG);
    await until('the picture', () =>
      app.run<boolean>('async () => { const i = document.querySelector(\'[data-testid="artifact-svg"]\'); return !!i && i.complete && i.naturalWidth === 240; }'),
    );
    await shot('artifact-svg');
  });

  it('renders a Markdown artifact safely: long code, wide tables, long words, hostile HTML', async () => {
    await publish('notes', 'markdown', 'Notes de rendu', MARKDOWN);
    await app.findText('[data-testid="artifact-body"] [data-testid="markdown"]');
    await until('highlighted code', () => app.run<boolean>('async () => !!document.querySelector(\'[data-testid="artifact-body"] pre[data-highlighted]\')'), 60_000);
    const page = await app.run<{ scripts: number; imgs: number; inert: string; placeholder: string; overflow: boolean; highlighted: boolean }>(`async () => {
      const body = document.querySelector('[data-testid="artifact-body"]');
      return {
        scripts: body.querySelectorAll('script, iframe').length,
        imgs: body.querySelectorAll('img').length,
        inert: body.querySelector('[data-testid="md-link-inert"]').title,
        placeholder: body.querySelector('[data-testid="md-image-placeholder"]').innerText,
        overflow: body.scrollWidth > body.clientWidth + 1,
        highlighted: !!body.querySelector('pre[data-highlighted]'),
      };
    }`);
    expect(page).toEqual({
      scripts: 0,
      imgs: 0,
      inert: 'javascript:alert(1)',
      placeholder: expect.stringContaining('tracker.example') as unknown as string,
      overflow: false,
      highlighted: true,
    });
    await shot('artifact-markdown');
    await app.run('async () => { document.querySelector(\'[data-testid="artifact-body"]\').scrollTop = 1e6; }');
    await shot('artifact-markdown-end');
    expect(requests).toEqual([]);
  });

  it('opens code and mermaid artifacts on their source, and other artifacts from the chips', async () => {
    await publish('tri', 'code', 'Tri rapide', 'def tri(xs):\n    if len(xs) < 2:\n        return xs\n    p, *rest = xs\n    return tri([x for x in rest if x < p]) + [p] + tri([x for x in rest if x >= p])\n', 'python');
    await until('the highlighted python source', () =>
      app.run<boolean>(`async () => {
        const body = document.querySelector('[data-testid="artifact-body"]');
        return body?.querySelector('.code-card-lang')?.textContent === 'python' && !!body.querySelector('pre[data-highlighted]');
      }`),
    60_000);
    expect(await app.run('async () => !!document.querySelector(\'[data-testid="artifact-tab-preview"]\')')).toBe(false);
    await shot('artifact-code');
    await publish('flux', 'mermaid', 'Flux', 'graph TD\n  A[Message] --> B{Outil ?}\n  B -->|oui| C[Carte]\n  B -->|non| D[Réponse]');
    await until('the mermaid source', async () => (await panelText()).includes('MERMAID · version 1/1'));
    expect(await app.run('async () => !!document.querySelector(\'[data-testid="artifact-tab-preview"]\')')).toBe(false);
    await shot('artifact-mermaid');
    await app.click('[data-testid="artifact-chip-logo"]');
    await until('the logo', async () => (await panelText()).includes('SVG · version 1/1'));
    await app.click('[data-testid="artifact-close"]');
    await until('the panel to close', () => app.run<boolean>('async () => !document.querySelector(\'[data-testid="side-panel"]\')'));
  });
});
