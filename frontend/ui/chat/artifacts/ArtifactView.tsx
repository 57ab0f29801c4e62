// An artifact of the active Thread in the side panel.
import { useTranslate } from '../../../i18n/useTranslate';

export function ArtifactView(_props: { threadId: string; artifactId: string; version?: number }) {
  const t = useTranslate();
  return (
    <div className="panel-head">
      <span className="panel-head-title">{t('Artefact')}</span>
    </div>
  );
}
