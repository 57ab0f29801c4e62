// Provider error bodies sometimes echo the key that was sent. They are shown to the user and kept
// in the router event log, so every key-looking token is masked before that.

export const REDACTED = '••••';

// Bearer tokens, then the key forms of the providers and hosts users paste keys for.
const KEY_PATTERNS: readonly RegExp[] = [
  /\b(Bearer\s+)[A-Za-z0-9._~+/=-]{8,}/gi,
  /\b(?:sk|xai|csk|nvapi)-[A-Za-z0-9_-]{8,}/g,
  /\b(?:gsk|hf|ghp|gho|github_pat)_[A-Za-z0-9_]{8,}/g,
  /\bAIza[0-9A-Za-z_-]{20,}/g,
];

// Shorter values would mask ordinary words.
const MIN_SECRET_LENGTH = 6;

/** The text with each of the given secrets masked wherever it appears. */
export function maskSecretValues(text: string, secrets: readonly (string | null | undefined)[]): string {
  let out = text;
  for (const secret of secrets) {
    if (secret && secret.length >= MIN_SECRET_LENGTH) out = out.split(secret).join(REDACTED);
  }
  return out;
}

/** The text with the given secrets and anything that looks like an API key or bearer token masked. */
export function redactSecrets(text: string, secrets: readonly (string | null | undefined)[] = []): string {
  let out = maskSecretValues(text, secrets);
  for (const pattern of KEY_PATTERNS) out = out.replace(pattern, (_match, prefix?: string) => `${typeof prefix === 'string' ? prefix : ''}${REDACTED}`);
  return out;
}
