import { useCallback } from 'react';
import { useSettingsValue } from '../app/ServicesProvider';
import { translate, type Translate } from './translate';

/** translate bound to the chosen language; re-renders the caller when the language changes. */
export function useTranslate(): Translate {
  const language = useSettingsValue((s) => s.language) ?? 'en';
  return useCallback((text, values) => translate(text, values, language), [language]);
}
