// The interface translation function. French texts are the source and the dictionary keys; the
// English and German dictionaries are loaded only when their language is chosen.
import type { Language } from '../stores/settingsTypes';

export interface InterfaceLanguage {
  id: Language;
  native: string;
  english: string;
  locale: string;
}

export const LANGUAGES: readonly InterfaceLanguage[] = [
  { id: 'en', native: 'English', english: 'English', locale: 'en-US' },
  { id: 'fr', native: 'Français', english: 'French', locale: 'fr-FR' },
  { id: 'de', native: 'Deutsch', english: 'German', locale: 'de-DE' },
];

type Dictionary = Readonly<Record<string, string>>;
type Translated = Exclude<Language, 'fr'>;

const LOADERS: Record<Translated, () => Promise<Dictionary>> = {
  en: () => import('./en').then((m) => m.en),
  de: () => import('./de').then((m) => m.de),
};
const dictionaries: Partial<Record<Translated, Dictionary>> = {};
const loading: Partial<Record<Translated, Promise<void>>> = {};
const listeners = new Set<() => void>();

/** Whether translate can give texts in that language now. */
export function hasDictionary(language: Language): boolean {
  return language === 'fr' || dictionaries[language] !== undefined;
}

/** Loads the language's dictionary once; the hooks re-render when it arrives. */
export function loadDictionary(language: Language): Promise<void> {
  if (language === 'fr' || dictionaries[language]) return Promise.resolve();
  return (loading[language] ??= LOADERS[language]().then(
    (dictionary) => {
      dictionaries[language] = dictionary;
      for (const listener of listeners) listener();
    },
    (error: unknown) => {
      delete loading[language];
      throw error;
    },
  ));
}

export function onDictionaryLoaded(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export type Values = Record<string, string | number>;

let current: Language = 'en';

/** The language translate uses when none is given; the shell keeps it in step with the settings.
 * A language whose dictionary is still loading takes over once it is there. */
export function setCurrentLanguage(language: Language | null): void {
  if (hasDictionary(language ?? 'en')) current = language ?? 'en';
}

export function currentLanguage(): Language {
  return current;
}

export function fillValues(text: string, values?: Values): string {
  if (!values) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

export function translate(text: string, values?: Values, language: Language = current): string {
  const found = language === 'fr' ? text : (dictionaries[language]?.[text] ?? text);
  return fillValues(found, values);
}

export type Translate = (text: string, values?: Values) => string;
