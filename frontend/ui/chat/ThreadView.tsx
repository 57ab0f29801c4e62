// The active Thread: its messages, task bar and composer, or the start screen when it is empty.
import { ChatPlaceholder } from '../shell/Placeholders';

export function ThreadView({ threadId }: { threadId: string }) {
  return <ChatPlaceholder threadId={threadId} />;
}
