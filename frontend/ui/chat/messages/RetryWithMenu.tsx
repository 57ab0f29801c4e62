// Regenerates an answer with the router's choice or with a model the user picks.
import { ChevronDown } from 'lucide-react';
import { useState } from 'react';
import { useServices } from '../../../app/ServicesProvider';
import { selectEffectiveProviders } from '../../../models/providers';
import { isProviderEnabled } from '../../../models/providers';
import type { RouteTarget } from '../../../models/types';
import { useTranslate } from '../../../i18n/useTranslate';
import { IconButton } from '../../kit/IconButton';
import { Menu, type MenuEntry } from '../../kit/Menu';

const MAX_MODELS = 12;

export interface RetryModel {
  target: RouteTarget;
  label: string;
  providerName: string;
}

export function RetryWithMenu({ threadId, nodeId }: { threadId: string; nodeId: string }) {
  const t = useTranslate();
  const { chat, agent, settings, router } = useServices();
  const [open, setOpen] = useState(false);
  const retry = (pinned: RouteTarget | null) => {
    chat.getState().setThreadSettings(threadId, { pinned });
    void agent.regenerate(threadId, nodeId);
  };
  // The models are looked up only while the menu is open: availability changes with time.
  const models: RetryModel[] = [];
  if (open) {
    const state = settings.getState();
    for (const provider of selectEffectiveProviders(state)) {
      if (!isProviderEnabled(state, provider.id)) continue;
      for (const model of provider.models) {
        if (models.length >= MAX_MODELS) break;
        const target = { providerId: provider.id, modelId: model.id };
        if (router.isAvailable(target)) models.push({ target, label: model.label, providerName: provider.name });
      }
    }
  }
  const entries: MenuEntry[] = [
    { label: t('Automatique (routeur)'), testId: 'retry-auto', onSelect: () => retry(null) },
    'separator',
    ...(models.length > 0
      ? models.map((m) => ({ label: m.label, hint: m.providerName, onSelect: () => retry(m.target) }))
      : [{ label: t('Aucun modèle disponible.'), onSelect: () => undefined }]),
  ];
  return (
    <Menu
      title={t('Réessayer avec')}
      entries={entries}
      onOpenChange={setOpen}
      trigger={
        <IconButton label={t('Réessayer avec')} data-testid="retry-with">
          <ChevronDown size={14} />
        </IconButton>
      }
    />
  );
}
