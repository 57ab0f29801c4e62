import { useCallback, useEffect, useSyncExternalStore } from 'react';
import { useSettingsValue } from '../app/ServicesProvider';
import { currentLanguage, hasDictionary, loadDictionary, onDictionaryLoaded, translate, type Translate } from './translate';

/** translate bound to the chosen language; re-renders the caller when the language changes. A newly
 * chosen language shows once its dictionary has loaded; the texts stay as they were until then. */
export function useTranslate(): Translate {
  const chosen = useSettingsValue((s) => s.language) ?? 'en';
  const language = useSyncExternalStore(onDictionaryLoaded, () => (hasDictionary(chosen) ? chosen : currentLanguage()));
  useEffect(() => {
    if (!hasDictionary(chosen)) loadDictionary(chosen).catch(() => undefined);
  }, [chosen]);
  return useCallback((text, values) => translate(text, values, language), [language]);
}
