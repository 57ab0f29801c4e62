import { describe, expect, it } from 'vitest';
import { createChatStore } from '../../agent/chatStore';
import { memoryBackend } from '../../stores/persist';
import { createLayoutStore } from '../shell/layoutStore';
import { folderName, openFolder, projectColor, PROJECT_COLORS, switchWorkspace } from './workspace';

function world(picked: string | null | Error = null) {
  const chat = createChatStore({ backend: null });
  const layout = createLayoutStore({ backend: memoryBackend(), setTimer: () => undefined });
  const pickFolder = async () => {
    if (picked instanceof Error) throw picked;
    return picked;
  };
  const platform = { fs: { pickFolder } } as never;
  return { chat, layout, platform };
}

describe('workspace operations', () => {
  it.each([
    ['C:\\code\\app\\', 'app'],
    ['C:\\', 'C:'],
    ['/home/ana/site', 'site'],
    ['\\\\//', 'Projet'],
  ])('a folder %s makes the project %s', (path, name) => {
    expect(folderName(path)).toBe(name);
  });

  it('gives one project id the same colour every time, from the seven', () => {
    expect(projectColor('p_abc')).toBe(projectColor('p_abc'));
    expect(PROJECT_COLORS).toContain(projectColor('p_abc'));
    expect(projectColor('')).toBe('#a99bf5');
    // h = 'a' = 97 → 97 mod 7 = 6
    expect(projectColor('a')).toBe(PROJECT_COLORS[97 % 7]);
  });

  it('reuses the project of a folder opened twice and reopens a closed one', async () => {
    const w = world('/w/app');
    expect(await openFolder(w)).toBe('Dossier ouvert : app');
    const id = Object.keys(w.chat.getState().projects)[0]!;
    w.chat.getState().closeProject(id);
    expect(await openFolder(w)).toBe('Projet rouvert : app');
    expect(Object.keys(w.chat.getState().projects)).toEqual([id]);
    expect(w.chat.getState().projects[id]!.closed).toBe(false);
    expect(w.layout.getState().toasts.map((t) => [t.text, t.tone])).toEqual([
      ['Dossier ouvert : app', 'ok'],
      ['Projet rouvert : app', 'ok'],
    ]);
  });

  it('makes no project of a folder the chooser refuses, and says why', async () => {
    const w = world(new Error('Ce dossier n’existe pas : « /w/typo ». Choisissez un dossier existant.'));
    expect(await openFolder(w)).toBeNull();
    expect(w.chat.getState().projects).toEqual({});
    expect(w.layout.getState().toasts.map((t) => [t.text, t.tone])).toEqual([['Ce dossier n’existe pas : « /w/typo ». Choisissez un dossier existant.', 'error']]);
  });

  it('does nothing when the folder dialog is cancelled', async () => {
    const w = world(null);
    expect(await openFolder(w)).toBeNull();
    expect(w.chat.getState().projects).toEqual({});
  });

  it('moves an empty active Thread into the project instead of making a new one', () => {
    const w = world();
    const t = w.chat.getState().createThread({ projectId: null });
    const p = w.chat.getState().createProject('x', '/x');
    w.chat.getState().setActiveProject(null);
    switchWorkspace(w, p);
    const s = w.chat.getState();
    expect(Object.keys(s.summaries)).toEqual([t]);
    expect(s.summaries[t]!.projectId).toBe(p);
    expect(s.activeProjectId).toBe(p);
  });

  it('makes a new Thread in the project when the active one has messages', () => {
    const w = world();
    const t = w.chat.getState().createThread({ projectId: null });
    w.chat.getState().appendUser(t, { text: 'hi', attachments: [] });
    const p = w.chat.getState().createProject('x', '/x');
    switchWorkspace(w, p);
    const s = w.chat.getState();
    expect(s.activeThreadId).not.toBe(t);
    expect(s.summaries[s.activeThreadId!]!.projectId).toBe(p);
    expect(s.summaries[t]!.projectId).toBeNull();
  });
});
