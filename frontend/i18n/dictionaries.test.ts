// Every interface text given to the translation function has an English and a German entry,
// and every entry is used.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { SLASH_COMMANDS } from '../agent/commands';
import { MEMORY_NOTICES } from '../agent/memory';
import { PROJECT_OPENED } from '../tools/machineTools';
import { PERMISSION_MODES } from '../ui/sidebar/palette/entries';
import { ONBOARDING_PROVIDERS } from '../ui/sidebar/onboarding/steps';
import { KIND_LABELS, STATUS_LABELS, UNAVAILABLE_LABELS } from '../ui/router/dashboard';
import { AUTO_ENTRY } from '../ui/router/picker';
import { CHAT_TABLE_TEXTS } from '../ui/chat/texts';
import { BUILTIN_PROVIDERS, ROUTING_TASKS } from '../models/catalog';
import { CUSTOM_COLOR_LABEL, MASCOT_PALETTE } from '../stores/appearance';
import { RESPONSE_STYLES } from '../ui/settings/AgentTab';
import { GLASSES_LABELS, HAT_LABELS, SHAPE_LABELS } from '../ui/settings/AppearanceTab';
import { SHORTCUTS } from '../ui/settings/ShortcutsTab';
import { SETTINGS_TABS } from '../ui/settings/tabs';
import { LOCAL_CATALOG, LOCAL_CATEGORIES } from '../models/localCatalog';
import { SPEED_CLASSES } from '../models/localHardware';
import { PLACEMENT_LABELS } from '../ui/local/localView';
import { PIPELINE_TEXTS } from '../ui/composer/attachments/processFile';
import { STYLES } from '../ui/composer/suggestions';
import { de } from './de';
import { en } from './en';

const ROOT = join(import.meta.dirname, '..');

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (name === 'node_modules' || name === 'dist' || name === 'i18n') return [];
    if (statSync(path).isDirectory()) return sources(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

/** Literal first arguments of t(…) and translate(…) calls. */
export function extractTexts(code: string): string[] {
  const found: string[] = [];
  const call = /(?<![\w.$])(?:t|translate)\(\s*(?:'((?:[^'\\\n]|\\.)*)'|"((?:[^"\\\n]|\\.)*)")/g;
  for (const m of code.matchAll(call)) found.push((m[1] ?? m[2]!).replace(/\\(.)/g, '$1'));
  // plural(count, 'one', 'other'): both forms.
  const counted = /(?<![\w.$])plural\([^,()]*(?:\([^()]*\))?[^,()]*,\s*'((?:[^'\\\n]|\\.)*)',\s*'((?:[^'\\\n]|\\.)*)'/g;
  for (const m of code.matchAll(counted)) found.push(m[1]!.replace(/\\(.)/g, '$1'), m[2]!.replace(/\\(.)/g, '$1'));
  return found;
}

/** Texts that reach the function through a table rather than a literal. */
const TABLE_TEXTS = [
  ...SLASH_COMMANDS.map((c) => c.description),
  ...PERMISSION_MODES.flatMap((m) => [m.label, m.short, m.hint]),
  ...ONBOARDING_PROVIDERS.map((p) => p.subtitle),
  ...ROUTING_TASKS.flatMap((task) => [task.label, task.description]),
  ...Object.values(KIND_LABELS),
  ...Object.values(STATUS_LABELS),
  ...Object.values(UNAVAILABLE_LABELS),
  ...Object.values(AUTO_ENTRY),
  ...CHAT_TABLE_TEXTS,
  ...SETTINGS_TABS.map((tab) => tab.label),
  ...BUILTIN_PROVIDERS.flatMap((p) => (p.note ? [p.note] : [])),
  ...[RESPONSE_STYLES, SHAPE_LABELS, HAT_LABELS, GLASSES_LABELS, MASCOT_PALETTE].flatMap((table) => table.map((x) => x.label)),
  CUSTOM_COLOR_LABEL,
  ...SHORTCUTS.map((s) => s.action),
  'Échap',
  'Entrée',
  ...LOCAL_CATALOG.map((e) => e.desc),
  ...LOCAL_CATEGORIES.map((c) => c.label),
  ...Object.values(SPEED_CLASSES).map((c) => c.label),
  ...Object.values(PLACEMENT_LABELS),
  ...SLASH_COMMANDS.flatMap((c) => (c.argHint ? [c.argHint] : [])),
  ...PIPELINE_TEXTS,
  ...STYLES.map(([, label]) => label),
  ...Object.values(MEMORY_NOTICES),
  PROJECT_OPENED,
];

const used = new Set([...sources(ROOT).flatMap((f) => extractTexts(readFileSync(f, 'utf8'))), ...TABLE_TEXTS]);

describe('interface dictionaries', () => {
  it('finds literal texts in calls', () => {
    expect(extractTexts(`t('Un « test »') + translate("Deux {n}", { n }) + it('non') + x.t('non')`)).toEqual(['Un « test »', 'Deux {n}']);
  });

  it.each([
    ['en', en],
    ['de', de],
  ] as const)('%s has every text the code uses, with the same placeholders, and nothing else', (_, dictionary) => {
    const missing = [...used].filter((text) => !(text in dictionary)).sort();
    const unused = Object.keys(dictionary).filter((text) => !used.has(text)).sort();
    expect({ missing, unused }).toEqual({ missing: [], unused: [] });
    const names = (s: string) => [...s.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();
    const mismatched = Object.entries(dictionary).filter(([fr, text]) => names(fr).join() !== names(text).join() || !text.trim());
    expect(mismatched).toEqual([]);
  });
});
