// The fallback chain of each routing task: reorder, remove, add a model, restore the defaults.
import { ArrowDown, ArrowUp, X } from 'lucide-react';
import { useState } from 'react';
import { useServices, useSettingsValue } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import { ROUTING_TASKS } from '../../models/catalog';
import { resolveTarget, selectEffectiveProviders } from '../../models/providers';
import type { TaskId } from '../../models/types';
import { formatCount } from '../../platform/utils';
import { IconButton } from '../kit/IconButton';
import { Toggle } from '../kit/Toggle';
import { appendTarget, moveTarget, removeTarget } from './chains';
import { TabHeading } from './TabHeading';

export function RoutingTab() {
  const t = useTranslate();
  const { settings, router } = useServices();
  const [task, setTask] = useState<TaskId>('code');
  const chain = useSettingsValue((s) => s.policy[task]);
  const providers = useSettingsValue(selectEffectiveProviders);
  // availability depends on keys and switches: read them so that a change re-renders
  useSettingsValue((s) => s.keys);
  const fallback = useSettingsValue((s) => s.fallbackWhenPinned);
  const save = (next: typeof chain) => settings.getState().setPolicy(task, next);
  const info = ROUTING_TASKS.find((x) => x.id === task)!;
  const available = chain.filter((target) => router.isAvailable(target)).length;

  return (
    <>
      <TabHeading
        title={t('Chaînes de bascule')}
        description={t('Toutes vos clés gratuites derrière un seul point d’entrée. Limite atteinte, erreur ou coupure : la requête passe au fournisseur suivant sans interrompre l’agent.')}
        actions={
          <button type="button" className="button" onClick={() => settings.getState().resetPolicy()} data-testid="chain-reset">
            {t('Par défaut')}
          </button>
        }
      />
      <div className="task-tabs" role="tablist" aria-label={t('Chaînes de bascule')}>
        {ROUTING_TASKS.map((x) => (
          <button key={x.id} type="button" role="tab" aria-selected={x.id === task} className={`task-tab${x.id === task ? ' selected' : ''}`} onClick={() => setTask(x.id)} data-testid={`task-${x.id}`}>
            {t(x.label)}
          </button>
        ))}
      </div>
      <p className="muted" data-testid="chain-summary">
        {t('{a}/{n} modèles disponibles', { a: available, n: chain.length })} · {t(info.description)}
      </p>
      <ol className="chain" data-testid="chain">
        {chain.map((target, i) => {
          const resolved = resolveTarget(providers, target);
          const ok = router.isAvailable(target);
          return (
            <li key={`${target.providerId}/${target.modelId}`} className="chain-row" data-testid="chain-row">
              <span className="chain-pos">{i + 1}</span>
              <span className={`status-dot ${ok ? 'on' : 'off'}`} aria-hidden="true" />
              <span className="chain-model">
                <span className="chain-label">{resolved?.model.label ?? target.modelId}</span>
                <span className="chain-provider">{resolved?.provider.name ?? target.providerId}</span>
              </span>
              {resolved ? <span className="chip-meta">{formatCount(resolved.model.context)}</span> : <span className="badge warn">{t('inconnu')}</span>}
              <IconButton label={t('Monter')} disabled={i === 0} onClick={() => save(moveTarget(chain, i, i - 1))} data-testid="chain-up">
                <ArrowUp size={16} />
              </IconButton>
              <IconButton label={t('Descendre')} disabled={i === chain.length - 1} onClick={() => save(moveTarget(chain, i, i + 1))} data-testid="chain-down">
                <ArrowDown size={16} />
              </IconButton>
              <IconButton label={t('Retirer')} onClick={() => save(removeTarget(chain, i))} data-testid="chain-remove">
                <X size={16} />
              </IconButton>
            </li>
          );
        })}
      </ol>
      <label className="field">
        <span className="field-label">{t('Ajouter un modèle')}</span>
        <select
          className="select"
          value=""
          onChange={(e) => {
            const [providerId, modelId] = JSON.parse(e.target.value) as [string, string];
            save(appendTarget(chain, { providerId, modelId }));
          }}
          data-testid="chain-add"
        >
          <option value="" disabled>
            {t('Ajouter un modèle')}
          </option>
          {providers.map((p) => (
            <optgroup key={p.id} label={p.name}>
              {p.models.map((m) => (
                <option key={m.id} value={JSON.stringify([p.id, m.id])}>
                  {m.label} · {formatCount(m.context)}
                </option>
              ))}
            </optgroup>
          ))}
        </select>
      </label>
      <div className="setting-row">
        <div className="setting-text">
          <span className="setting-label">{t('Bascule automatique')}</span>
          <span className="setting-hint">{t('Bascule auto si limite atteinte')}</span>
        </div>
        <Toggle checked={fallback} label={t('Bascule automatique')} onChange={(on) => settings.getState().setFallbackWhenPinned(on)} testId="chain-fallback" />
      </div>
    </>
  );
}
