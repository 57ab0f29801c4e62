import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '@fontsource-variable/manrope/wght.css';
import '@fontsource-variable/jetbrains-mono/wght.css';
import { appServices } from './app/services';
import { builtinTools } from './agent/runtime';
import { followAccent } from './stores/settings';
import { App } from './ui/App';
import './ui/app.css';

// Settings, layout, router log and skills restore synchronously as they are built.
const services = appServices();

// Reachable from the developer tools and the end-to-end tests; grants nothing the page
// could not already do.
Object.defineProperty(window, 'skerrow', {
  value: Object.freeze({
    platform: services.platform,
    settings: services.settings,
    chat: services.chat,
    runs: services.runs,
    agent: services.agent,
    tools: builtinTools,
    layout: services.layout,
    skills: services.skills,
  }),
});

// The conversations are restored from IndexedDB in the background; runs cut off by the last
// exit are repaired as they load.
void services.chat.getState().hydrate();

followAccent(services.settings);

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App services={services} />
  </StrictMode>,
);
