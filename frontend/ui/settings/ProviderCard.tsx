// One provider of the providers tab: header, switch, keys (added, tested, switched, removed),
// the local server's detection and the provider's models.
import { ChevronRight, ExternalLink, Loader2, Plus, RefreshCw, Trash2, X } from 'lucide-react';
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { useServices, useSettingsValue } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import { listModels, type ListedModel } from '../../models/listModels';
import { isProviderEnabled, plainModel } from '../../models/providers';
import type { ApiKeyEntry, EffectiveProvider } from '../../models/types';
import { errorText, formatCount } from '../../platform/utils';
import { IconButton } from '../kit/IconButton';
import { safeOpen } from '../kit/safeOpen';
import { TextWithCode } from '../kit/TextWithCode';
import { Toggle } from '../kit/Toggle';
import { chainedNotice } from './chains';
import { keyCountText, keysOf, newLocalModels, statusDot } from './providerCard';

const LOCAL_POLL_MS = 15_000;

export interface ProviderCardProps {
  provider: EffectiveProvider;
  open: boolean;
  onToggle(): void;
}

export function ProviderCard({ provider, open, onToggle }: ProviderCardProps) {
  const t = useTranslate();
  const keys = useSettingsValue(useShallow((s) => keysOf(s.keys, provider.id)));
  const enabled = useSettingsValue((s) => isProviderEnabled(s, provider.id));
  const dot = statusDot(provider, keys.length, enabled);
  const note = provider.note ? t(provider.note) : provider.baseUrl;
  return (
    <section className={`provider-card${open ? ' open' : ''}`} data-testid={`provider-${provider.id}`}>
      <button type="button" className="provider-head" aria-expanded={open} onClick={onToggle} data-testid={`provider-head-${provider.id}`}>
        <ChevronRight size={16} className="provider-chevron" aria-hidden="true" />
        <span className="provider-title">
          <span className="provider-name">
            {provider.name}
            {dot && <span className={`status-dot ${dot}`} aria-hidden="true" />}
            {provider.custom && <span className="badge soft">{t('personnalisé')}</span>}
          </span>
          <span className="provider-note">
            <TextWithCode text={note} />
          </span>
        </span>
        <span className="provider-count">{keyCountText(provider, keys.length, t)}</span>
      </button>
      {open && <ProviderBody provider={provider} keys={keys} enabled={enabled} />}
    </section>
  );
}

function ProviderBody({ provider, keys, enabled }: { provider: EffectiveProvider; keys: ApiKeyEntry[]; enabled: boolean }) {
  const t = useTranslate();
  const { settings, platform } = useServices();
  const noAuth = Boolean(provider.quirks.noAuth);
  const [removing, setRemoving] = useState(false);
  return (
    <div className="provider-body">
      <div className="setting-row">
        <div className="setting-text">
          <span className="setting-label">{t('Activer')}</span>
          <span className="setting-hint">{t('Utiliser ce fournisseur dans le routeur')}</span>
        </div>
        <div className="row-buttons">
          {provider.keyUrl && (
            <button type="button" className="button" onClick={() => safeOpen((u) => platform.openExternal(u), provider.keyUrl!)}>
              <ExternalLink size={16} aria-hidden="true" />
              {noAuth ? t('Télécharger') : t('Obtenir une clé gratuite')}
            </button>
          )}
          {provider.custom && (
            <button type="button" className="button danger" data-testid="remove-provider" disabled={removing} onClick={() => setRemoving(true)}>
              {t('Supprimer')}
            </button>
          )}
          <Toggle checked={enabled} label={t('Activer')} testId="provider-enabled" onChange={(on) => settings.getState().setProviderEnabled(provider.id, on)} />
        </div>
      </div>
      {removing && <ConfirmRemoval providerId={provider.id} onCancel={() => setRemoving(false)} />}
      {noAuth ? <LocalDetection provider={provider} /> : <KeySection provider={provider} keys={keys} />}
      <ModelSection provider={provider} />
    </div>
  );
}

