import { NEW_THREAD_TITLE } from '../agent/types';
import type { Translate } from '../i18n/translate';

/**
 * A Thread's title as shown. The title a Thread is created with is stored as is (automatic
 * naming looks for it), but reads in the user's language.
 */
export function shownTitle(title: string, t: Translate): string {
  return title === NEW_THREAD_TITLE ? t(NEW_THREAD_TITLE) : title;
}
