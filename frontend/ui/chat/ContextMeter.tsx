// How much of the model's context window the Thread uses; lives in the composer's bar.
export function ContextMeter(_props: { threadId: string }) {
  return null;
}
