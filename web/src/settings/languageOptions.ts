// The settings' language list: each language under its own name, after its
// flag, in the same order whatever the interface language is.
import { supportedLanguages, type Language } from "../i18n/languages";

export interface LanguageOption {
  code: Language;
  label: string;
}

const allOptions: readonly LanguageOption[] = [
  { code: "en", label: "🇬🇧 English" },
  { code: "de", label: "🇩🇪 Deutsch" },
  { code: "es", label: "🇪🇸 Español" },
  { code: "fr", label: "🇫🇷 Français" },
  { code: "it", label: "🇮🇹 Italiano" },
  { code: "ja", label: "🇯🇵 日本語" },
  { code: "ko", label: "🇰🇷 한국어" },
  { code: "pl", label: "🇵🇱 Polski" },
  { code: "pt-BR", label: "🇧🇷 Português (Brasil)" },
  { code: "ru", label: "🇷🇺 Русский" },
  { code: "tr", label: "🇹🇷 Türkçe" },
  { code: "uk", label: "🇺🇦 Українська" },
  { code: "zh-Hans", label: "🇨🇳 简体中文" },
  { code: "ar", label: "🇸🇦 العربية" },
];

/** The list, limited to the languages the catalogue has. */
export const languageOptions: readonly LanguageOption[] = allOptions.filter((o) =>
  (supportedLanguages as readonly string[]).includes(o.code),
);
