import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { appAgent, builtinTools, mcpServers, runMcpServers, useChat, useRuns } from './agent/runtime';
import { platform } from './platform';
import { followAccent, useSettings } from './stores/settings';
import { App } from './ui/App';
import './ui/app.css';

// Reachable from the developer tools and the end-to-end tests; grants nothing the page
// could not already do.
Object.defineProperty(window, 'skerrow', {
  value: Object.freeze({ platform, settings: useSettings, chat: useChat, runs: useRuns, agent: appAgent(), tools: builtinTools, mcp: mcpServers }),
});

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
