// The preview server as the browser tests run it: its own process, on a free port.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

const repo = resolve(__dirname, '../..');

export interface PreviewServer {
  baseUrl: string;
  port: number;
  stop(): void;
}

/** Serves dir through scripts/preview-server.mjs; resolves once it prints its address. */
export function startPreviewServer(dir: string): Promise<PreviewServer> {
  const child = spawn('node', ['scripts/preview-server.mjs', dir, '0'], { cwd: repo, stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((done, fail) => {
    let out = '';
    child.stdout.on('data', (d: Buffer) => {
      out += d.toString();
      const m = /http:\/\/127\.0\.0\.1:(\d+)\//.exec(out);
      if (m) done({ baseUrl: m[0], port: Number(m[1]), stop: () => child.kill() });
    });
    child.once('exit', (code) => fail(new Error(`preview server exited (${code})`)));
  });
}

/** A Content-Security-Policy constant of the host's asset server, as the window sends it. */
export function hostPolicy(name: 'kCsp' | 'kArtifactCsp'): string {
  const source = readFileSync(join(repo, 'src/app/assets.cpp'), 'utf8');
  const decl = new RegExp(`${name} =((?:\\s*"[^"]*")+)`).exec(source);
  if (!decl) throw new Error(`${name} not found`);
  return [...decl[1]!.matchAll(/"([^"]*)"/g)].map((m) => m[1]).join('');
}
