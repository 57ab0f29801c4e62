// An error or a warning of the run, with the action that helps.
import { AlertTriangle, CircleAlert } from 'lucide-react';
import { memo } from 'react';
import { useServices } from '../../../app/ServicesProvider';
import type { NoticePart } from '../../../agent/types';
import { useTranslate } from '../../../i18n/useTranslate';

export const NoticeCard = memo(function NoticeCard({ part, threadId, nodeId }: { part: NoticePart; threadId: string; nodeId: string }) {
  const t = useTranslate();
  const { agent, layout } = useServices();
  const Icon = part.level === 'error' ? CircleAlert : AlertTriangle;
  return (
    <div className={`notice-card ${part.level}`} role={part.level === 'error' ? 'alert' : 'status'} data-testid="notice-card">
      <Icon size={16} aria-hidden="true" />
      <span className="notice-text">{part.text}</span>
      {part.action === 'settings' && (
        <button type="button" className="button" data-testid="notice-settings" onClick={() => layout.getState().openSettings('providers')}>
          {t('Ajouter une clé API')}
        </button>
      )}
      {part.action === 'retry' && (
        <button type="button" className="button" data-testid="notice-retry" onClick={() => void agent.regenerate(threadId, nodeId)}>
          {t('Réessayer')}
        </button>
      )}
      {part.action === 'continue' && (
        <button type="button" className="button" data-testid="notice-continue" onClick={() => void agent.continueRun(threadId)}>
          {t('Continuer')}
        </button>
      )}
    </div>
  );
});
