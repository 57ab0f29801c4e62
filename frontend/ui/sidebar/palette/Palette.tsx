import * as RadixDialog from '@radix-ui/react-dialog';
import { Command } from 'cmdk';
import { Star } from 'lucide-react';
import { useMemo, useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { useChat, useLayout, useServices, useSettingsValue } from '../../../app/ServicesProvider';
import { useTranslate } from '../../../i18n/useTranslate';
import { isProviderEnabled, selectEffectiveProviders } from '../../../models/providers';
import { modifierLabel } from '../../../platform/utils';
import { demoOffered, newConversation, openDemoProject, openFolder, switchWorkspace } from '../workspace';
import { paletteItems, type PaletteActions, type PaletteModel } from './entries';
import { rankPalette } from './rank';

function useUsableModels(open: boolean): PaletteModel[] {
  const { router } = useServices();
  const providers = useSettingsValue(useShallow((s) => (open ? selectEffectiveProviders(s).filter((p) => isProviderEnabled(s, p.id)) : [])));
  const keys = useSettingsValue((s) => s.keys);
  return useMemo(() => {
    void keys;
    const out: PaletteModel[] = [];
    for (const p of providers) {
      for (const m of p.models) {
        if (router.isAvailable({ providerId: p.id, modelId: m.id })) out.push({ providerId: p.id, providerName: p.name, modelId: m.id, label: m.label });
      }
    }
    return out;
  }, [providers, keys, router]);
}

function PaletteBody({ close }: { close(): void }) {
  const t = useTranslate();
  const services = useServices();
  const { chat, layout, platform } = services;
  const [query, setQuery] = useState('');
  const summaries = useChat((s) => s.summaries);
  const projects = useChat((s) => s.projects);
  const activeThreadId = useChat((s) => s.activeThreadId);
  const models = useUsableModels(true);

  const actions: PaletteActions = useMemo(() => {
    const onThread = () => {
      layout.getState().setView('chat');
      return chat.getState().activeThreadId ?? chat.getState().createThread();
    };
    return {
      newThread: () => newConversation(services),
      openFolder: () => void openFolder(services),
      openDemo: () => void openDemoProject(services),
      routerView: () => layout.getState().setView('router'),
      settings: (tab) => layout.getState().openSettings(tab),
      toggleSidebar: () => layout.getState().toggleSidebar(),
      command: (name, takesArgument) => {
        const id = onThread();
        if (takesArgument) layout.getState().fillComposer(id, `/${name} `);
        else void services.agent.send(id, `/${name}`);
      },
      setMode: (mode) => {
        const id = chat.getState().activeThreadId;
        if (id) chat.getState().setThreadSettings(id, { mode });
      },
      setModel: (m) => {
        const id = chat.getState().activeThreadId;
        if (!id) return;
        chat.getState().setThreadSettings(id, m ? { pinned: { providerId: m.providerId, modelId: m.modelId } } : { pinned: null, task: 'auto' });
      },
      switchWorkspace: (projectId) => switchWorkspace(services, projectId),
      openThread: (threadId) => {
        layout.getState().setView('chat');
        chat.getState().setActiveThread(threadId);
      },
    };
  }, [services, chat, layout]);

  const groups = useMemo(
    () =>
      rankPalette(
        query,
        paletteItems({ query, chat: { summaries, projects, activeThreadId }, models, modifier: modifierLabel, demo: demoOffered(platform.kind, projects), now: Date.now(), t, actions }),
      ),
    [query, summaries, projects, activeThreadId, models, platform.kind, t, actions],
  );

  return (
    <Command shouldFilter={false} loop label={t('Palette de commandes')} className="palette-command">
      <div className="palette-input">
        <Command.Input
          autoFocus
          value={query}
          onValueChange={setQuery}
          placeholder={t('Rechercher une conversation, une action, un modèle…')}
          data-testid="palette-input"
        />
        <kbd>{t('Échap')}</kbd>
      </div>
      <Command.List className="palette-list">
        <Command.Empty className="palette-empty">{t('Aucun résultat.')}</Command.Empty>
        {groups.map((group) => (
          <Command.Group key={group.group} heading={group.group} className="palette-group">
            {group.items.map((item) => (
              <Command.Item
                key={item.id}
                value={item.id}
                className="palette-item"
                data-testid="palette-item"
                onSelect={() => {
                  close();
                  item.run();
                }}
              >
                {item.starred && <Star size={14} className="star" aria-label={t('Favori')} />}
                <span className="palette-label">{item.label}</span>
                {item.hint && <span className="palette-hint">{item.hint}</span>}
                {item.shortcut && <kbd>{item.shortcut}</kbd>}
              </Command.Item>
            ))}
          </Command.Group>
        ))}
      </Command.List>
    </Command>
  );
}

export function Palette() {
  const t = useTranslate();
  const { layout } = useServices();
  const open = useLayout((s) => s.paletteOpen);
  const close = () => layout.getState().setPalette(false);
  return (
    <RadixDialog.Root open={open} onOpenChange={(o) => layout.getState().setPalette(o)}>
      <RadixDialog.Portal>
        <RadixDialog.Overlay className="dialog-backdrop palette-backdrop" />
        <RadixDialog.Content className="palette" data-testid="palette" aria-describedby={undefined}>
          <RadixDialog.Title className="visually-hidden">{t('Palette de commandes')}</RadixDialog.Title>
          {open && <PaletteBody close={close} />}
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  );
}
