// The page's translation service: one i18next instance, configured once when
// the script loads, before any screen renders.
import i18next, { type BackendModule, type i18n as I18n } from "i18next";
import LanguageDetector from "i18next-browser-languagedetector";
import { initReactI18next } from "react-i18next";
import { normalizeLanguage, supportedLanguages } from "./languages";

// Every table under locales/ is compiled into the script as text and parsed
// only when its language is used: building every table's objects up front
// took a large share of the start screen's script time.
const tableTexts: Record<string, string> = Object.fromEntries(
  Object.entries(
    import.meta.glob<string>("../../locales/*/translation.json", {
      eager: true,
      query: "?raw",
      import: "default",
    }),
  ).map(([file, text]) => [/locales\/([^/]+)\/translation\.json$/.exec(file)?.[1] ?? file, text]),
);
const parsedTables = new Map<string, Record<string, unknown>>();

/** The catalogue of language `code`, parsed on first use; none for a language without one. */
export function catalogue(code: string): Record<string, unknown> | undefined {
  const text = tableTexts[code];
  if (text === undefined) return undefined;
  let table = parsedTables.get(code);
  if (!table) {
    table = JSON.parse(text) as Record<string, unknown>;
    parsedTables.set(code, table);
  }
  return table;
}

// Hands i18next the catalogues, synchronously, so the first render and a
// language change have their texts at once.
const catalogueBackend: BackendModule = {
  type: "backend",
  init() {},
  read(language, _namespace, callback) {
    callback(null, catalogue(language) ?? {});
  },
};

/** Sets the document's lang and dir attributes for `code`. */
export function applyDocumentLanguage(code: string, instance: I18n = i18next): void {
  const root = document.documentElement;
  root.setAttribute("lang", code);
  root.setAttribute("dir", instance.dir(code));
}

// The stored choice, read so that storage which refuses to be read is skipped
// as a source (the stock reader lets that failure escape).
const storedLanguage = {
  name: "storedLanguage",
  lookup(): string | undefined {
    try {
      return window.localStorage.getItem("i18nextLng") || undefined;
    } catch {
      return undefined;
    }
  },
};

/**
 * Configures `instance` as the page's translation service: stored choice,
 * then the browser's preferences, each normalised to a catalogue language.
 */
export function initTranslation(instance: I18n): I18n {
  const detector = new LanguageDetector();
  detector.addDetector(storedLanguage);
  instance
    .use(detector)
    .use(catalogueBackend)
    .use(initReactI18next)
    .init({
      supportedLngs: [...supportedLanguages],
      fallbackLng: "en",
      ns: ["translation"],
      defaultNS: "translation",
      interpolation: { escapeValue: false },
      initAsync: false,
      detection: {
        order: [storedLanguage.name, "navigator"],
        caches: [],
        convertDetectedLanguage: (lng: string) => normalizeLanguage(lng),
      },
      react: { useSuspense: false },
    })
    .catch((e: unknown) => console.warn("translation service failed to start:", e));
  applyDocumentLanguage(instance.language || "en", instance);
  instance.on("languageChanged", (lng: string) => applyDocumentLanguage(lng, instance));
  return instance;
}

export const i18n: I18n = initTranslation(i18next);
