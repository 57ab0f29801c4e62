// The settings' "check for updates" button and the updater's phase.
export function UpdateButton() {
  return null;
}
