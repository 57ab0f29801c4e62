import { platform, platformProblem } from '../platform';
import { PreviewPanel } from './PreviewPanel';
import { TitleBar } from './TitleBar';

export const PRODUCT_NAME = 'Skerrow';
export const PRODUCT_VERSION = '0.1.1';

export function App() {
  return (
    <div className="app">
      <TitleBar />
      <main className="app-body">
        {platformProblem ? (
          <div className="app-error" role="alert" data-testid="platform-error">
            {platformProblem}
          </div>
        ) : (
          <div className="app-alive" data-testid="app-alive">
            <h1>{PRODUCT_NAME}</h1>
            <p className="app-version">version {PRODUCT_VERSION}</p>
            <p className="app-kind">{platform.kind === 'desktop' ? 'Application de bureau' : 'Navigateur'}</p>
            {platform.kind === 'web' && <PreviewPanel />}
          </div>
        )}
      </main>
    </div>
  );
}
