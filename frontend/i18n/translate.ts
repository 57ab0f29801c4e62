// The interface translation function. French texts are the source and the dictionary keys; the
// English and German dictionaries are loaded only when their language is chosen.
import { loadOnce, type LoadedOnce } from '../platform/utils';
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

const DICTIONARIES: Record<Translated, LoadedOnce<Dictionary>> = {
  en: loadOnce(() => import('./en').then((m) => m.en)),
  de: loadOnce(() => import('./de').then((m) => m.de)),
};

/** Whether translate can give texts in that language now. */
export function hasDictionary(language: Language): boolean {
  return language === 'fr' || DICTIONARIES[language].get() !== undefined;
}

/** Loads the language's dictionary once; the hooks re-render when it arrives. */
export function loadDictionary(language: Language): Promise<unknown> {
  return language === 'fr' ? Promise.resolve() : DICTIONARIES[language].load();
}

export function onDictionaryLoaded(listener: () => void): () => void {
  const unsubscribe = Object.values(DICTIONARIES).map((d) => d.subscribe(listener));
  return () => unsubscribe.forEach((off) => off());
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
  const found = language === 'fr' ? text : (DICTIONARIES[language].get()?.[text] ?? text);
  return fillValues(found, values);
}

export type Translate = (text: string, values?: Values) => string;

/** A count in the language's plural form ({n} is the count): French counts 0 and 1 as singular,
 * English and German only 1. `one` and `other` are the French source texts of both forms. */
export function plural(n: number, one: string, other: string, language: Language = current): string {
  const locale = LANGUAGES.find((l) => l.id === language)?.locale ?? 'en-US';
  return translate(new Intl.PluralRules(locale).select(n) === 'one' ? one : other, { n }, language);
}

export type Plural = (n: number, one: string, other: string) => string;
