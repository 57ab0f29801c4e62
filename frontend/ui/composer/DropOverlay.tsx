// The window's one drop target: files dragged anywhere over the window become attachments.
import { FileUp } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useServices } from '../../app/ServicesProvider';
import { translate } from '../../i18n/translate';
import { useTranslate } from '../../i18n/useTranslate';
import { attachFiles } from './attach';
import { useComposerKit } from './kit';
import './composer.css';

const carriesFiles = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes('Files');

export function DropOverlay() {
  const t = useTranslate();
  const { chat, layout } = useServices();
  const kit = useComposerKit();
  const [over, setOver] = useState(false);

  useEffect(() => {
    // The Thread shown when the drag started gets the files, even if another is shown by the time they are read.
    const target = () => (layout.getState().view === 'chat' ? chat.getState().activeThreadId : null);
    let depth = 0;
    const enter = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      depth++;
      if (target()) setOver(true);
    };
    const overWindow = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      // Without this the web view would open the file in place of the app.
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = target() ? 'copy' : 'none';
    };
    const leave = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      depth = Math.max(0, depth - 1);
      if (depth === 0) setOver(false);
    };
    const drop = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      depth = 0;
      setOver(false);
      const threadId = target();
      const files = Array.from(e.dataTransfer?.files ?? []);
      if (!threadId || files.length === 0) return;
      void attachFiles({ drafts: kit.drafts, pipeline: kit.pipeline, toast: (m, tone) => layout.getState().toast(m, tone), t: translate }, threadId, files);
      layout.getState().focusComposer();
    };
    window.addEventListener('dragenter', enter);
    window.addEventListener('dragover', overWindow);
    window.addEventListener('dragleave', leave);
    window.addEventListener('drop', drop);
    return () => {
      window.removeEventListener('dragenter', enter);
      window.removeEventListener('dragover', overWindow);
      window.removeEventListener('dragleave', leave);
      window.removeEventListener('drop', drop);
    };
  }, [chat, layout, kit]);

  if (!over) return null;
  return (
    <div className="drop-overlay" data-testid="drop-overlay" aria-hidden="true">
      <div className="drop-card">
        <FileUp size={28} />
        <div className="drop-title">{t('Déposez vos fichiers')}</div>
        <div className="drop-hint">{t('Images, code et documents texte')}</div>
      </div>
    </div>
  );
}
