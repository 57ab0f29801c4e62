// The plan the model proposes before it changes anything; approved or sent back by the user.
import { ClipboardList } from 'lucide-react';
import { useServices } from '../../../app/ServicesProvider';
import { choiceResponse, planCard, type CardChoice } from '../../../agent/approvals';
import type { ToolPart } from '../../../agent/types';
import { useTranslate } from '../../../i18n/useTranslate';
import { MarkdownView } from '../markdown/MarkdownView';
import { ChoiceList } from './ChoiceList';

export function PlanCard({ part }: { part: ToolPart }) {
  const t = useTranslate();
  const { runs } = useServices();
  const card = planCard(part);
  const answer = (choice: CardChoice, text: string) => runs.getState().resolvePermission(part.id, choiceResponse(choice, text));
  return (
    <section className="gate-card plan" aria-label={t(card.title)} data-testid="plan-card">
      <header className="gate-head">
        <ClipboardList size={18} aria-hidden="true" />
        <div>
          <h3>{t(card.title)}</h3>
          <p className="muted gate-subtitle">{t(card.subtitle)}</p>
        </div>
      </header>
      <div className="plan-body">
        <MarkdownView text={card.plan} />
      </div>
      {card.choices.length > 0 && <ChoiceList choices={card.choices} placeholder={card.placeholder} onChoose={answer} testId="plan" focusKey={part.id} />}
    </section>
  );
}
