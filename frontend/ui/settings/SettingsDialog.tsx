// The settings dialog and its tabs.
import { SettingsPlaceholder } from '../shell/Placeholders';

export function SettingsDialog() {
  return <SettingsPlaceholder />;
}
