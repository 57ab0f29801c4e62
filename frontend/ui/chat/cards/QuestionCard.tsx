// A question of the model to the user, answered by one of its options or in the user's words.
import { MessageCircleQuestion } from 'lucide-react';
import { useState } from 'react';
import { useServices } from '../../../app/ServicesProvider';
import { questionCard } from '../../../agent/approvals';
import type { ToolPart } from '../../../agent/types';
import { useTranslate } from '../../../i18n/useTranslate';
import { digitChoice, useFirstFocus } from './cardFocus';

export function QuestionCard({ part }: { part: ToolPart }) {
  const t = useTranslate();
  const { runs, layout } = useServices();
  const [text, setText] = useState('');
  const card = questionCard(part);
  // The first option takes the focus, or the answer field when the model offers none.
  const first = useFirstFocus<HTMLButtonElement & HTMLInputElement>(part.id);
  if (!card) return null;
  // Once answered, the card gives the focus back to the composer.
  const answer = (value: string) => {
    runs.getState().resolveAnswer(part.id, value);
    layout.getState().focusComposer();
  };
  const sendOwn = () => {
    if (text.trim()) answer(text.trim());
  };
  return (
    <section className="gate-card question" aria-label={card.title} data-testid="question-card">
      <header className="gate-head">
        <MessageCircleQuestion size={18} aria-hidden="true" />
        <div>
          <h3>{card.title}</h3>
          <p className="muted gate-subtitle">{t(card.subtitle)}</p>
        </div>
      </header>
      <div
        className="choices"
        data-awaits-user
        onKeyDown={(e) => {
          const index = digitChoice(e, card.options.length);
          if (index === null) return;
          e.preventDefault();
          answer(card.options[index]!);
        }}
      >
        {card.options.map((option, i) => (
          <button
            key={i}
            ref={i === 0 ? first : undefined}
            type="button"
            className="choice"
            data-testid={`question-option-${i}`}
            aria-keyshortcuts={String(i + 1)}
            onClick={() => answer(option)}
          >
            <span className="choice-key" aria-hidden="true">
              {i + 1}
            </span>
            <span className="choice-label">{option}</span>
          </button>
        ))}
        <div className="question-own">
          <input
            ref={card.options.length === 0 ? first : undefined}
            className="text-field"
            value={text}
            placeholder={t(card.placeholder)}
            aria-label={t(card.placeholder)}
            data-testid="question-own"
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
                e.preventDefault();
                sendOwn();
              }
            }}
          />
          <button type="button" className="button primary" disabled={!text.trim()} onClick={sendOwn} data-testid="question-send">
            {t(card.send)}
          </button>
        </div>
      </div>
    </section>
  );
}
