// The settings store's persisted fields, their records and their defaults.
import { defaultPolicy } from '../models/catalog';
import type { ApiKeyEntry, Policy, ProviderSpec, ProviderState } from '../models/types';
import { defaultAppearance, type Appearance } from './appearance';
import type { McpServerConfig } from './mcpConfig';

export type PermissionMode = 'default' | 'acceptEdits' | 'plan' | 'bypass';
export type ResponseStyle = 'normal' | 'concise' | 'explanatory' | 'formal';
export type Language = 'en' | 'fr' | 'de';

export interface AgentSettings {
  permissionMode: PermissionMode;
  /** Model calls per agent turn before the agent pauses. */
  maxSteps: number;
  autoCompact: boolean;
  /** Fraction of the context window at which compaction starts. */
  compactThreshold: number;
  thinkingDefault: boolean;
  webSearchDefault: boolean;
  style: ResponseStyle;
  globalInstructions: string;
  memory: string;
  temperature: number;
  shellTimeoutMs: number;
}

export function defaultAgentSettings(): AgentSettings {
  return {
    permissionMode: 'default',
    maxSteps: 30,
    autoCompact: true,
    compactThreshold: 0.8,
    thinkingDefault: false,
    webSearchDefault: true,
    style: 'normal',
    globalInstructions: '',
    memory: '',
    temperature: 0.4,
    shellTimeoutMs: 120_000,
  };
}

/** Accepted stored values per AgentSettings field: a list of choices or a type name. */
export const AGENT_CHOICES: Record<keyof AgentSettings, readonly string[] | 'number' | 'boolean' | 'string'> = {
  permissionMode: ['default', 'acceptEdits', 'plan', 'bypass'],
  maxSteps: 'number',
  autoCompact: 'boolean',
  compactThreshold: 'number',
  thinkingDefault: 'boolean',
  webSearchDefault: 'boolean',
  style: ['normal', 'concise', 'explanatory', 'formal'],
  globalInstructions: 'string',
  memory: 'string',
  temperature: 'number',
  shellTimeoutMs: 'number',
};

/** Ranges the settings view offers: min, max, step. */
export const AGENT_RANGES = {
  maxSteps: { min: 5, max: 100, step: 5 },
  compactThreshold: { min: 0.5, max: 0.95, step: 0.05 },
  temperature: { min: 0, max: 1.2, step: 0.1 },
  shellTimeoutMs: { min: 10_000, max: 600_000, step: 10_000 },
} as const;

export interface PersistedSettings {
  providerState: Record<string, ProviderState>;
  customProviders: ProviderSpec[];
  keys: ApiKeyEntry[];
  policy: Policy;
  fallbackWhenPinned: boolean;
  agent: AgentSettings;
  mcpServers: McpServerConfig[];
  sendOnEnter: boolean;
  userName: string;
  onboarded: boolean;
  language: Language | null;
  localSpeedFactor: number;
  appearance: Appearance;
}

export const PERSISTED_FIELDS: readonly (keyof PersistedSettings)[] = [
  'providerState',
  'customProviders',
  'keys',
  'policy',
  'fallbackWhenPinned',
  'agent',
  'mcpServers',
  'sendOnEnter',
  'userName',
  'onboarded',
  'language',
  'localSpeedFactor',
  'appearance',
];

export function defaultSettings(): PersistedSettings {
  return {
    providerState: {},
    customProviders: [],
    keys: [],
    policy: defaultPolicy(),
    fallbackWhenPinned: true,
    agent: defaultAgentSettings(),
    mcpServers: [],
    sendOnEnter: true,
    userName: '',
    onboarded: false,
    language: null,
    localSpeedFactor: 1,
    appearance: defaultAppearance(),
  };
}

/** The interface language; no choice reads as English. */
export function interfaceLanguage(language: Language | null): Language {
  return language ?? 'en';
}

/** Kept between 0.25 and 3. */
export function clampSpeedFactor(value: number): number {
  return Math.min(3, Math.max(0.25, value));
}
