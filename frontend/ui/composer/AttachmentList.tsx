import { CircleAlert, EyeOff, FileText, LoaderCircle, X } from 'lucide-react';
import { visibleText } from '../../platform/visibleText';
import type { Attachment } from '../../agent/types';
import { useTranslate } from '../../i18n/useTranslate';
import { estimateTokens, formatCount } from '../../platform/utils';
import type { PendingFile } from './drafts';

interface Props {
  attachments: Attachment[];
  pending: PendingFile[];
  /** The model the message would go to, when it cannot see images. */
  blindModel?: string | null;
  onRemove(id: string): void;
  onRemovePending(id: string): void;
}

/** The draft's attachments: image thumbnails, text chips with their token count, files being read, and errors. */
export function AttachmentList({ attachments, pending, blindModel = null, onRemove, onRemovePending }: Props) {
  const t = useTranslate();
  if (attachments.length === 0 && pending.length === 0) return null;
  const remove = (name: string, run: () => void) => (
    <button type="button" className="chip-remove" aria-label={t('Retirer {name}', { name })} title={t('Retirer {name}', { name })} onClick={run} data-testid="attachment-remove">
      <X size={12} aria-hidden="true" />
    </button>
  );
  const unseen = blindModel ? t('Image non vue par {model}', { model: blindModel }) : null;
  const hasImage = attachments.some((a) => a.kind === 'image');
  return (
    <>
      <ul className="attachments" aria-label={t('Pièces jointes')} data-testid="attachments">
        {attachments.map((a) =>
          a.kind === 'image' ? (
            <li
              key={a.id}
              className={`attachment image${unseen ? ' unseen' : ''}`}
              data-testid="attachment-chip"
              data-kind="image"
              title={unseen ? `${visibleText(a.name)} — ${unseen}` : visibleText(a.name)}
            >
              <img src={a.dataUrl} alt={a.name} />
              {unseen && (
                <span className="chip-unseen" role="img" aria-label={unseen} data-testid="image-unseen">
                  <EyeOff size={14} aria-hidden="true" />
                </span>
              )}
              {remove(a.name, () => onRemove(a.id))}
            </li>
          ) : (
            <li key={a.id} className="attachment text" data-testid="attachment-chip" data-kind="text" title={visibleText(a.name)}>
              <FileText size={16} aria-hidden="true" />
              <span className="chip-text">
                <span className="chip-name">{visibleText(a.name)}</span>
                <span className="chip-sub">{t('{count} tokens', { count: formatCount(estimateTokens(a.text)) })}</span>
              </span>
              {remove(a.name, () => onRemove(a.id))}
            </li>
          ),
        )}
        {pending.map((p) =>
          p.error === undefined ? (
            <li key={p.id} className="attachment text pending" data-testid="attachment-pending" aria-busy="true" title={visibleText(p.name)}>
              <LoaderCircle size={16} className="spin" aria-hidden="true" />
              <span className="chip-text">
                <span className="chip-name">{visibleText(p.name)}</span>
                <span className="chip-sub">{t('Lecture…')}</span>
              </span>
            </li>
          ) : (
            <li key={p.id} className="attachment text failed" data-testid="attachment-error" role="alert" title={p.error}>
              <CircleAlert size={16} aria-hidden="true" />
              <span className="chip-text">
                <span className="chip-name">{visibleText(p.name)}</span>
                <span className="chip-sub">{p.error}</span>
              </span>
              {remove(p.name, () => onRemovePending(p.id))}
            </li>
          ),
        )}
      </ul>
      {unseen && hasImage && (
        <p className="attachments-note" data-testid="images-unseen-note">
          <EyeOff size={14} aria-hidden="true" />
          {t('{model} ne voit pas les images : elles lui parviendront comme un simple texte.', { model: blindModel! })}
        </p>
      )}
    </>
  );
}
