// The agent's defaults for new conversations, the user's name, preferences and global memory.
import { useServices, useSettingsValue } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import { AGENT_RANGES, type AgentSettings, type ResponseStyle } from '../../stores/settingsTypes';
import { Toggle } from '../kit/Toggle';
import { PERMISSION_MODES } from '../sidebar/palette/entries';
import { TabHeading } from './TabHeading';

export const RESPONSE_STYLES: readonly { id: ResponseStyle; label: string }[] = [
  { id: 'normal', label: 'Normal' },
  { id: 'concise', label: 'Concis' },
  { id: 'explanatory', label: 'Explicatif' },
  { id: 'formal', label: 'Formel' },
];

type SliderField = keyof typeof AGENT_RANGES;
type SwitchField = 'autoCompact' | 'thinkingDefault' | 'webSearchDefault';

export function AgentTab() {
  const t = useTranslate();
  const { settings } = useServices();
  const agent = useSettingsValue((s) => s.agent);
  const userName = useSettingsValue((s) => s.userName);
  const update = (patch: Partial<AgentSettings>) => settings.getState().updateAgent(patch);

  const slider = (field: SliderField, label: string, hint: string) => (
    <label className="field">
      <span className="field-label">{label}</span>
      <input
        type="range"
        className="slider"
        min={AGENT_RANGES[field].min}
        max={AGENT_RANGES[field].max}
        step={AGENT_RANGES[field].step}
        value={agent[field]}
        onChange={(e) => update({ [field]: Number(e.target.value) })}
        data-testid={`agent-${field}`}
      />
      <span className="field-hint">{hint}</span>
    </label>
  );
  const toggle = (field: SwitchField, label: string, hint: string) => (
    <div className="setting-row">
      <div className="setting-text">
        <span className="setting-label">{label}</span>
        <span className="setting-hint">{hint}</span>
      </div>
      <Toggle checked={agent[field]} label={label} onChange={(on) => update({ [field]: on })} testId={`agent-${field}`} />
    </div>
  );

  return (
    <>
      <TabHeading
        title={t('Agent')}
        description={t('Comportement par défaut de Skerrow. Ces réglages s’appliquent aux nouvelles conversations ; chaque conversation peut les ajuster depuis le composer.')}
      />
      <div className="field-grid">
        <label className="field">
          <span className="field-label">{t('Votre prénom')}</span>
          <input className="text-field" value={userName} onChange={(e) => settings.getState().set({ userName: e.target.value })} data-testid="agent-userName" />
          <span className="field-hint">{t('Utilisé pour vous saluer et dans le contexte.')}</span>
        </label>
        <label className="field">
          <span className="field-label">{t('Style de réponse par défaut')}</span>
          <select className="select" value={agent.style} onChange={(e) => update({ style: e.target.value as ResponseStyle })} data-testid="agent-style">
            {RESPONSE_STYLES.map((s) => (
              <option key={s.id} value={s.id}>
                {t(s.label)}
              </option>
            ))}
          </select>
        </label>
      </div>
      <label className="field">
        <span className="field-label">{t('Préférences personnelles')}</span>
        <textarea
          className="text-area"
          rows={4}
          placeholder={t('Ex. : Je développe surtout en TypeScript et Rust. Réponses courtes, code d’abord.')}
          value={agent.globalInstructions}
          onChange={(e) => update({ globalInstructions: e.target.value })}
          data-testid="agent-globalInstructions"
        />
        <span className="field-hint">{t('Ajoutées à chaque conversation : langage préféré, niveau d’expertise, conventions…')}</span>
      </label>
      <label className="field">
        <span className="field-label">{t('Mémoire globale')}</span>
        <textarea className="text-area mono" rows={4} value={agent.memory} onChange={(e) => update({ memory: e.target.value })} data-testid="agent-memory" />
        <span className="field-hint">{t('Faits durables hors projet. Dans un dossier, la mémoire vit dans .agentrules. Astuce : commencez un message par « # » pour mémoriser.')}</span>
      </label>
      <fieldset className="field">
        <legend className="field-label">{t('Mode de permission par défaut')}</legend>
        <div className="mode-cards" role="radiogroup" aria-label={t('Mode de permission par défaut')}>
          {PERMISSION_MODES.map((m) => (
            <button
              key={m.mode}
              type="button"
              role="radio"
              aria-checked={agent.permissionMode === m.mode}
              className={`mode-card${agent.permissionMode === m.mode ? ' selected' : ''}${m.mode === 'bypass' ? ' risky' : ''}`}
              onClick={() => update({ permissionMode: m.mode })}
              data-testid={`mode-${m.mode}`}
            >
              <span className="mode-title">{t(m.label)}</span>
              <span className="mode-hint">{t(m.hint)}</span>
            </button>
          ))}
        </div>
      </fieldset>
      <div className="field-grid">
        {slider('maxSteps', t('Étapes max par tour : {n}', { n: agent.maxSteps }), t('Nombre d’appels modèle avant pause.'))}
        {slider('temperature', t('Température : {n}', { n: agent.temperature.toFixed(1) }), t('Plus bas = plus déterministe.'))}
        {slider('compactThreshold', t('Seuil de compaction : {n} %', { n: Math.round(agent.compactThreshold * 100) }), t('Résumé automatique avant saturation du contexte.'))}
        {slider('shellTimeoutMs', t('Délai des commandes : {n} s', { n: Math.round(agent.shellTimeoutMs / 1000) }), t('Au-delà, le processus est arrêté.'))}
      </div>
      {toggle('autoCompact', t('Compaction automatique'), t('Résume les anciens messages quand le contexte approche du seuil'))}
      {toggle('thinkingDefault', t('Réflexion étendue par défaut'), t('Raisonnement visible pas à pas'))}
      {toggle('webSearchDefault', t('Recherche web par défaut'), t('Outils web_search et web_fetch'))}
    </>
  );
}
