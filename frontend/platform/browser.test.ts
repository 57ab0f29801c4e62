import { describe, expect, it } from 'vitest';
import { createBrowserPlatform, systemSnapshot } from './browser';
import { createBrowserSecrets } from './browserSecrets';
import { createRoots } from './webfs/roots';

function platformForTest() {
  const values = new Map<string, unknown>();
  const store = {
    get: async <T>(k: string) => values.get(k) as T | undefined,
    set: async (k: string, v: unknown) => void values.set(k, v),
    del: async (k: string) => void values.delete(k),
    keys: async () => [...values.keys()],
  };
  return createBrowserPlatform({ roots: createRoots(store), secrets: createBrowserSecrets(store, null) });
}

describe('browser platform', () => {
  it('says in French what needs the desktop application', async () => {
    const p = platformForTest();
    expect([p.kind, p.shell.available, p.mcp.stdioAvailable, p.window.isDesktop]).toEqual(['web', false, false, false]);
    const cases: [Promise<unknown>, string][] = [
      [p.shell.run('demo://tolva-demo', 'ls', { timeoutMs: 1000 }), "Le terminal n'est pas disponible dans l'aperçu navigateur. Lancez l’application de bureau pour exécuter des commandes."],
      [p.web.screenshot('https://example.org'), 'Capture de page disponible dans l’application de bureau.'],
      [p.mcp.spawn('s', 'npx', [], {}, () => {}, () => {}), "Les serveurs MCP stdio nécessitent l'application de bureau. Utilisez un serveur HTTP dans l'aperçu."],
      [p.system.open('/home/u/notes.txt'), 'Aperçu navigateur : impossible d’ouvrir des fichiers locaux.'],
      [p.ollama.start(), 'Démarrez Ollama vous-même dans l’aperçu navigateur, ou utilisez l’application de bureau.'],
      [p.ollama.install(() => {}), 'L’installation automatique nécessite l’application de bureau.'],
      [p.fs.createDir('web://src/x'), 'Aperçu navigateur : seuls les dossiers mem:// (en mémoire) peuvent être créés. Utilisez l’application de bureau.'],
      [p.fs.readFile('demo://tolva-demo', '../secret'), 'Chemin hors du dossier de travail refusé.'],
      [p.fs.readFile('web://gone', 'a.txt'), "Ce dossier n'est plus accessible. Rouvrez-le depuis la barre latérale."],
    ];
    for (const [call, message] of cases) await expect(call).rejects.toThrow(message);
  });

  it('works on the demo project through the file operations', async () => {
    const p = platformForTest();
    const root = await p.fs.pickFolder();
    expect(root).toBe('demo://tolva-demo');
    expect(await p.fs.glob(root!, '*.ts', 10)).toEqual(['src/cart.test.ts', 'src/cart.ts', 'src/format.ts']);
    expect(await p.fs.grep(root!, 'i <= items')).toEqual([{ path: 'src/cart.ts', line: 11, text: '  for (let i = 0; i <= items.length; i++) {' }]);
    expect((await p.fs.listDir(root!, '.', 1)).map((e) => e.name)).toEqual(['src', '.agentrules', 'package.json', 'README.md']);
    expect(await p.fs.exists(root!, 'src/cart.ts')).toBe(true);
    expect(await p.fs.exists('web://gone', 'a')).toBe(false);
    expect(await p.fs.createDir('mem://home/Projets')).toBe('mem://home/Projets');
    expect((await p.system.paths()).documents).toBe('mem://home/Documents');
  });

  it('estimates the machine from what the browser reports', () => {
    const nav = { platform: 'MacIntel', hardwareConcurrency: 10 } as Navigator;
    expect(systemSnapshot(nav, 'ANGLE (Apple M2)')).toEqual({
      os: 'MacIntel', arch: '', cpuName: '', cpuThreads: 10, cpuCores: 5, totalRamMb: 8192, availableRamMb: 4915,
      gpus: [{ name: 'Apple M2', vramMb: 0 }], diskFreeMb: 0, appleSilicon: true,
    });
    expect(systemSnapshot({ platform: 'Linux x86_64', hardwareConcurrency: 0 } as Navigator, null)).toMatchObject({ cpuThreads: 4, cpuCores: 2, gpus: [] });
  });
});
