// The interface translation function. French texts are the source and the dictionary keys.
import type { Language } from '../stores/settingsTypes';
import { de } from './de';
import { en } from './en';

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

export const DICTIONARIES: Record<Exclude<Language, 'fr'>, Readonly<Record<string, string>>> = { en, de };

export type Values = Record<string, string | number>;

let current: Language = 'en';

/** The language translate uses when none is given; the shell keeps it in step with the settings. */
export function setCurrentLanguage(language: Language | null): void {
  current = language ?? 'en';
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
  const found = language === 'fr' ? text : (DICTIONARIES[language][text] ?? text);
  return fillValues(found, values);
}

export type Translate = (text: string, values?: Values) => string;
