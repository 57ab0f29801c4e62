import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('.', import.meta.url));

export default defineConfig({
  root,
  base: './',
  plugins: [react()],
  publicDir: 'public',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    sourcemap: false,
    // The files are embedded in the executable: no module preload polyfill, no inline data.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  // Module workers, so that a worker's dynamic imports (highlighting grammars) stay separate chunks.
  worker: {
    format: 'es',
    // A worker has no document: the Markdown parser's entity decoder takes its build without the
    // DOM there (the one its package offers to workers).
    plugins: () => [
      {
        name: 'worker-builds',
        enforce: 'pre' as const,
        resolveId: (id: string) =>
          id === 'decode-named-character-reference'
            ? fileURLToPath(new URL('../node_modules/decode-named-character-reference/index.js', import.meta.url))
            : null,
      },
    ],
  },
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  test: {
    root,
    environment: 'happy-dom',
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['dist/**', 'node_modules/**'],
    setupFiles: ['./testSetup.ts'],
    // A guard against hangs, not a speed check: the suites that start real servers and the
    // generated-input tables need far more than the default on a busy two-core machine (a
    // second build beside the suite took the byte-boundary tables past 30 s).
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
