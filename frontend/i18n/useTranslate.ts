import { useCallback, useEffect, useSyncExternalStore } from 'react';
import { useSettingsValue } from '../app/ServicesProvider';
import type { Language } from '../stores/settingsTypes';
import { currentLanguage, hasDictionary, loadDictionary, onDictionaryLoaded, plural, translate, type Plural, type Translate } from './translate';

/** The language texts show in: the chosen one once its dictionary has loaded, the previous one until then. */
function useShownLanguage(): Language {
  const chosen = useSettingsValue((s) => s.language) ?? 'en';
  const language = useSyncExternalStore(onDictionaryLoaded, () => (hasDictionary(chosen) ? chosen : currentLanguage()));
  useEffect(() => {
    if (!hasDictionary(chosen)) loadDictionary(chosen).catch(() => undefined);
  }, [chosen]);
  return language;
}

/** translate bound to the chosen language; re-renders the caller when the language changes. */
export function useTranslate(): Translate {
  const language = useShownLanguage();
  return useCallback((text, values) => translate(text, values, language), [language]);
}

/** plural bound to the chosen language, like useTranslate. */
export function usePlural(): Plural {
  const language = useShownLanguage();
  return useCallback((n, one, other) => plural(n, one, other, language), [language]);
}
