// Runs grep over a granted folder off the page's thread, so a huge folder never freezes the tab.
import { errorText } from '../utils';
import { handleDirectory } from './handleDir';
import type { GrepJob } from './grepJob';
import { descend, grep } from './walk';

self.onmessage = async (event: MessageEvent<GrepJob>) => {
  const { handle, folders, pattern, options } = event.data;
  try {
    const top = await descend(handleDirectory(handle), folders, false);
    self.postMessage({ matches: await grep(top, pattern, options) });
  } catch (error) {
    self.postMessage({ error: errorText(error) });
  }
};
