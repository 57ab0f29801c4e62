// The choices of an approval or plan card, with the text field the refusal carries.
import { useState } from 'react';
import type { CardChoice } from '../../../agent/approvals';
import { useServices } from '../../../app/ServicesProvider';
import { useTranslate } from '../../../i18n/useTranslate';
import { digitChoice, useFirstFocus } from './cardFocus';

export function ChoiceList({
  choices,
  placeholder,
  onChoose,
  testId,
  focusKey,
}: {
  choices: CardChoice[];
  placeholder: string;
  onChoose(choice: CardChoice, text: string): void;
  testId: string;
  /** The card's identity: its first choice takes the focus the first time it is shown. */
  focusKey: string;
}) {
  const t = useTranslate();
  const { layout } = useServices();
  const [text, setText] = useState('');
  const first = useFirstFocus<HTMLButtonElement>(focusKey);
  const feedback = choices.find((c) => c.takesFeedback);
  // Once answered, the card gives the focus back to the composer.
  const choose = (choice: CardChoice) => {
    onChoose(choice, text);
    layout.getState().focusComposer();
  };
  return (
    <div
      className="choices"
      data-awaits-user
      onKeyDown={(e) => {
        // The number shown beside a choice picks it while the focus is on the card's buttons.
        const index = digitChoice(e, choices.length);
        if (index === null) return;
        e.preventDefault();
        choose(choices[index]!);
      }}
    >
      {choices.map((choice, i) => (
        <button
          key={choice.label}
          ref={i === 0 ? first : undefined}
          type="button"
          className={`choice${i === 0 ? ' first' : ''}`}
          data-testid={`${testId}-choice-${i}`}
          aria-keyshortcuts={String(i + 1)}
          onClick={() => choose(choice)}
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
              choose(feedback);
            }
          }}
        />
      )}
    </div>
  );
}
