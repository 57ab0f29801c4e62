// A tool call waiting for the user's approval. Only a click or a key on one of its choices
// resolves it: the run registry's waiting promise is reachable from nowhere else in the view.
import { ShieldQuestion, TriangleAlert } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useServices } from '../../../app/ServicesProvider';
import {
  approvalCard,
  choiceResponse,
  diffCountsText,
  diffPreview,
  type CardBody,
  type CardChoice,
  type DiffPreview,
} from '../../../agent/approvals';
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
      {card.body?.kind === 'command' && <CommandBody body={card.body} />}
      {card.body?.kind === 'json' && (
        <div className="gate-body">
          {card.body.marked && <MarkedNote />}
          <pre className="mono-box">{card.body.text}</pre>
        </div>
      )}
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

/** Lines of a command shown before "… lignes de plus"; a longer command unfolds on demand. */
export const COMMAND_PREVIEW_ROWS = 12;

function MarkedNote() {
  const t = useTranslate();
  return (
    <p className="gate-warning" data-testid="approval-marked">
      <TriangleAlert size={14} aria-hidden="true" />
      {t('Caractères invisibles ou de contrôle, affichés ici en clair')}
    </p>
  );
}

/** The whole command: every line, numbered when there are several, never scrolled out of sight. */
function CommandBody({ body }: { body: Extract<CardBody, { kind: 'command' }> }) {
  const t = useTranslate();
  const [all, setAll] = useState(false);
  const multi = body.lineCount > 1;
  const rows = all ? body.lines : body.lines.slice(0, COMMAND_PREVIEW_ROWS);
  const hidden = body.lines.slice(rows.length).reduce((n, l) => n + (l.kind === 'blank' ? l.count : 1), 0);
  if (!multi) {
    return (
      <div className="gate-body">
        {body.marked && <MarkedNote />}
        <pre className="mono-box gate-command" data-testid="approval-command">
          {body.text}
        </pre>
      </div>
    );
  }
  return (
    <div className="gate-body">
      <p className="gate-warning" data-testid="approval-multiline">
        <TriangleAlert size={14} aria-hidden="true" />
        {t('Commande de {n} lignes : lisez-la en entier', { n: body.lineCount })}
      </p>
      {body.marked && <MarkedNote />}
      <div className="mono-box gate-command" data-testid="approval-command">
        {rows.map((row, i) =>
          row.kind === 'blank' ? (
            <div key={i} className="gate-line blank">
              <span className="gate-line-number" aria-hidden="true" />
              <span className="gate-line-text">{t('… {n} lignes vides …', { n: row.count })}</span>
            </div>
          ) : (
            <div key={i} className="gate-line">
              <span className="gate-line-number" aria-hidden="true">
                {row.number}
              </span>
              <span className="gate-line-text">{row.number === 1 ? `$ ${row.text}` : row.text}</span>
            </div>
          ),
        )}
      </div>
      {hidden > 0 && (
        <button type="button" className="gate-more" onClick={() => setAll(true)} data-testid="approval-command-more">
          {t('Afficher {n} lignes de plus', { n: hidden })}
        </button>
      )}
    </div>
  );
}
