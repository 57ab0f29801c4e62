// What the agent shows in the window: its notifications as toasts, the artifacts it makes in the
// side panel, and the file lists it changes listed again.
import type { ChatStore } from '../../agent/chatStore';
import type { InterfaceHooks } from '../../agent/runtime';
import { translate } from '../../i18n/translate';
import type { LayoutStore } from './layoutStore';

export function agentHooks(layout: LayoutStore, chat: ChatStore): InterfaceHooks {
  return {
    notify: (text, kind, values) => void layout.getState().toast(translate(text, values), kind),
    // Only for the Thread on screen: another one's artifact would open on a Thread without it.
    // Saved first: an artifact's page may hang the window, and the reloaded page must still have it.
    showArtifact: async (threadId, artifactId) => {
      if (chat.getState().activeThreadId !== threadId) return;
      await chat.getState().flush().catch(() => undefined);
      if (chat.getState().activeThreadId === threadId) layout.getState().openRight({ kind: 'artifact', id: artifactId });
    },
    filesChanged: () => layout.getState().filesChanged(),
  };
}
