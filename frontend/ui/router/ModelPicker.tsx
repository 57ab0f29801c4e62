// The per-Thread model choice, in the composer's bar.
export function ModelPicker(_props: { threadId: string }) {
  return null;
}
