// The window's one drop target: files dragged anywhere over the window become attachments.
export function DropOverlay() {
  return null;
}
