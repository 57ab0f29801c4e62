// A web page that was read: its site, title, excerpt and picture.
import { Maximize2 } from 'lucide-react';
import { useState } from 'react';
import { useServices } from '../../../app/ServicesProvider';
import type { ToolDisplay } from '../../../agent/toolTypes';
import { useTranslate } from '../../../i18n/useTranslate';
import { Dialog, DialogClose } from '../../kit/Dialog';
import { safeOpen } from '../../kit/safeOpen';
import { isDataImage } from './ToolDetails';

type PageDisplay = Extract<ToolDisplay, { kind: 'page' }>;

/** The page's host name without a leading "www." label. */
export function pageHost(url: string): string {
  try {
    return new URL(url).hostname.replace(/^www\./i, '');
  } catch {
    return url;
  }
}

export function PageCard({ display }: { display: PageDisplay }) {
  const t = useTranslate();
  const { platform } = useServices();
  const [big, setBig] = useState(false);
  const host = pageHost(display.url);
  const shot = display.shot && isDataImage(display.shot.dataUrl) ? display.shot : undefined;
  const open = () => safeOpen(platform.openExternal, display.url);
  return (
    <div className="page-card" data-testid="page-card">
      <div className="page-card-text">
        <span className="page-host">{host}</span>
        <a
          href={display.url}
          className="page-title"
          title={display.url}
          onClick={(e) => {
            e.preventDefault();
            open();
          }}
        >
          {display.title || host}
        </a>
        <p className="page-excerpt">{display.excerpt}</p>
      </div>
      {shot && (
        <button type="button" className="page-thumb" aria-label={t('Agrandir')} title={t('Agrandir')} onClick={() => setBig(true)} data-testid="page-enlarge">
          <img src={shot.dataUrl} alt="" width={168} style={{ maxHeight: Math.round(168 * 0.625) }} />
          <Maximize2 size={14} aria-hidden="true" className="page-thumb-icon" />
        </button>
      )}
      {shot && (
        <Dialog open={big} onOpenChange={setBig} title={display.title || host} className="page-dialog" testId="page-dialog">
          <p className="muted page-dialog-url">{display.url}</p>
          <img src={shot.dataUrl} alt="" className="page-dialog-img" />
          <div className="dialog-actions">
            <button type="button" className="button primary" onClick={open}>
              {t('Ouvrir le site')}
            </button>
            <DialogClose asChild>
              <button type="button" className="button">
                {t('Fermer')}
              </button>
            </DialogClose>
          </div>
        </Dialog>
      )}
    </div>
  );
}
