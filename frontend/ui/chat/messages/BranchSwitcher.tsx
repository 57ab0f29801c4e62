// Moves between the versions of a message (the children of its parent).
import { ChevronLeft, ChevronRight } from 'lucide-react';
import { useChat, useServices } from '../../../app/ServicesProvider';
import { parentKey } from '../../../agent/tree';
import { useTranslate } from '../../../i18n/useTranslate';
import { IconButton } from '../../kit/IconButton';

/** "{index}/{count}" of the node among its siblings, or null when it has none. */
export function useSiblingPlace(threadId: string, nodeId: string): { index: number; count: number } | null {
  const place = useChat((s) => {
    const t = s.threads[threadId];
    const node = t?.nodes[nodeId];
    if (!t || !node) return '';
    const kids = t.children[parentKey(node.parentId)] ?? [];
    return kids.length >= 2 ? `${kids.indexOf(nodeId) + 1}/${kids.length}` : '';
  });
  if (!place) return null;
  const [index, count] = place.split('/').map(Number) as [number, number];
  return { index, count };
}

export function BranchSwitcher({ threadId, nodeId }: { threadId: string; nodeId: string }) {
  const t = useTranslate();
  const { chat } = useServices();
  const place = useSiblingPlace(threadId, nodeId);
  if (!place) return null;
  const move = (delta: number) => chat.getState().selectSibling(threadId, nodeId, delta);
  return (
    <span className="branch-switcher" data-testid="branch-switcher">
      <IconButton label={t('Version précédente')} disabled={place.index <= 1} onClick={() => move(-1)} data-testid="branch-prev">
        <ChevronLeft size={14} />
      </IconButton>
      <span className="branch-place">
        {place.index}/{place.count}
      </span>
      <IconButton label={t('Version suivante')} disabled={place.index >= place.count} onClick={() => move(1)} data-testid="branch-next">
        <ChevronRight size={14} />
      </IconButton>
    </span>
  );
}
