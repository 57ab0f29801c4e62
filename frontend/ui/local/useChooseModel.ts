// "Utiliser": a local model becomes the one the conversation talks to.
import { useServices } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import type { LocalModelEntry } from '../../models/localCatalog';
import { LOCAL_PROVIDER } from '../../models/localModels';

/** Pins the model for the active conversation, or for a new one when none is open. */
export function useChooseModel() {
  const { chat, settings, layout } = useServices();
  const t = useTranslate();
  return (entry: LocalModelEntry) => {
    const pinned = { providerId: LOCAL_PROVIDER, modelId: entry.id };
    const s = chat.getState();
    if (s.activeThreadId) s.setThreadSettings(s.activeThreadId, { pinned });
    else s.createThread({ projectId: s.activeProjectId, settings: { pinned } });
    // A chosen model must be reachable by the router.
    settings.getState().setProviderEnabled(LOCAL_PROVIDER, true);
    layout.getState().toast(t('{model} sélectionné pour cette conversation', { model: entry.name }), 'ok');
  };
}
