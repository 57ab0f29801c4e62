// The sidebar's notice of an available update.
export function UpdateCard() {
  return null;
}
