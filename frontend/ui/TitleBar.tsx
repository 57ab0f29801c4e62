import type { MouseEvent } from 'react';
import { flushBeforeClose } from '../agent/chatPersistence';
import { platform } from '../platform';

/** Closes the window once the pending conversation writes are stored (bounded wait). */
export async function closeWindow(win: { close(): Promise<void> } = platform.window): Promise<void> {
  await flushBeforeClose();
  await win.close();
}

// The window has no system decorations: this bar is its drag region and its buttons.
export function TitleBar() {
  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== 0 || (event.target as HTMLElement).closest('button')) return;
    if (event.detail === 2) void platform.window.toggleMaximize();
    else void platform.window.startDragging();
  };
  return (
    <header className="titlebar" onMouseDown={onMouseDown} data-testid="titlebar">
      <span className="titlebar-name">Skerrow</span>
      {platform.window.isDesktop && (
        <div className="titlebar-buttons">
          <button type="button" aria-label="Réduire" onClick={() => void platform.window.minimize()}>
            <svg viewBox="0 0 10 10" aria-hidden="true"><path d="M1 5h8" /></svg>
          </button>
          <button type="button" aria-label="Agrandir" onClick={() => void platform.window.toggleMaximize()}>
            <svg viewBox="0 0 10 10" aria-hidden="true"><rect x="1.5" y="1.5" width="7" height="7" /></svg>
          </button>
          <button type="button" className="close" aria-label="Fermer" onClick={() => void closeWindow()}>
            <svg viewBox="0 0 10 10" aria-hidden="true"><path d="M1.5 1.5l7 7M8.5 1.5l-7 7" /></svg>
          </button>
        </div>
      )}
    </header>
  );
}
