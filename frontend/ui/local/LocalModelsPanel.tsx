// The local model server: setup, model browser and recommendation (settings tab and onboarding).
export function LocalModelsPanel(_props: { variant?: 'settings' | 'onboarding' }) {
  return null;
}
