// The router dashboard: statistics, provider health, key quotas, chains and the journal.
import { KeyRound, RotateCcw } from 'lucide-react';
import { useServices } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import { ChainEditor } from './ChainEditor';
import { JournalSection } from './JournalSection';
import { ProvidersSection } from './ProvidersSection';
import { TrafficSection } from './TrafficSection';
import './router.css';

export function RouterView() {
  const t = useTranslate();
  const { tracker, layout } = useServices();
  return (
    <div className="rt-view" data-testid="router-view">
      <div className="rt-inner">
        <header className="rt-head">
          <p className="rt-lede">
            {t('Toutes vos clés gratuites derrière un seul point d’entrée. Limite atteinte, erreur ou coupure : la requête passe au fournisseur suivant sans interrompre l’agent.')}
          </p>
          <div className="rt-head-actions">
            <button type="button" className="button ghost" onClick={() => tracker.resetAll()} data-testid="router-reset">
              <RotateCcw size={16} aria-hidden="true" />
              <span>{t('Réinitialiser')}</span>
            </button>
            <button type="button" className="button primary" onClick={() => layout.getState().openSettings('providers')} data-testid="router-keys">
              <KeyRound size={16} aria-hidden="true" />
              <span>{t('Gérer les clés')}</span>
            </button>
          </div>
        </header>
        <TrafficSection />
        <ChainEditor />
        <ProvidersSection />
        <JournalSection />
      </div>
    </div>
  );
}
