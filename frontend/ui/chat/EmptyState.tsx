// The start screen of an empty Thread: a greeting, quick prompts and the composer.
import { Bot, Code2, FlaskConical, KeyRound, Search, Sparkles, Wrench } from 'lucide-react';
import { useChat, useServices, useSettingsValue } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';
import { Composer } from '../composer/Composer';
import { MascotFigure } from '../shell/MascotFigure';
import { openFolder } from '../sidebar/workspace';
import { FREE_CARDS, FREE_CHIPS, fillsComposer, greeting, PROJECT_CARDS, PROJECT_CHIPS, type StartCard } from './emptyState';

const CARD_ICONS = { Tests: FlaskConical, Revue: Search, Refactor: Wrench, Artefact: Sparkles, Code: Code2, Agent: Bot } as const;

export function EmptyState({ threadId }: { threadId: string }) {
  const t = useTranslate();
  const services = useServices();
  const { agent, layout } = services;
  const project = useChat((s) => {
    const projectId = s.threads[threadId]?.projectId ?? s.summaries[threadId]?.projectId;
    return projectId ? s.projects[projectId] : undefined;
  });
  const userName = useSettingsValue((s) => s.userName.trim());
  const needsKey = useSettingsValue((s) => s.keys.length === 0 && !s.customProviders.some((p) => p.quirks?.noAuth));
  const chips = project ? PROJECT_CHIPS : FREE_CHIPS;
  const cards = project ? PROJECT_CARDS : FREE_CARDS;
  const hello = t(greeting(new Date().getHours()));

  const use = (entry: { prompt: string; opensFolder?: boolean }) => {
    if (entry.opensFolder) {
      void openFolder(services);
      return;
    }
    if (fillsComposer(entry.prompt)) layout.getState().fillComposer(threadId, entry.prompt);
    else void agent.send(threadId, entry.prompt);
  };

  return (
    <div className="empty-state" data-testid="empty-state">
      <MascotFigure size={64} mood="happy" />
      <p className="empty-greeting">{userName ? `${hello}, ${userName}` : hello}</p>
      <h2 className="empty-title">{project ? t('On attaque {project} ?', { project: project.name }) : t('Prêt à créer quelque chose ?')}</h2>
      {needsKey && (
        <button type="button" className="button primary" onClick={() => layout.getState().openSettings('providers')} data-testid="add-api-key">
          <KeyRound size={16} aria-hidden="true" />
          {t('Ajouter une clé API gratuite')}
        </button>
      )}
      <div className="empty-chips">
        {chips.map((chip) => (
          <button key={chip.label} type="button" className="chip" onClick={() => use(chip)} data-testid="start-chip">
            {t(chip.label)}
          </button>
        ))}
      </div>
      <div className="empty-composer">
        <Composer threadId={threadId} variant="empty" />
      </div>
      <div className="empty-cards">
        {cards.map((card) => (
          <StartCardView key={card.tag} card={card} onUse={() => use(card)} />
        ))}
      </div>
    </div>
  );
}

function StartCardView({ card, onUse }: { card: StartCard; onUse(): void }) {
  const t = useTranslate();
  const Icon = CARD_ICONS[card.tag as keyof typeof CARD_ICONS] ?? Sparkles;
  return (
    <button type="button" className="start-card" onClick={onUse} data-testid="start-card">
      <span className="start-tag">
        <Icon size={14} aria-hidden="true" />
        {t(card.tag)}
      </span>
      <span className="start-label">{t(card.label)}</span>
      <span className="start-text">{t(card.text)}</span>
    </button>
  );
}
