// German interface texts, keyed by the French source texts.
export const de: Readonly<Record<string, string>> = {
};
