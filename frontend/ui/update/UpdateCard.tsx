import { AnimatePresence, m } from 'motion/react';
import { useServices } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import { useUpdaterState } from './useUpdater';
import './update.css';

// The sidebar's notice of a downloaded update, while it is ready or installing.
export function UpdateCard() {
  const t = useTranslate();
  const { platform, updater } = useServices();
  const phase = useUpdaterState((s) => s.phase);
  const version = useUpdaterState((s) => s.version);
  const shown = platform.kind === 'desktop' && (phase === 'ready' || phase === 'installing');
  const installing = phase === 'installing';
  return (
    <AnimatePresence initial={false}>
      {shown && (
        <m.div
          key="update-card"
          className="update-card"
          role="status"
          data-testid="update-card"
          initial={{ opacity: 0, y: 12, height: 0 }}
          animate={{ opacity: 1, y: 0, height: 'auto' }}
          exit={{ opacity: 0, y: 12, height: 0 }}
          transition={{ duration: 0.22, ease: [0.32, 0.72, 0, 1] }}
        >
          <div className="update-card-body">
            <div className="update-card-text">
              <span className="update-card-title">{t('Mise à jour prête')}</span>
              <span className="update-card-version">{`Skerrow ${version ?? ''}`}</span>
            </div>
            <button
              type="button"
              className="button primary update-card-button"
              disabled={installing}
              data-testid="update-restart"
              onClick={() => void updater.installUpdate()}
            >
              {installing ? t('Installation…') : t('Redémarrer')}
            </button>
          </div>
        </m.div>
      )}
    </AnimatePresence>
  );
}