/** Removing drops the provider and its keys: the card asks once, on its own line, before doing so. */
function ConfirmRemoval({ providerId, onCancel }: { providerId: string; onCancel(): void }) {
  const t = useTranslate();
  const { settings } = useServices();
  return (
    <div className="confirm-row" role="group" aria-label={t('Supprimer ce fournisseur et ses clés ?')}>
      <span>{t('Supprimer ce fournisseur et ses clés ?')}</span>
      <button type="button" className="button" onClick={onCancel} autoFocus>
        {t('Annuler')}
      </button>
      <button type="button" className="button danger" data-testid="remove-provider-confirm" onClick={() => settings.getState().removeCustomProvider(providerId)}>
        {t('Confirmer la suppression')}
      </button>
    </div>
  );
}

function KeySection({ provider, keys }: { provider: EffectiveProvider; keys: ApiKeyEntry[] }) {
  const t = useTranslate();
  const { settings, router, layout } = useServices();
  const toast = (text: string, tone: 'ok' | 'error') => layout.getState().toast(text, tone);
  // The key is never put in React state: the field is uncontrolled, so the secret never reaches
  // an attribute of the page, and it is emptied once added.
  const keyField = useRef<HTMLInputElement>(null);
  const [hasKey, setHasKey] = useState(false);
  const [label, setLabel] = useState('');
  const [busy, setBusy] = useState(false);
  const [testing, setTesting] = useState<string | null>(null);
  // Set at once, before any re-render, so a second Enter while a request runs does nothing.
  const running = useRef(false);

  const test = async (key: ApiKeyEntry) => {
    if (running.current) return;
    running.current = true;
    setTesting(key.id);
    try {
      const result = await router.testKey(provider, settings.getState().keyValue(key.id) ?? null);
      if (result.ok) toast(t('{provider} : {msg} ({ms} ms)', { provider: provider.name, msg: result.message, ms: result.latencyMs }), 'ok');
      else toast(t('{provider} : {msg}', { provider: provider.name, msg: result.message }), 'error');
    } finally {
      running.current = false;
      setTesting(null);
    }
  };

  const add = async (e: FormEvent) => {
    e.preventDefault();
    const field = keyField.current;
    const secret = field?.value.trim() ?? '';
    if (!secret || running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await settings.getState().addKey(provider.id, secret, label);
      if (field) field.value = '';
      setHasKey(false);
      setLabel('');
      const result = await router.testKey(provider, secret);
      if (result.ok) toast(t('Clé {provider} valide — {msg}', { provider: provider.name, msg: result.message }), 'ok');
      else toast(t('Clé ajoutée, mais le test a échoué : {msg}', { msg: result.message }), 'error');
    } catch (error) {
      toast(errorText(error), 'error');
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  return (
    <div className="provider-keys">
      {keys.map((key) => (
        <div className="key-row" key={key.id} data-testid="key-row">
          <span className="key-label">{key.label}</span>
          <code className="key-hint" data-testid="key-hint">{key.hint}</code>
          <button type="button" className="button ghost" disabled={testing !== null || busy} onClick={() => void test(key)} data-testid="key-test">
            {testing === key.id ? <Loader2 size={16} className="spin" aria-hidden="true" /> : null}
            {t('Tester')}
          </button>
          <Toggle checked={!key.disabled} label={t('Activer la clé')} testId="key-enabled" onChange={() => settings.getState().toggleKey(key.id)} />
          <IconButton label={t('Supprimer la clé')} data-testid="key-remove" onClick={() => void settings.getState().removeKey(key.id)}>
            <Trash2 size={16} />
          </IconButton>
        </div>
      ))}
      <form className="key-add" onSubmit={(e) => void add(e)} data-testid="key-form">
        <input
          ref={keyField}
          type="password"
          className="text-field"
          aria-label={t('Clé API {provider}', { provider: provider.name })}
          placeholder={t('Clé API {provider}', { provider: provider.name })}
          autoComplete="off"
          spellCheck={false}
          onInput={(e) => setHasKey(e.currentTarget.value.trim().length > 0)}
          data-testid="key-input"
        />
        <input
          className="text-field"
          aria-label={t('Libellé (optionnel)')}
          placeholder={t('Libellé (optionnel)')}
          value={label}
          onChange={(e) => setLabel(e.target.value)}
          data-testid="key-label"
        />
        <button type="submit" className="button primary" disabled={!hasKey || busy} data-testid="key-add">
          {busy ? <Loader2 size={16} className="spin" aria-hidden="true" /> : <Plus size={16} aria-hidden="true" />}
          {t('Ajouter')}
        </button>
      </form>
    </div>
  );
}

type Detection = { state: 'loading' } | { state: 'ok'; models: ListedModel[] } | { state: 'error' };

/** While the card is open, asks the local server for its models every 15 s. */
function LocalDetection({ provider }: { provider: EffectiveProvider }) {
  const t = useTranslate();
  const { platform, settings } = useServices();
  const [found, setFound] = useState<Detection>({ state: 'loading' });
  useEffect(() => {
    let live = true;
    const asked = { baseUrl: provider.baseUrl, headers: provider.headers };
    const poll = async () => {
      try {
        const models = await listModels(asked, null, (url, init) => platform.fetch(url, init));
        if (live) setFound({ state: 'ok', models });
      } catch {
        if (live) setFound({ state: 'error' });
      }
    };
    void poll();
    const timer = setInterval(() => void poll(), LOCAL_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
    // the base URL is what is asked; the rest of the provider changes as models are added
  }, [provider.baseUrl, platform]);
  const fresh = found.state === 'ok' ? newLocalModels(found.models, provider.models) : [];
  return (
    <div className="local-detect" data-testid="local-detect">
      <p className={found.state === 'error' ? 'error-text' : 'muted'}>
        {found.state === 'loading'
          ? t('Recherche du serveur local…')
          : found.state === 'ok'
            ? t('Serveur local détecté · {n} modèle(s)', { n: found.models.length })
            : t('Injoignable sur {url}', { url: provider.baseUrl })}
      </p>
      {fresh.length > 0 && (
        <div className="chips">
          {fresh.map((m) => (
            <button
              key={m.id}
              type="button"
              className="chip action"
              onClick={() => settings.getState().addModels(provider.id, [{ ...plainModel(m.id, m.context), label: m.id }])}
            >
              <Plus size={14} aria-hidden="true" />
              {m.id}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

function ModelSection({ provider }: { provider: EffectiveProvider }) {
  const t = useTranslate();
  const { settings, layout } = useServices();
  const [modelId, setModelId] = useState('');
  const [syncing, setSyncing] = useState(false);
  const [syncText, setSyncText] = useState<{ ok: boolean; text: string } | null>(null);
  const syncRunning = useRef(false);

  const addModel = (e: FormEvent) => {
    e.preventDefault();
    const id = modelId.trim();
    if (!id) return;
    settings.getState().addModels(provider.id, [plainModel(id)]);
    setModelId('');
  };
  const sync = async () => {
    if (syncRunning.current) return;
    syncRunning.current = true;
    setSyncing(true);
    try {
      const result = await settings.getState().syncModels(provider.id);
      setSyncText(result);
      const notice = chainedNotice(t, provider.name, result.chained);
      if (notice) layout.getState().toast(notice, 'ok');
    } finally {
      syncRunning.current = false;
      setSyncing(false);
    }
  };

  return (
    <div className="provider-models">
      <div className="subhead">
        <span>{t('Modèles ({n})', { n: provider.models.length })}</span>
        <button type="button" className="button ghost" disabled={syncing} onClick={() => void sync()} data-testid="sync-models">
          <RefreshCw size={16} className={syncing ? 'spin' : undefined} aria-hidden="true" />
          {t('Synchroniser les modèles')}
        </button>
      </div>
      {syncText && <p className={syncText.ok ? 'muted' : 'error-text'}>{syncText.text}</p>}
      <div className="chips">
        {provider.models.map((m) => (
          <span key={m.id} className="chip" title={m.id} data-testid="model-chip">
            {m.label}
            <span className="chip-meta">{formatCount(m.context)}</span>
            <button
              type="button"
              className="model-chip-remove"
              aria-label={t('Retirer le modèle {model}', { model: m.label })}
              data-testid="model-chip-remove"
              onClick={() => settings.getState().hideModel(provider.id, m.id)}
            >
              <X size={12} aria-hidden="true" />
            </button>
          </span>
        ))}
      </div>
      <form className="inline-form" onSubmit={addModel}>
        <input
          className="text-field"
          aria-label={t('Ajouter un identifiant de modèle…')}
          placeholder={t('Ajouter un identifiant de modèle…')}
          value={modelId}
          onChange={(e) => setModelId(e.target.value)}
          data-testid="model-input"
        />
        <button type="submit" className="button" disabled={!modelId.trim()}>
          {t('Ajouter')}
        </button>
      </form>
    </div>
  );
}
