// The settings dialog: a navigation column of tabs and the chosen tab, faded in on each switch.
import * as RadixDialog from '@radix-ui/react-dialog';
import { X } from 'lucide-react';
import { m } from 'motion/react';
import { useLayout, useServices } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import { IconButton } from '../kit/IconButton';
import { LocalModelsPanel } from '../local/LocalModelsPanel';
import { AgentTab } from './AgentTab';
import { AppearanceTab } from './AppearanceTab';
import { GeneralTab } from './GeneralTab';
import { McpTab } from './McpTab';
import { ProvidersTab } from './ProvidersTab';
import { RoutingTab } from './RoutingTab';
import { ShortcutsTab } from './ShortcutsTab';
import { SkillsTab } from './SkillsTab';
import { TabHeading } from './TabHeading';
import { SETTINGS_TABS, shownTab, type SettingsTabId } from './tabs';
import './settings.css';

function LocalTab() {
  const t = useTranslate();
  return (
    <>
      <TabHeading
        title={t('Modèles locaux')}
        description={t('Ollama fait tourner des modèles directement sur votre PC, sans internet. Les vitesses sont estimées pour votre matériel.')}
      />
      <LocalModelsPanel variant="settings" />
    </>
  );
}

function TabContent({ id }: { id: SettingsTabId }) {
  switch (id) {
    case 'providers':
      return <ProvidersTab />;
    case 'routing':
      return <RoutingTab />;
    case 'local':
      return <LocalTab />;
    case 'agent':
      return <AgentTab />;
    case 'appearance':
      return <AppearanceTab />;
    case 'mcp':
      return <McpTab />;
    case 'skills':
      return <SkillsTab />;
    case 'general':
      return <GeneralTab />;
    case 'shortcuts':
      return <ShortcutsTab />;
  }
}

export function SettingsDialog() {
  const t = useTranslate();
  const { layout } = useServices();
  const open = useLayout((s) => s.settingsOpen);
  const tab = shownTab(useLayout((s) => s.settingsTab));
  return (
    <RadixDialog.Root open={open} onOpenChange={(o) => !o && layout.getState().closeSettings()}>
      <RadixDialog.Portal>
        <RadixDialog.Overlay className="dialog-backdrop" />
        <RadixDialog.Content className="settings-dialog" data-testid="settings-dialog" aria-describedby={undefined}>
          <nav className="settings-nav" aria-label={t('Paramètres')}>
            <RadixDialog.Title className="settings-nav-title">{t('Paramètres')}</RadixDialog.Title>
            {SETTINGS_TABS.map(({ id, label, icon: Icon }) => (
              <button
                key={id}
                type="button"
                className={`nav-item${id === tab ? ' active' : ''}`}
                aria-current={id === tab ? 'page' : undefined}
                onClick={() => layout.getState().openSettings(id)}
                data-testid={`settings-tab-${id}`}
              >
                <Icon size={16} aria-hidden="true" />
                <span>{t(label)}</span>
              </button>
            ))}
          </nav>
          <div className="settings-main">
            <div className="settings-close">
              <RadixDialog.Close asChild>
                <IconButton label={t('Fermer')} data-testid="settings-close">
                  <X size={16} />
                </IconButton>
              </RadixDialog.Close>
            </div>
            <m.div
              key={tab}
              className="settings-tab"
              data-testid={`settings-page-${tab}`}
              initial={{ opacity: 0 }}
              animate={{ opacity: 1, transition: { duration: 0.18 } }}
            >
              <TabContent id={tab} />
            </m.div>
          </div>
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  );
}
