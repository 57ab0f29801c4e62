// One tool call: the card that waits for the user when the call needs them, else a header line
// that opens on the call's details.
import { Check, ChevronRight, LoaderCircle, X } from 'lucide-react';
import { memo, useState } from 'react';
import { useServices } from '../../../app/ServicesProvider';
import type { ToolPart } from '../../../agent/types';
import { useTranslate } from '../../../i18n/useTranslate';
import { ApprovalCard } from '../cards/ApprovalCard';
import { PlanCard } from '../cards/PlanCard';
import { QuestionCard } from '../cards/QuestionCard';
import { PageCard } from './PageCard';
import { toolHeader, toolOpenable, toolStartsOpen } from './partRules';
import { ToolDetails } from './ToolDetails';
import { toolIcon } from './toolIcons';

export const ToolCard = memo(function ToolCard({ part, root }: { part: ToolPart; root: string | null }) {
  if (part.status === 'awaiting' && part.display?.kind === 'question') return <QuestionCard part={part} />;
  if (part.name === 'exit_plan_mode' && part.display?.kind === 'plan') return <PlanCard part={part} />;
  if (part.status === 'awaiting') return <ApprovalCard part={part} root={root} />;
  if (part.status === 'done' && part.display?.kind === 'page') return <PageCard display={part.display} />;
  return <ToolRow part={part} root={root} />;
});

function ToolRow({ part, root }: { part: ToolPart; root: string | null }) {
  const t = useTranslate();
  const { agent } = useServices();
  // Until the user toggles it, the card follows the rules (a command opens while it runs).
  const [toggled, setToggled] = useState<boolean | null>(null);
  const header = toolHeader(part, agent.gate?.findTool(part.name), root);
  const openable = toolOpenable(part);
  const open = openable && (toggled ?? toolStartsOpen(part));
  const Icon = toolIcon(part.name);
  return (
    <div className={`tool-card${open ? ' open' : ''}`} data-testid="tool-card" data-tool={part.name} data-status={part.status}>
      <button
        type="button"
        className="tool-head"
        aria-expanded={openable ? open : undefined}
        disabled={!openable}
        onClick={() => setToggled(!open)}
        data-testid="tool-head"
      >
        <span className={`tool-icon ${header.tint}`}>
          <Icon size={14} aria-hidden="true" />
        </span>
        <span className="tool-verb">{t(header.verb)}</span>
        {header.target && <span className="tool-target">{header.target}</span>}
        {header.diff &&
          (header.diff.created ? (
            <span className="tool-diff added">{t('nouveau')}</span>
          ) : (
            <span className="tool-diff">{header.diff.text}</span>
          ))}
        <span className="tool-spacer" />
        {header.duration && <span className="tool-duration">{header.duration}</span>}
        {header.mark === 'spinner' && <LoaderCircle size={14} className="spin" aria-label={t('En cours')} />}
        {header.mark === 'check' && <Check size={14} className="ok" aria-label={t('Terminé')} />}
        {header.mark === 'cross' && <X size={14} className="err" aria-label={t('Échec')} />}
        {header.mark === 'denied' && <span className="tool-denied">{t('refusé')}</span>}
        {openable && <ChevronRight size={14} className={`chevron${open ? ' open' : ''}`} aria-hidden="true" />}
      </button>
      {open && (
        <div className="tool-details">
          <ToolDetails part={part} />
        </div>
      )}
    </div>
  );
}
