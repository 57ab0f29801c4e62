import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { appAgent, builtinTools, mcpServers, runMcpServers, useChat, useRuns } from './agent/runtime';
import { platform } from './platform';
import { hostBridge } from './platform/host';
import { followAccent, useSettings } from './stores/settings';
import { installTestHandle, testHandleAllowed } from './testHandle';
import { App } from './ui/App';
import './ui/app.css';

installTestHandle(
  window,
  { platform, settings: useSettings, chat: useChat, runs: useRuns, agent: appAgent(), tools: builtinTools, mcp: mcpServers },
  // The browser preview's end-to-end build (mode preview-test) has it too; a normal build never.
  testHandleAllowed(hostBridge(), import.meta.env.DEV || import.meta.env.MODE === 'preview-test'),
);

// The conversations are restored from IndexedDB in the background; runs cut off by the last
// exit are repaired as they load.
void useChat.getState().hydrate();

void runMcpServers();

followAccent();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
