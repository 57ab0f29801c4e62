// Interface language, the Enter key, data export and erase-all, and what this application is.
import { Download, Trash2 } from 'lucide-react';
import { useRef, useState } from 'react';
import { useServices, useSettingsValue } from '../../app/ServicesProvider';
import { LANGUAGES } from '../../i18n/translate';
import { useTranslate } from '../../i18n/useTranslate';
import { errorText, modifierLabel } from '../../platform/utils';
import { eraseAll, exportAll } from '../../stores/data';
import { interfaceLanguage, type Language } from '../../stores/settingsTypes';
import { Toggle } from '../kit/Toggle';
import { UpdateButton } from '../update/UpdateButton';
import { TabHeading } from './TabHeading';

export const APP_VERSION = '0.1.1';

export function GeneralTab() {
  const t = useTranslate();
  const services = useServices();
  const { settings, layout, platform } = services;
  const language = useSettingsValue((s) => interfaceLanguage(s.language));
  const sendOnEnter = useSettingsValue((s) => s.sendOnEnter);
  const [confirming, setConfirming] = useState(false);
  const [erasing, setErasing] = useState(false);
  const exporting = useRef(false);

  const runExport = async () => {
    if (exporting.current) return;
    exporting.current = true;
    try {
      await exportAll(undefined, settings);
      layout.getState().toast(t('Export créé (sans les clés API)'), 'ok');
    } catch (error) {
      layout.getState().toast(errorText(error), 'error');
    } finally {
      exporting.current = false;
    }
  };
  const runErase = async () => {
    if (erasing) return;
    setErasing(true);
    try {
      await eraseAll({ settings, secrets: platform.secrets, stopRuns: () => stopEveryRun(services) });
    } catch (error) {
      layout.getState().toast(errorText(error), 'error');
      setErasing(false);
    }
  };

  return (
    <>
      <TabHeading title={t('Général')} description={t('Préférences de saisie, données locales et informations.')} />
      <div className="setting-row">
        <div className="setting-text">
          <span className="setting-label">{t('Langue de l’interface')}</span>
          <span className="setting-hint">{t('Skerrow répond toujours dans la langue de vos messages.')}</span>
        </div>
        <select
          className="select narrow"
          aria-label={t('Langue de l’interface')}
          value={language}
          onChange={(e) => settings.getState().set({ language: e.target.value as Language })}
          data-testid="general-language"
        >
          {LANGUAGES.map((l) => (
            <option key={l.id} value={l.id}>
              {l.native}
            </option>
          ))}
        </select>
      </div>
      <div className="setting-row">
        <div className="setting-text">
          <span className="setting-label">{t('Entrée pour envoyer')}</span>
          <span className="setting-hint">{t('Désactivé : {mod} + Entrée envoie, Entrée ajoute une ligne', { mod: modifierLabel })}</span>
        </div>
        <Toggle checked={sendOnEnter} label={t('Entrée pour envoyer')} onChange={(on) => settings.getState().set({ sendOnEnter: on })} testId="general-sendOnEnter" />
      </div>

      <h3 className="section-heading">{t('Données')}</h3>
      <div className="setting-row">
        <div className="setting-text">
          <span className="setting-label">{t('Exporter les conversations')}</span>
          <span className="setting-hint">{t('JSON local, clés API exclues.')}</span>
        </div>
        <button type="button" className="button" onClick={() => void runExport()} data-testid="general-export">
          <Download size={16} aria-hidden="true" />
          {t('Exporter')}
        </button>
      </div>
      <div className="setting-row">
        <div className="setting-text">
          <span className="setting-label">{t('Tout effacer')}</span>
          <span className="setting-hint">{t('Conversations, projets, réglages et clés du trousseau de cet appareil.')}</span>
        </div>
        {confirming ? (
          <div className="row-buttons">
            <button type="button" className="button ghost" disabled={erasing} onClick={() => setConfirming(false)} data-testid="general-erase-cancel">
              {t('Annuler')}
            </button>
            <button type="button" className="button danger" disabled={erasing} onClick={() => void runErase()} data-testid="general-erase-confirm">
              {t('Confirmer l’effacement')}
            </button>
          </div>
        ) : (
          <button type="button" className="button danger" onClick={() => setConfirming(true)} data-testid="general-erase">
            <Trash2 size={16} aria-hidden="true" />
            {t('Effacer…')}
          </button>
        )}
      </div>

      <h3 className="section-heading">{t('À propos')}</h3>
      <div className="about" data-testid="about">
        <div className="about-line">
          <strong>Skerrow {APP_VERSION}</strong>
          {platform.kind === 'desktop' && <UpdateButton />}
        </div>
        <p className="muted">
          {platform.kind === 'desktop'
            ? t('Application de bureau : le terminal, les serveurs MCP locaux et le trousseau du système sont disponibles.')
            : t('Aperçu navigateur — le terminal et MCP stdio nécessitent l’application de bureau.')}
          {t(' Toutes les données restent sur cet appareil ; les requêtes partent directement vers les fournisseurs que vous configurez.')}
        </p>
        <p className="credits">{t('Icônes : Lucide (licence ISC). Mascotte : dessinée pour Skerrow.')}</p>
      </div>
    </>
  );
}

/** Stops every running conversation through the agent, releasing the cards that wait. */
export function stopEveryRun({ runs, agent }: Pick<ReturnType<typeof useServices>, 'runs' | 'agent'>): void {
  for (const id of Object.keys(runs.getState().running)) agent.stop(id);
}
