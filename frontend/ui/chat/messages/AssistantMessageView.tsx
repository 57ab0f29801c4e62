// An answer of the model: its Parts in groups, the running phase, and its actions.
import { RefreshCw, ThumbsDown, ThumbsUp } from 'lucide-react';
import { memo, useMemo } from 'react';
import { useServices } from '../../../app/ServicesProvider';
import { nodeText } from '../../../agent/tree';
import type { AssistantNode, Part } from '../../../agent/types';
import { useTranslate } from '../../../i18n/useTranslate';
import { formatCount, formatDuration } from '../../../platform/utils';
import { IconButton } from '../../kit/IconButton';
import { MarkdownView } from '../markdown/MarkdownView';
import { useNode, useProjectRoot, useRun } from '../hooks';
import { NoticeCard } from '../parts/NoticeCard';
import { groupParts, phaseHidden } from '../parts/partRules';
import { PhaseIndicator } from '../parts/PhaseIndicator';
import { RouteNotice } from '../parts/RouteNotice';
import { ThinkingBlock } from '../parts/ThinkingBlock';
import { ToolCard } from '../parts/ToolCard';
import { WaitNotice } from '../parts/WaitNotice';
import { BranchSwitcher } from './BranchSwitcher';
import { CopyButton } from './CopyButton';
import { RetryWithMenu } from './RetryWithMenu';

export const AssistantMessageView = memo(function AssistantMessageView({
  threadId,
  nodeId,
  last,
}: {
  threadId: string;
  nodeId: string;
  last: boolean;
}) {
  const node = useNode(threadId, nodeId);
  if (node?.role !== 'assistant') return null;
  return <AssistantBody threadId={threadId} node={node} last={last} />;
});

function AssistantBody({ threadId, node, last }: { threadId: string; node: AssistantNode; last: boolean }) {
  const t = useTranslate();
  const run = useRun(threadId);
  const root = useProjectRoot(threadId);
  const groups = useMemo(() => groupParts(node.parts), [node.parts]);
  const streaming = node.status === 'streaming';
  const mine = run?.nodeId === node.id;
  const lastGroup = groups[groups.length - 1];
  return (
    <article className="message assistant" data-testid="assistant-message" data-node-id={node.id} data-status={node.status}>
      {groups.map((g) => (
        <div key={g.key} className={g.tools ? 'tool-group' : 'part'} data-testid={g.tools ? 'tool-group' : undefined}>
          {g.parts.map((part) => (
            <PartView
              key={part.id}
              part={part}
              threadId={threadId}
              nodeId={node.id}
              root={root}
              live={streaming && mine}
              caret={streaming && g === lastGroup && part.type === 'text'}
            />
          ))}
        </div>
      ))}
      {mine && run && !phaseHidden(run.phase, node.parts) && (
        <PhaseIndicator phase={run.phase} startedAt={run.startedAt} providerName={node.route?.providerName} />
      )}
      {node.status === 'stopped' && <p className="muted stopped">{t('Interrompu.')}</p>}
      {!streaming && <AssistantActions threadId={threadId} node={node} last={last} />}
    </article>
  );
}

const PartView = memo(function PartView({
  part,
  threadId,
  nodeId,
  root,
  live,
  caret,
}: {
  part: Part;
  threadId: string;
  nodeId: string;
  root: string | null;
  live: boolean;
  caret: boolean;
}) {
  switch (part.type) {
    case 'text':
      if (!part.text) return caret ? <span className="caret" data-testid="streaming-text" aria-hidden="true" /> : null;
      // While it streams, the Markdown view draws the caret after its last line.
      return (
        <div className="text-part" data-testid={caret ? 'streaming-text' : undefined}>
          <MarkdownView text={part.text} streaming={caret} />
        </div>
      );
    case 'thinking':
      return <ThinkingBlock part={part} live={live} />;
    case 'tool':
      return <ToolCard part={part} root={root} />;
    case 'route':
      return <RouteNotice part={part} />;
    case 'wait':
      return <WaitNotice part={part} live={live} />;
    case 'notice':
      return <NoticeCard part={part} threadId={threadId} nodeId={nodeId} />;
  }
});

function AssistantActions({ threadId, node, last }: { threadId: string; node: AssistantNode; last: boolean }) {
  const t = useTranslate();
  const { agent, chat } = useServices();
  const feedback = (value: 'up' | 'down') =>
    chat.getState().patchAssistant(threadId, node.id, { feedback: node.feedback === value ? undefined : value });
  const route = node.route;
  const tokens = node.usage ? node.usage.input + node.usage.output : null;
  const duration = node.finishedAt !== undefined ? node.finishedAt - node.createdAt : null;
  return (
    <div className={`message-actions${last ? ' always' : ''}`} data-testid="assistant-actions">
      <CopyButton text={() => nodeText(node)} testId="copy-answer" />
      <IconButton label={t('Régénérer')} onClick={() => void agent.regenerate(threadId, node.id)} data-testid="regenerate">
        <RefreshCw size={14} />
      </IconButton>
      <RetryWithMenu threadId={threadId} nodeId={node.id} />
      <IconButton
        label={t('Bonne réponse')}
        aria-pressed={node.feedback === 'up'}
        className={node.feedback === 'up' ? 'active' : undefined}
        onClick={() => feedback('up')}
        data-testid="feedback-up"
      >
        <ThumbsUp size={14} />
      </IconButton>
      <IconButton
        label={t('Mauvaise réponse')}
        aria-pressed={node.feedback === 'down'}
        className={node.feedback === 'down' ? 'active' : undefined}
        onClick={() => feedback('down')}
        data-testid="feedback-down"
      >
        <ThumbsDown size={14} />
      </IconButton>
      <BranchSwitcher threadId={threadId} nodeId={node.id} />
      {route && (
        <span className="model-line" title={`${route.providerId}/${route.modelId}`} data-testid="model-line">
          {route.providerName} · {route.modelLabel}
          {tokens !== null && ` · ${t('{n} tokens', { n: formatCount(tokens) })}`}
          {duration !== null && ` · ${formatDuration(duration)}`}
        </span>
      )}
    </div>
  );
}
