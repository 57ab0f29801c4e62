import { Minus, Square, X } from 'lucide-react';
import type { MouseEvent } from 'react';
import { flushBeforeClose } from '../agent/chatPersistence';
import { useServices } from '../app/ServicesProvider';
import { useTranslate } from '../i18n/useTranslate';
import type { Platform } from '../platform';

/** Closes the window once the pending conversation writes are stored (bounded wait). */
export async function closeWindow(win: { close(): Promise<void> }): Promise<void> {
  await flushBeforeClose();
  await win.close();
}

/** Mouse down on a drag region moves the window; a double click toggles maximise. Controls keep their clicks. */
export function dragWindow(event: MouseEvent, win: Platform['window']): void {
  if (event.button !== 0 || (event.target as HTMLElement).closest('button, input, a, [role="menu"], [data-no-drag]')) return;
  if (event.detail === 2) void win.toggleMaximize();
  else void win.startDragging();
}

// The window has no system decorations: these are its buttons.
export function WindowButtons() {
  const t = useTranslate();
  const { platform } = useServices();
  if (!platform.window.isDesktop) return null;
  return (
    <div className="window-buttons" data-testid="window-buttons">
      <button type="button" aria-label={t('Réduire')} title={t('Réduire')} onClick={() => void platform.window.minimize()}>
        <Minus size={16} aria-hidden="true" />
      </button>
      <button type="button" aria-label={t('Agrandir')} title={t('Agrandir')} onClick={() => void platform.window.toggleMaximize()}>
        <Square size={13} aria-hidden="true" />
      </button>
      <button type="button" className="close" aria-label={t('Fermer')} title={t('Fermer')} onClick={() => void closeWindow(platform.window)}>
        <X size={17} aria-hidden="true" />
      </button>
    </div>
  );
}
