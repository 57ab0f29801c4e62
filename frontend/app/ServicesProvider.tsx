import { createContext, useContext, type ReactNode } from 'react';
import { useStore } from 'zustand';
import type { ChatState } from '../agent/chatStore';
import type { LocalModelState } from '../models/localModels';
import type { SettingsState } from '../stores/settings';
import type { LayoutState } from '../ui/shell/layoutStore';
import type { Services } from './services';

const ServicesContext = createContext<Services | null>(null);

export function ServicesProvider({ services, children }: { services: Services; children: ReactNode }) {
  return <ServicesContext.Provider value={services}>{children}</ServicesContext.Provider>;
}

export function useServices(): Services {
  const services = useContext(ServicesContext);
  if (!services) throw new Error('useServices outside ServicesProvider');
  return services;
}

export function useChat<T>(selector: (s: ChatState) => T): T {
  return useStore(useServices().chat, selector);
}

export function useSettingsValue<T>(selector: (s: SettingsState) => T): T {
  return useStore(useServices().settings, selector);
}

export function useLayout<T>(selector: (s: LayoutState) => T): T {
  return useStore(useServices().layout, selector);
}

export function useAgent() {
  return useServices().agent;
}

export function useLocalModels<T>(selector: (s: LocalModelState) => T): T {
  return useStore(useServices().localModels.store, selector);
}
