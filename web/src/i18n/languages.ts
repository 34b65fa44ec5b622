// The catalogue's languages and how any language code maps onto one of them.

export const supportedLanguages = [
  "ar",
  "de",
  "en",
  "es",
  "fr",
  "it",
  "ja",
  "ko",
  "pl",
  "pt-BR",
  "ru",
  "tr",
  "uk",
  "zh-Hans",
] as const;

export type Language = (typeof supportedLanguages)[number];

/** Maps any language code (as browsers and users write them) to a catalogue language. */
export function normalizeLanguage(code: string): Language {
  const cleaned = code.replace("_", "-").toLowerCase();
  const exact = supportedLanguages.find((l) => l.toLowerCase() === cleaned);
  if (exact) return exact;
  const base = cleaned.split("-")[0];
  if (base === "pt") return "pt-BR";
  if (base === "zh") return "zh-Hans";
  // Belarusian readers are served best by the Russian texts.
  if (base === "be") return "ru";
  return supportedLanguages.find((l) => l === base) ?? "en";
}
