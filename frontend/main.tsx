import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '@fontsource-variable/manrope/wght.css';
import '@fontsource-variable/jetbrains-mono/wght.css';
import { appServices } from './app/services';
import { builtinTools, mcpServers, runMcpServers } from './agent/runtime';
import { loadDictionary } from './i18n/translate';
import { router } from './models/appRouter';
import { createLocalModels } from './models/localModels';
import { hostBridge } from './platform/host';
import { followAccent } from './stores/settings';
import { mascotProbe } from './mascot/probe';
import { installTestHandle, testHandleAllowed } from './testHandle';
import { App } from './ui/App';
import { onboarding } from './ui/shell/lazyViews';
import { needsOnboarding } from './ui/sidebar/onboarding/steps';
import './ui/app.css';

// Settings, layout, router log and skills restore synchronously as they are built.
const services = appServices();

// The chosen language's dictionary is fetched now and awaited before the first render, so that the
// first frame is already in that language.
const { language, onboarded } = services.settings.getState();
const dictionary = loadDictionary(language ?? 'en').catch(() => undefined);
// A first start shows the onboarding as soon as the shell does: its chunk comes along now.
if (needsOnboarding(onboarded, language)) onboarding.preload().catch(() => undefined);

installTestHandle(
  window,
  {
    platform: services.platform,
    settings: services.settings,
    chat: services.chat,
    runs: services.runs,
    agent: services.agent,
    tools: builtinTools,
    mcp: mcpServers,
    layout: services.layout,
    skills: services.skills,
    updater: services.updater.store,
    router,
    routerLog: services.routerLog,
    mascot: mascotProbe,
    localModels: (root: string) =>
      createLocalModels({ fetch: (url, init) => services.platform.fetch(url, init), root, settings: services.settings }),
  },
  // The browser preview's end-to-end build (mode preview-test) has it too; a normal build never.
  testHandleAllowed(hostBridge(), import.meta.env.DEV || import.meta.env.MODE === 'preview-test'),
);

// The conversations are restored from IndexedDB in the background; runs cut off by the last
// exit are repaired as they load.
void services.chat.getState().hydrate();

void runMcpServers();

// The local server's models as it lists them now (it may not be running: nothing to say then).
// A browser tab looks only once the user opens the local models: most visitors run no local
// server, and every failed probe is an error on the page's console.
if (services.platform.kind === 'desktop') {
  void services.localModels.syncLocalModels().catch(() => undefined);
  // Whether it is installed at all, now and from time to time: the router counts on it only then.
  void services.localServer.refresh().catch(() => undefined);
  services.localServer.watch();
}

followAccent(services.settings);

void dictionary.then(() =>
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <App services={services} />
    </StrictMode>,
  ),
);
