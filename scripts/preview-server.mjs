#!/usr/bin/env node
// Serves the built front end to an ordinary browser tab on 127.0.0.1, under the app scheme's
// Content-Security-Policy (read from the host's source so the two cannot drift), except that
// the page may also reach providers itself: https, and local servers on the loopback address.
// Usage: preview-server.mjs DIR [PORT]   (PORT 0 picks a free one). Prints the address.
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));

async function appCsp() {
  const source = await readFile(join(here, '../src/app/assets.cpp'), 'utf8');
  const decl = /kCsp\s*=\s*((?:\s*"(?:[^"\\]|\\.)*")+)\s*;/.exec(source);
  if (!decl) throw new Error('Content-Security-Policy introuvable dans src/app/assets.cpp');
  return [...decl[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]).join('');
}

export function previewCsp(csp) {
  return csp.replace(/connect-src ([^;]*)/, 'connect-src $1 https: http://127.0.0.1:* http://localhost:* http://[::1]:*');
}

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml', '.png': 'image/png', '.ico': 'image/x-icon', '.json': 'application/json',
  '.woff2': 'font/woff2', '.woff': 'font/woff', '.ttf': 'font/ttf', '.wasm': 'application/wasm', '.txt': 'text/plain; charset=utf-8',
};

async function main() {
  const [dirArg, portArg] = process.argv.slice(2);
  if (!dirArg) throw new Error('usage : preview-server.mjs DOSSIER [PORT]');
  const dir = resolve(dirArg);
  const csp = previewCsp(await appCsp());
  const server = createServer(async (req, res) => {
    const headers = { 'Content-Security-Policy': csp, 'X-Content-Type-Options': 'nosniff', 'Cache-Control': 'no-cache' };
    let path;
    try {
      path = decodeURIComponent(new URL(req.url ?? '/', 'http://127.0.0.1').pathname);
    } catch {
      path = '';
    }
    const file = resolve(dir, `.${path.endsWith('/') ? `${path}index.html` : path}`);
    if ((req.method !== 'GET' && req.method !== 'HEAD') || (file !== dir && !file.startsWith(dir + sep))) {
      res.writeHead(404, headers).end();
      return;
    }
    try {
      if (!(await stat(file)).isFile()) throw new Error('not a file');
      const body = await readFile(file);
      res.writeHead(200, { ...headers, 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(req.method === 'HEAD' ? undefined : body);
    } catch {
      res.writeHead(404, headers).end();
    }
  });
  const port = portArg === undefined ? 4173 : Number(portArg);
  server.listen(port, '127.0.0.1', () => {
    console.log(`Aperçu navigateur : http://127.0.0.1:${server.address().port}/`);
  });
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((error) => {
    console.error(error instanceof Error ? error.message : error);
    process.exit(1);
  });
}
