// Starts the stand-in local model server (./ollama) on a free loopback port, for tests.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const FAKE_OLLAMA = join(__dirname, 'ollama');

export interface FakeOllama {
  root: string;
  port: number;
  /** The lines the server logged so far (requests, chats, its start). */
  log(): string[];
  close(): Promise<void>;
}

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const address = probe.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      probe.close(() => resolve(port));
    });
  });
}

export async function startFakeOllama(env: Record<string, string> = {}): Promise<FakeOllama> {
  const given = env.OLLAMA_HOST?.split(':').at(-1);
  const port = given ? Number(given) : await freePort();
  const dir = mkdtempSync(join(tmpdir(), 'skerrow-ollama-'));
  const logFile = join(dir, 'log');
  const child: ChildProcess = spawn(FAKE_OLLAMA, ['serve'], {
    env: { ...process.env, OLLAMA_HOST: `127.0.0.1:${port}`, FAKE_OLLAMA_LOG: logFile, ...env },
    stdio: 'ignore',
  });
  const root = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 200; i++) {
    try {
      if ((await fetch(`${root}/api/version`)).ok) break;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  return {
    root,
    port,
    log: () => {
      try {
        return readFileSync(logFile, 'utf8').split('\n').filter(Boolean);
      } catch {
        return [];
      }
    },
    close: async () => {
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGKILL');
        await exited;
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
