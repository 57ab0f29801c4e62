import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { platform } from './platform';
import { followAccent, useSettings } from './stores/settings';
import { App } from './ui/App';
import './ui/app.css';

// Reachable from the developer tools and the end-to-end tests; grants nothing the page
// could not already do.
Object.defineProperty(window, 'skerrow', { value: Object.freeze({ platform, settings: useSettings }) });

followAccent();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
