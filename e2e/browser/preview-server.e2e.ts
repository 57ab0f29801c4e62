// The preview server on its own: which requests it answers and under which policy, over a
// small build folder of its own.
import { mkdtempSync, mkdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { hostPolicy, startPreviewServer, type PreviewServer } from './previewServer';

let scratch: string;
let server: PreviewServer;

/** A GET with the Host header given, as a page reaching the server under that name sends it. */
function get(path: string, host = `127.0.0.1:${server.port}`): Promise<{ status: number; body: string; csp: string | undefined }> {
  return new Promise((done, fail) => {
    const req = request({ host: '127.0.0.1', port: server.port, path, headers: { host } }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d: string) => (body += d));
      res.on('end', () => done({ status: res.statusCode!, body, csp: res.headers['content-security-policy'] as string | undefined }));
    });
    req.on('error', fail);
    req.end();
  });
}

beforeAll(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'preview-server-'));
  const dist = join(scratch, 'dist');
  mkdirSync(join(dist, 'assets'), { recursive: true });
  writeFileSync(join(dist, 'index.html'), '<!doctype html><title>app</title>');
  writeFileSync(join(dist, 'artifact.html'), '<!doctype html><script>parent.postMessage("x", "*")</script>');
  writeFileSync(join(dist, 'assets', 'app.js'), 'export {};');
  writeFileSync(join(scratch, 'secret.txt'), 'hors du dossier');
  // Links planted in the build folder: out of it (to a file, to a folder), and one within it.
  symlinkSync(join(scratch, 'secret.txt'), join(dist, 'leak.txt'));
  symlinkSync(scratch, join(dist, 'up'));
  symlinkSync('/etc', join(dist, 'etc'));
  symlinkSync(join(dist, 'assets', 'app.js'), join(dist, 'alias.js'));
  server = await startPreviewServer(dist);
});

afterAll(() => {
  server?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

describe('preview server', () => {
  it('serves only files inside its folder once links are followed', async () => {
    const cases: [string, number][] = [
      ['/', 200],
      ['/assets/app.js', 200],
      ['/alias.js', 200],
      ['/leak.txt', 404],
      ['/up/secret.txt', 404],
      ['/etc/passwd', 404],
      ['/%2e%2e/secret.txt', 404],
      ['/..%2fsecret.txt', 404],
      ['/missing.js', 404],
    ];
    const got = [];
    for (const [path] of cases) got.push([path, (await get(path)).status]);
    expect(got).toEqual(cases);
  });

  it('answers only to its loopback names with its own port', async () => {
    const port = server.port;
    const cases: [string, number][] = [
      [`127.0.0.1:${port}`, 200],
      [`localhost:${port}`, 200],
      [`LOCALHOST:${port}`, 200],
      [`[::1]:${port}`, 200],
      [`rebound.example:${port}`, 403],
      [`localhost.rebound.example:${port}`, 403],
      [`127.0.0.1:${port + 1}`, 403],
      ['127.0.0.1', 403],
    ];
    const got = [];
    for (const [host] of cases) got.push([host, (await get('/', host)).status]);
    expect(got).toEqual(cases);
    const refused = await get('/index.html', `rebound.example:${port}`);
    expect(refused.body).toBe('');
  });

  it('sends the artifact page under its own policy and the app under the app’s', async () => {
    const artifact = await get('/artifact.html');
    expect(artifact.status).toBe(200);
    expect(artifact.csp).toBe(hostPolicy('kArtifactCsp'));
    const app = await get('/');
    expect(app.csp).toBe(
      hostPolicy('kCsp').replace("connect-src 'self' data: blob:", "connect-src 'self' data: blob: https: http://127.0.0.1:* http://localhost:*"),
    );
  });
});
