import { describe, expect, it } from 'vitest';
import { appendProjectMemory, memoryNoteHandler, withGlobalMemoryLine } from './memory';
import { memoryPlatform } from './testKit';

describe('memory notes', () => {
  it('creates .agentrules with its heading, then appends bullets', async () => {
    const p = memoryPlatform();
    const notes: [string, string][] = [];
    let global = '';
    const note = memoryNoteHandler({
      fs: p.fs,
      rootOf: (t) => (t === 't_proj' ? '/proj' : null),
      globalMemory: () => global,
      setGlobalMemory: (m) => void (global = m),
      notify: (text, kind) => void notes.push([text, kind]),
    });
    await note('t_proj', 'utiliser pnpm');
    await note('t_proj', 'tests avec vitest');
    expect(p.files.get('/proj/.agentrules')).toBe('# Mémoire du projet\n- utiliser pnpm\n- tests avec vitest\n');
    await note('t_loose', 'aime le thé');
    await note('t_loose', 'parle français');
    expect(global).toBe('- aime le thé\n- parle français');
    expect(notes).toEqual([
      ['Ajouté à .agentrules', 'ok'],
      ['Ajouté à .agentrules', 'ok'],
      ['Ajouté à la mémoire globale', 'ok'],
      ['Ajouté à la mémoire globale', 'ok'],
    ]);
  });

  it('reports a failed write with its message', async () => {
    const p = memoryPlatform();
    p.fs.writeFile = async () => Promise.reject(new Error('Accès refusé'));
    const notes: [string, string][] = [];
    const note = memoryNoteHandler({ fs: p.fs, rootOf: () => '/proj', globalMemory: () => '', setGlobalMemory: () => undefined, notify: (t, k) => void notes.push([t, k]) });
    await note('t', 'x');
    expect(notes).toEqual([['Accès refusé', 'error']]);
  });

  it('keeps an existing file and trims trailing blanks before the new line', async () => {
    const p = memoryPlatform({ '/proj/.agentrules': '# Règles\n- a\n\n\n' });
    await appendProjectMemory(p.fs, '/proj', '- b');
    expect(p.files.get('/proj/.agentrules')).toBe('# Règles\n- a\n- b\n');
    expect(withGlobalMemoryLine('  ', '- x')).toBe('- x');
  });

  it('lands two notes written at once', async () => {
    const p = memoryPlatform({ '/proj/.agentrules': '# Règles\n' });
    await Promise.all([appendProjectMemory(p.fs, '/proj', '- a'), appendProjectMemory(p.fs, '/proj/', '- b')]);
    expect(p.files.get('/proj/.agentrules')).toBe('# Règles\n- a\n- b\n');
  });
});
