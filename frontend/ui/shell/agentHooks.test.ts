import { describe, expect, it } from 'vitest';
import type { ToolContext, ToolSpec } from '../../agent/toolTypes';
import { loadDictionary, setCurrentLanguage } from '../../i18n/translate';
import { watchFileChanges } from '../../tools';
import { PROJECT_OPENED } from '../../tools/machineTools';
import { testServices } from '../testServices';
import { agentHooks } from './agentHooks';

describe('what the agent shows in the window', () => {
  it('turns notifications into toasts in the interface language', async () => {
    const { layout, chat } = testServices();
    const hooks = agentHooks(layout, chat);
    setCurrentLanguage('fr');
    hooks.notify(PROJECT_OPENED, 'ok', { name: 'site' });
    await loadDictionary('en');
    setCurrentLanguage('en');
    try {
      hooks.notify(PROJECT_OPENED, 'ok', { name: 'site' });
    } finally {
      setCurrentLanguage('fr');
    }
    expect(layout.getState().toasts.map(({ text, tone }) => [text, tone])).toEqual([
      ['Projet ouvert : site', 'ok'],
      ['Project opened: site', 'ok'],
    ]);
  });

  it('opens an artifact in the side panel for the Thread on screen only, once it is saved', async () => {
    const { layout, chat } = testServices();
    const hooks = agentHooks(layout, chat);
    const shown = chat.getState().createThread({ projectId: null });
    const other = chat.getState().createThread({ projectId: null });
    chat.getState().setActiveThread(shown);
    layout.getState().setView('router');
    await hooks.showArtifact(other, 'autre');
    expect(layout.getState().right).toBeNull();
    await hooks.showArtifact(shown, 'page');
    // Shown once the user is back in the chat view, not pulled there.
    expect(layout.getState()).toMatchObject({ view: 'router', right: { kind: 'artifact', id: 'page' } });
  });

  it('counts the calls that may change files, failed ones included, and only those', async () => {
    const { layout, chat } = testServices();
    const hooks = agentHooks(layout, chat);
    const roots: string[] = [];
    const tool = (name: string, kind: ToolSpec['kind'], fails = false): ToolSpec => ({
      name,
      kind,
      description: '',
      parameters: {},
      summarize: () => ({ verb: name }),
      execute: async () => {
        if (fails) throw new Error('refusé');
        return { content: 'ok' };
      },
    });
    const tools = watchFileChanges([tool('read_file', 'read'), tool('write_file', 'edit'), tool('bash', 'exec', true), tool('todo_write', 'meta')], (root) => {
      roots.push(root);
      hooks.filesChanged(root);
    });
    const ctx = (root: string | null) => ({ root }) as ToolContext;
    for (const t of tools) await t.execute({}, ctx('/w/site')).catch(() => undefined);
    await tools[1]!.execute({}, ctx(null));
    expect(roots).toEqual(['/w/site', '/w/site']);
    expect(layout.getState().filesTick).toBe(2);
  });
});
