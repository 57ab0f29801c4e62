// An HTML artifact, run in a sandboxed frame: scripts, forms and dialogs only; no same-origin,
// no pop-ups, no top navigation; the frame's page forbids all network access.
import { useEffect, useRef } from 'react';
import { withPolicy } from './artifactRules';

export const ARTIFACT_SANDBOX = 'allow-scripts allow-forms allow-modals';

export function ArtifactFrame({ html, title }: { html: string; title: string }) {
  const frame = useRef<HTMLIFrameElement>(null);
  useEffect(() => {
    const page = withPolicy(html);
    // The frame asks for its page once loaded; only that frame's own window is answered.
    const onMessage = (event: MessageEvent) => {
      const target = frame.current?.contentWindow;
      if (!target || event.source !== target) return;
      if ((event.data as { kind?: unknown } | null)?.kind !== 'artifact-ready') return;
      target.postMessage({ kind: 'artifact-html', html: page }, '*');
    };
    window.addEventListener('message', onMessage);
    return () => window.removeEventListener('message', onMessage);
  }, [html]);
  return (
    <iframe
      key={html}
      ref={frame}
      className="artifact-frame"
      title={title}
      src="./artifact.html"
      sandbox={ARTIFACT_SANDBOX}
      referrerPolicy="no-referrer"
      data-testid="artifact-frame"
    />
  );
}
