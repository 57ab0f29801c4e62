// Providers and their API keys, as an accordion of cards, and the custom-provider form.
import { Plus } from 'lucide-react';
import { useState } from 'react';
import { useServices, useSettingsValue } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import { canCreateCustomProvider, customProviderSpec, selectEffectiveProviders, type CustomProviderForm } from '../../models/providers';
import { Toggle } from '../kit/Toggle';
import { BrowserKeysNotice } from './BrowserKeysNotice';
import { chainedNotice } from './chains';
import { ProviderCard } from './ProviderCard';
import { TabHeading } from './TabHeading';

export function ProvidersTab() {
  const t = useTranslate();
  const { platform, settings } = useServices();
  const providers = useSettingsValue(selectEffectiveProviders);
  // The Gemini card starts open while no key exists at all.
  const [openId, setOpenId] = useState<string | null>(() => (settings.getState().keys.length === 0 ? 'gemini' : null));
  const [formShown, setFormShown] = useState(false);
  return (
    <>
      <TabHeading
        title={t('Fournisseurs & clés')}
        description={t('Chaque fournisseur propose un palier gratuit. Ajoutez plusieurs clés : le routeur répartit la charge entre elles et bascule automatiquement quand l’une atteint sa limite.')}
      />
      {!platform.secrets.secure && <BrowserKeysNotice />}
      {formShown ? (
        <CustomProviderFormView
          onDone={(id) => {
            setFormShown(false);
            if (id) setOpenId(id);
          }}
        />
      ) : (
        <button type="button" className="button add-button" onClick={() => setFormShown(true)} data-testid="custom-provider-open">
          <Plus size={16} aria-hidden="true" />
          {t('Fournisseur compatible OpenAI')}
        </button>
      )}
      <div className="provider-list">
        {providers.map((p) => (
          <ProviderCard key={p.id} provider={p} open={openId === p.id} onToggle={() => setOpenId((id) => (id === p.id ? null : p.id))} />
        ))}
      </div>
    </>
  );
}

function CustomProviderFormView({ onDone }: { onDone(id: string | null): void }) {
  const t = useTranslate();
  const { settings, layout } = useServices();
  const [form, setForm] = useState<CustomProviderForm>({ name: '', baseUrl: '', models: '', noAuth: false });
  const change = (patch: Partial<CustomProviderForm>) => setForm((f) => ({ ...f, ...patch }));
  const create = () => {
    const spec = customProviderSpec(form);
    if (!spec) return;
    const s = settings.getState();
    const id = s.addCustomProvider(spec);
    // Into the chains at once, or "Auto" would never use it.
    const notice = chainedNotice(t, spec.name, s.chainModels(id, spec.models));
    if (notice) layout.getState().toast(notice, 'ok');
    onDone(id);
  };
  return (
    <form
      className="form-card"
      data-testid="custom-provider-form"
      onSubmit={(e) => {
        e.preventDefault();
        create();
      }}
    >
      <h3 className="form-title">{t('Fournisseur compatible OpenAI')}</h3>
      <label className="field">
        <span className="field-label">{t('Nom')}</span>
        <input className="text-field" placeholder="LM Studio" value={form.name} onChange={(e) => change({ name: e.target.value })} data-testid="custom-name" />
      </label>
      <label className="field">
        <span className="field-label">{t('URL de base')}</span>
        <input className="text-field mono" placeholder="http://127.0.0.1:1234/v1" value={form.baseUrl} onChange={(e) => change({ baseUrl: e.target.value })} data-testid="custom-url" />
        <span className="field-hint">{t('Doit exposer /chat/completions')}</span>
      </label>
      <label className="field">
        <span className="field-label">{t('Modèles')}</span>
        <textarea className="text-area mono" rows={3} value={form.models} onChange={(e) => change({ models: e.target.value })} data-testid="custom-models" />
        <span className="field-hint">{t('Un identifiant par ligne')}</span>
      </label>
      <div className="setting-row">
        <span className="setting-label">{t('Pas de clé API (serveur local)')}</span>
        <Toggle checked={form.noAuth} label={t('Pas de clé API (serveur local)')} onChange={(noAuth) => change({ noAuth })} testId="custom-noauth" />
      </div>
      <div className="form-actions">
        <button type="button" className="button ghost" onClick={() => onDone(null)}>
          {t('Annuler')}
        </button>
        <button type="submit" className="button primary" disabled={!canCreateCustomProvider(form)} data-testid="custom-create">
          {t('Créer')}
        </button>
      </div>
    </form>
  );
}
