#!/usr/bin/env node
// Serves the built front end to an ordinary browser tab on 127.0.0.1, under the app scheme's
// Content-Security-Policy (read from the host's source so the two cannot drift), except that
// the page may also reach providers itself: https, and local servers on the loopback address.
// The artifact frame gets the artifact page's own policy, as in the window.
// Usage: preview-server.mjs DIR [PORT]   (PORT 0 picks a free one). Prints the address.
import { createServer } from 'node:http';
import { readFile, realpath, stat } from 'node:fs/promises';
import { extname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const ARTIFACT_PAGE = '/artifact.html';

/** The text of the C++ string constant `name` in the host's asset server. */
async function hostConstant(name) {
  const source = await readFile(join(here, '../src/app/assets.cpp'), 'utf8');
  const decl = new RegExp(`${name}\\s*=\\s*((?:\\s*"(?:[^"\\\\]|\\\\.)*")+)\\s*;`).exec(source);
  if (!decl) throw new Error(`${name} introuvable dans src/app/assets.cpp`);
  return [...decl[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]).join('');
}

// Chromium rejects IPv6 literals in source expressions (`http://[::1]:*` is dropped with a
// console error), so the loopback address is named by its IPv4 form and its name only.
export function previewCsp(csp) {
  return csp.replace(/connect-src ([^;]*)/, 'connect-src $1 https: http://127.0.0.1:* http://localhost:*');
}

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml', '.png': 'image/png', '.ico': 'image/x-icon', '.json': 'application/json',
  '.woff2': 'font/woff2', '.woff': 'font/woff', '.ttf': 'font/ttf', '.wasm': 'application/wasm', '.txt': 'text/plain; charset=utf-8',
};

const LOOPBACK_NAMES = new Set(['127.0.0.1', 'localhost', '[::1]']);

/**
 * Whether a Host header names this server by its loopback address and port. Anything else is
 * a page that reached us under another name (DNS rebinding) and must not read what we serve.
 */
export function hostAllowed(host, port) {
  const m = /^(\[[^\]]*\]|[^:]+)(?::(\d+))?$/.exec((host ?? '').toLowerCase());
  if (!m || !LOOPBACK_NAMES.has(m[1])) return false;
  return Number(m[2] ?? 80) === port;
}

function inside(dir, path) {
  return path === dir || path.startsWith(dir + sep);
}

/** The file a request path names, or null when it is not a file inside dir once links are followed. */
async function fileFor(dir, urlPath) {
  const file = resolve(dir, `.${urlPath.endsWith('/') ? `${urlPath}index.html` : urlPath}`);
  if (!inside(dir, file)) return null;
  try {
    const real = await realpath(file);
    if (!inside(dir, real) || !(await stat(real)).isFile()) return null;
    return real;
  } catch {
    return null;
  }
}

/** Starts serving dir on 127.0.0.1:port; resolves once it listens. */
export async function startPreviewServer(dirArg, port) {
  const dir = await realpath(resolve(dirArg));
  const appPolicy = previewCsp(await hostConstant('kCsp'));
  const artifactPolicy = await hostConstant('kArtifactCsp');
  const server = createServer(async (req, res) => {
    let path;
    try {
      path = decodeURIComponent(new URL(req.url ?? '/', 'http://127.0.0.1').pathname);
    } catch {
      path = '';
    }
    const csp = path === ARTIFACT_PAGE ? artifactPolicy : appPolicy;
    const headers = { 'Content-Security-Policy': csp, 'X-Content-Type-Options': 'nosniff', 'Cache-Control': 'no-cache' };
    if (!hostAllowed(req.headers.host, server.address().port)) {
      res.writeHead(403, headers).end();
      return;
    }
    const file = req.method === 'GET' || req.method === 'HEAD' ? await fileFor(dir, path) : null;
    try {
      if (!file) throw new Error('not served');
      const body = await readFile(file);
      res.writeHead(200, { ...headers, 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(req.method === 'HEAD' ? undefined : body);
    } catch {
      res.writeHead(404, headers).end();
    }
  });
  await new Promise((done, fail) => {
    server.once('error', fail);
    server.listen(port, '127.0.0.1', done);
  });
  return server;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [dirArg, portArg] = process.argv.slice(2);
  const start = dirArg
    ? startPreviewServer(dirArg, portArg === undefined ? 4173 : Number(portArg))
    : Promise.reject(new Error('usage : preview-server.mjs DOSSIER [PORT]'));
  start.then(
    (server) => console.log(`Aperçu navigateur : http://127.0.0.1:${server.address().port}/`),
    (error) => {
      console.error(error instanceof Error ? error.message : error);
      process.exit(1);
    },
  );
}
