import { FileText, SquareSlash } from 'lucide-react';
import { useTranslate } from '../../i18n/useTranslate';

export interface Suggestion {
  key: string;
  label: string;
  hint?: string;
  detail?: string;
}

interface Props {
  kind: 'commands' | 'files';
  items: Suggestion[];
  highlight: number;
  onChoose(index: number): void;
  onHighlight(index: number): void;
}

/** The list floating above the box: commands or files, one highlighted. */
export function SuggestionList({ kind, items, highlight, onChoose, onHighlight }: Props) {
  const t = useTranslate();
  const heading = kind === 'commands' ? t('Commandes') : t('Fichiers');
  return (
    <div className="suggestions" data-testid="composer-suggestions">
      <div className="suggestions-title" id="composer-suggestions-title">
        {heading}
      </div>
      <ul role="listbox" id="composer-suggestions" aria-labelledby="composer-suggestions-title">
        {items.map((item, i) => (
          <li
            key={item.key}
            id={`composer-suggestion-${i}`}
            role="option"
            aria-selected={i === highlight}
            className="suggestion"
            data-testid="composer-suggestion"
            onMouseEnter={() => onHighlight(i)}
            // Keeps the focus in the text box.
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => onChoose(i)}
          >
            {kind === 'commands' ? <SquareSlash size={16} aria-hidden="true" /> : <FileText size={16} aria-hidden="true" />}
            <span className="suggestion-label">{item.label}</span>
            {item.hint && <span className="suggestion-hint">{item.hint}</span>}
            {item.detail && <span className="suggestion-detail">{item.detail}</span>}
          </li>
        ))}
      </ul>
    </div>
  );
}
