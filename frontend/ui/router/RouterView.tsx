// The router dashboard: statistics, provider health, key quotas, chains and the journal.
import { RouterPlaceholder } from '../shell/Placeholders';

export function RouterView() {
  return <RouterPlaceholder />;
}
