// A panel of the window (the conversation, the side panel) that fails to draw shows a short
// notice and a retry in its place; the sidebar, the header and the other panel stay usable.
import { useState, type ReactNode } from 'react';
import { useTranslate } from '../../i18n/useTranslate';
import { ErrorBoundary } from '../kit/ErrorBoundary';

function PanelFailed({ retry }: { retry: () => void }) {
  const t = useTranslate();
  return (
    <div className="placeholder panel-failed" role="alert" data-testid="panel-failed">
      <p>{t('Ce panneau n’a pas pu être affiché.')}</p>
      <button type="button" className="button" onClick={retry}>
        {t('Réessayer')}
      </button>
    </div>
  );
}

/** `resetKey`: what the panel shows; showing something else tries again. */
export function PanelBoundary({ resetKey, children }: { resetKey?: unknown; children: ReactNode }) {
  const [attempt, setAttempt] = useState(0);
  return (
    <ErrorBoundary resetKey={`${String(resetKey)}\n${attempt}`} fallback={() => <PanelFailed retry={() => setAttempt((n) => n + 1)} />}>
      {children}
    </ErrorBoundary>
  );
}
