export { applyDocumentLanguage, i18n, initTranslation, translationReady } from "./i18n";
export { normalizeLanguage, supportedLanguages } from "./languages";
export type { Language } from "./languages";
