// A question of the model to the user, answered by one of its options or in the user's words.
import { MessageCircleQuestion } from 'lucide-react';
import { useState } from 'react';
import { useServices } from '../../../app/ServicesProvider';
import { questionCard } from '../../../agent/approvals';
import type { ToolPart } from '../../../agent/types';
import { useTranslate } from '../../../i18n/useTranslate';

export function QuestionCard({ part }: { part: ToolPart }) {
  const t = useTranslate();
  const { runs } = useServices();
  const [text, setText] = useState('');
  const card = questionCard(part);
  if (!card) return null;
  const answer = (value: string) => runs.getState().resolveAnswer(part.id, value);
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
      <div className="choices">
        {card.options.map((option, i) => (
          <button key={i} type="button" className="choice" data-testid={`question-option-${i}`} onClick={() => answer(option)}>
            <span className="choice-key" aria-hidden="true">
              {i + 1}
            </span>
            <span className="choice-label">{option}</span>
          </button>
        ))}
        <div className="question-own">
          <input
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
