// A tool call waiting for the user's approval. Only a click or a key on one of its choices
// resolves it: the run registry's waiting promise is reachable from nowhere else in the view.
import { ShieldQuestion } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useServices } from '../../../app/ServicesProvider';
import { approvalCard, choiceResponse, diffCountsText, diffPreview, type CardChoice, type DiffPreview } from '../../../agent/approvals';
import type { ToolPart } from '../../../agent/types';
import { useTranslate } from '../../../i18n/useTranslate';
import { DiffView } from '../displays/DiffView';
import { ChoiceList } from './ChoiceList';

export function ApprovalCard({ part, root }: { part: ToolPart; root: string | null }) {
  const t = useTranslate();
  const { agent, runs, platform } = useServices();
  const card = approvalCard(part, agent.gate?.findTool(part.name), root);
  const [preview, setPreview] = useState<DiffPreview | null>(null);
  const wantsDiff = card.body?.kind === 'diff';
  useEffect(() => {
    if (!wantsDiff) return;
    let live = true;
    diffPreview(platform.fs, root, part)
      .then((p) => live && setPreview(p))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [wantsDiff, platform.fs, root, part]);
  const answer = (choice: CardChoice, text: string) => runs.getState().resolvePermission(part.id, choiceResponse(choice, text));
  return (
    <section className="gate-card" aria-label={t(card.title)} data-testid="approval-card">
      <header className="gate-head">
        <ShieldQuestion size={18} aria-hidden="true" />
        <div>
          <h3>{t(card.title)}</h3>
          {card.subtitle && <p className="muted gate-subtitle">{t(card.subtitle)}</p>}
        </div>
      </header>
      {card.body?.kind === 'command' && <pre className="mono-box gate-body">{card.body.text}</pre>}
      {card.body?.kind === 'json' && <pre className="mono-box gate-body">{card.body.text}</pre>}
      {wantsDiff && preview && (
        <div className="gate-body">
          <div className="gate-diff-head">
            <span>{preview.path}</span>
            <span className="muted">{diffCountsText(preview)}</span>
          </div>
          <DiffView before={preview.before} after={preview.after} path={preview.path} maxRows={400} />
        </div>
      )}
      <ChoiceList choices={card.choices} placeholder={card.placeholder} onChoose={answer} testId="approval" focusKey={part.id} />
    </section>
  );
}
