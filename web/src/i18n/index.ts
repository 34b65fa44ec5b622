export { applyDocumentLanguage, i18n, initTranslation } from "./i18n";
export { languageDirection, normalizeLanguage, supportedLanguages } from "./languages";
export type { Language } from "./languages";
