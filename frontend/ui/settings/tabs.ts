// The settings dialog's tabs, in navigation order.
import { BookOpen, Bot, Cpu, Keyboard, KeyRound, Palette, Plug, Route, Settings2, type LucideIcon } from 'lucide-react';

export type SettingsTabId = 'providers' | 'routing' | 'local' | 'agent' | 'appearance' | 'mcp' | 'skills' | 'general' | 'shortcuts';

export const SETTINGS_TABS: readonly { id: SettingsTabId; label: string; icon: LucideIcon }[] = [
  { id: 'providers', label: 'Fournisseurs & clés', icon: KeyRound },
  { id: 'routing', label: 'Chaînes de bascule', icon: Route },
  { id: 'local', label: 'Modèles locaux', icon: Cpu },
  { id: 'agent', label: 'Agent', icon: Bot },
  { id: 'appearance', label: 'Personnalisation', icon: Palette },
  { id: 'mcp', label: 'Serveurs MCP', icon: Plug },
  { id: 'skills', label: 'Compétences', icon: BookOpen },
  { id: 'general', label: 'Général', icon: Settings2 },
  { id: 'shortcuts', label: 'Raccourcis', icon: Keyboard },
];

/** The tab to show: the asked one when it exists, else the first. */
export function shownTab(id: string): SettingsTabId {
  return SETTINGS_TABS.find((tab) => tab.id === id)?.id ?? 'providers';
}
