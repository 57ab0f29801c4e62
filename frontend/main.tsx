import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { appAgent, builtinTools, useChat, useRuns } from './agent/runtime';
import { router } from './models/appRouter';
import { createLocalModels } from './models/localModels';
import { platform } from './platform';
import { hostBridge } from './platform/host';
import { followAccent, useSettings } from './stores/settings';
import { installTestHandle, testHandleAllowed } from './testHandle';
import { App } from './ui/App';
import './ui/app.css';

installTestHandle(
  window,
  {
    platform,
    settings: useSettings,
    chat: useChat,
    runs: useRuns,
    agent: appAgent(),
    tools: builtinTools,
    router,
    localModels: (root: string) => createLocalModels({ fetch: (url, init) => platform.fetch(url, init), root, settings: useSettings }),
  },
  testHandleAllowed(hostBridge(), import.meta.env.DEV),
);

// The conversations are restored from IndexedDB in the background; runs cut off by the last
// exit are repaired as they load.
void useChat.getState().hydrate();

followAccent();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
