// An artifact of the active Thread in the side panel: its versions, preview and source.
import { Check, ChevronDown, Copy, Download, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { useChat, useServices } from '../../../app/ServicesProvider';
import { useTranslate } from '../../../i18n/useTranslate';
import { copyText, downloadText } from '../../../platform/utils';
import { IconButton } from '../../kit/IconButton';
import { Menu } from '../../kit/Menu';
import { CodeBlock } from '../displays/CodeBlock';
import { MarkdownView } from '../markdown/MarkdownView';
import { ArtifactFrame } from './ArtifactFrame';
import { artifactFileName, hasPreview, sourceLanguage, svgDataUrl } from './artifactRules';
import './artifacts.css';

const COPIED_MS = 1200;

export function ArtifactView({ threadId, artifactId, version }: { threadId: string; artifactId: string; version?: number }) {
  const t = useTranslate();
  const { layout } = useServices();
  const artifact = useChat((s) => s.threads[threadId]?.artifacts[artifactId]);
  const others = useChat(
    useShallow((s) =>
      Object.values(s.threads[threadId]?.artifacts ?? {})
        .filter((a) => a.id !== artifactId)
        .map((a) => `${a.id}\n${a.title}`),
    ),
  );
  const count = artifact?.versions.length ?? 0;
  const type = artifact?.type ?? 'code';
  // The reader's choices hold for the artifact (and requested version) they were made on;
  // derived during render, so another artifact never shows with the last one's tab.
  const key = `${artifactId}@${version ?? ''}`;
  const [choice, setChoice] = useState<{ key: string; picked: number | null; tab: 'preview' | 'code' } | null>(null);
  const mine = choice?.key === key ? choice : null;
  // null follows the latest version.
  const picked = mine ? mine.picked : (version ?? null);
  const tab = mine?.tab ?? (hasPreview(type) ? 'preview' : 'code');
  const setPicked = (n: number | null) => setChoice({ key, picked: n, tab });
  const setTab = (next: 'preview' | 'code') => setChoice({ key, picked, tab: next });
  const [copied, setCopied] = useState(false);

  // A new version is shown as it arrives.
  const seen = useRef(count);
  useEffect(() => {
    const shownFirst = hasPreview(type) ? 'preview' : 'code';
    if (count > seen.current) setChoice((c) => ({ key, picked: null, tab: c?.key === key ? c.tab : shownFirst }));
    seen.current = count;
  }, [count, key, type]);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const close = () => layout.getState().openRight(null);
  if (!artifact || count === 0) {
    return (
      <div className="panel-head">
        <span className="panel-head-title">{t('Artefact')}</span>
        <IconButton label={t('Fermer')} onClick={close} data-testid="artifact-close">
          <X size={16} />
        </IconButton>
      </div>
    );
  }
  const shown = Math.min(Math.max(picked ?? count, 1), count);
  const content = artifact.versions[shown - 1]!.content;
  const subtitle = t('{TYPE} · version {v}/{count}', { TYPE: artifact.type.toUpperCase(), v: shown, count });
  const showSource = !hasPreview(artifact.type) || tab === 'code';

  return (
    <div className="artifact-view" data-testid="artifact-view">
      <div className="panel-head">
        <div className="panel-head-text">
          <span className="panel-head-title" data-testid="artifact-title">
            {artifact.title}
          </span>
          {count > 1 ? (
            <Menu
              title={t('Versions')}
              trigger={
                <button type="button" className="artifact-versions" data-testid="artifact-versions" aria-label={t('Versions')}>
                  <span className="panel-head-sub">{subtitle}</span>
                  <ChevronDown size={12} aria-hidden="true" />
                </button>
              }
              entries={artifact.versions.map((_, i) => ({
                label: t('Version {n}', { n: i + 1 }),
                current: i + 1 === shown,
                testId: `artifact-version-${i + 1}`,
                onSelect: () => setPicked(i + 1 === count ? null : i + 1),
              }))}
            />
          ) : (
            <span className="panel-head-sub" data-testid="artifact-subtitle">
              {subtitle}
            </span>
          )}
        </div>
        <IconButton
          label={copied ? t('Copié') : t('Copier')}
          data-testid="artifact-copy"
          onClick={() => copyText(content).then(() => setCopied(true), () => undefined)}
        >
          {copied ? <Check size={16} /> : <Copy size={16} />}
        </IconButton>
        <IconButton label={t('Télécharger')} data-testid="artifact-download" onClick={() => downloadText(artifactFileName(artifact), content)}>
          <Download size={16} />
        </IconButton>
        <IconButton label={t('Fermer')} onClick={close} data-testid="artifact-close">
          <X size={16} />
        </IconButton>
      </div>
      {hasPreview(artifact.type) && (
        <div className="artifact-bar">
          <div className="artifact-tabs" role="group" aria-label={t('Affichage')}>
            {(['preview', 'code'] as const).map((k) => (
              <button
                key={k}
                type="button"
                className="artifact-tab"
                aria-pressed={tab === k}
                data-testid={`artifact-tab-${k}`}
                onClick={() => setTab(k)}
              >
                {k === 'preview' ? t('Aperçu') : t('Code')}
              </button>
            ))}
          </div>
        </div>
      )}
      <div className={`artifact-body${!showSource && artifact.type === 'html' ? ' frame' : ''}`} data-testid="artifact-body">
        {showSource ? (
          <CodeBlock code={content} language={sourceLanguage(artifact)} />
        ) : artifact.type === 'html' ? (
          <ArtifactFrame html={content} title={artifact.title} />
        ) : artifact.type === 'svg' ? (
          <div className="artifact-svg">
            <img src={svgDataUrl(content)} alt={artifact.title} data-testid="artifact-svg" />
          </div>
        ) : (
          <MarkdownView text={content} />
        )}
      </div>
      {others.length > 0 && (
        <div className="artifact-chips" aria-label={t('Autres artefacts')}>
          {others.map((entry) => {
            const [id, title] = entry.split('\n') as [string, string];
            return (
              <button
                key={id}
                type="button"
                className="artifact-chip"
                data-testid={`artifact-chip-${id}`}
                onClick={() => layout.getState().openRight({ kind: 'artifact', id })}
              >
                {title || id}
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}
