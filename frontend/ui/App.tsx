import { domAnimation, LazyMotion } from 'motion/react';
import { ServicesProvider } from '../app/ServicesProvider';
import type { Services } from '../app/services';
import { platformProblem } from '../platform';
import { AppShell } from './shell/AppShell';

export const PRODUCT_NAME = 'Skerrow';
export const PRODUCT_VERSION = '0.1.1';

export function App({ services }: { services: Services }) {
  if (platformProblem) {
    return (
      <div className="waiting">
        <div className="app-error" role="alert" data-testid="platform-error">
          {platformProblem}
        </div>
      </div>
    );
  }
  // Views animate with `m` components and only the features they use (no layout or drag code).
  return (
    <LazyMotion features={domAnimation} strict>
      <ServicesProvider services={services}>
        <AppShell />
      </ServicesProvider>
    </LazyMotion>
  );
}
