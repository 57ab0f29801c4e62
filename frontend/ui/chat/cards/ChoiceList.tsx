// The choices of an approval or plan card, with the text field the refusal carries.
import { useState } from 'react';
import type { CardChoice } from '../../../agent/approvals';
import { useTranslate } from '../../../i18n/useTranslate';

export function ChoiceList({
  choices,
  placeholder,
  onChoose,
  testId,
}: {
  choices: CardChoice[];
  placeholder: string;
  onChoose(choice: CardChoice, text: string): void;
  testId: string;
}) {
  const t = useTranslate();
  const [text, setText] = useState('');
  const feedback = choices.find((c) => c.takesFeedback);
  return (
    <div
      className="choices"
      onKeyDown={(e) => {
        // The number shown beside a choice picks it while the focus is on the card's buttons.
        if (e.target instanceof HTMLInputElement || e.altKey || e.ctrlKey || e.metaKey) return;
        const choice = choices[Number(e.key) - 1];
        if (/^[1-9]$/.test(e.key) && choice) {
          e.preventDefault();
          onChoose(choice, text);
        }
      }}
    >
      {choices.map((choice, i) => (
        <button
          key={choice.label}
          type="button"
          className={`choice${i === 0 ? ' first' : ''}`}
          data-testid={`${testId}-choice-${i}`}
          onClick={() => onChoose(choice, text)}
        >
          <span className="choice-key" aria-hidden="true">
            {i + 1}
          </span>
          <span className="choice-text">
            <span className="choice-label">{t(choice.label)}</span>
            <span className="choice-sub">{t(choice.subtitle)}</span>
          </span>
        </button>
      ))}
      {feedback && (
        <input
          className="text-field choice-feedback"
          value={text}
          placeholder={t(placeholder)}
          aria-label={t(placeholder)}
          data-testid={`${testId}-feedback`}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.nativeEvent.isComposing && text.trim()) {
              e.preventDefault();
              onChoose(feedback, text);
            }
          }}
        />
      )}
    </div>
  );
}
