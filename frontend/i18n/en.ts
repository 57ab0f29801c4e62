// English interface texts, keyed by the French source texts.
export const en: Readonly<Record<string, string>> = {
};
