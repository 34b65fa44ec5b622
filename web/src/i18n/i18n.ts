// The page's translation service: one i18next instance, configured once when
// the script loads, before any screen renders.
import i18next, { type BackendModule, type i18n as I18n } from "i18next";
import LanguageDetector from "i18next-browser-languagedetector";
import { initReactI18next } from "react-i18next";
import { languageStorageKey } from "./languageKey";
import { normalizeLanguage, supportedLanguages } from "./languages";

// English, every language's fallback, comes with the script as text and is
// parsed on first use. Every other table is a script of its own, loaded when
// its language is first used: together they were half of the script the
// start screen waits for.
import englishText from "../../locales/en/translation.json?raw";

const otherTables: Record<string, () => Promise<string>> = Object.fromEntries(
  Object.entries(
    import.meta.glob<string>(["../../locales/*/translation.json", "!../../locales/en/translation.json"], {
      query: "?raw",
      import: "default",
    }),
  ).map(([file, load]) => [/locales\/([^/]+)\/translation\.json$/.exec(file)?.[1] ?? file, load]),
);
const parsedTables = new Map<string, Record<string, unknown>>();

/** The catalogue of language `code` if it is loaded (English always is); none otherwise. */
export function catalogue(code: string): Record<string, unknown> | undefined {
  let table = parsedTables.get(code);
  if (!table && code === "en") {
    table = JSON.parse(englishText) as Record<string, unknown>;
    parsedTables.set(code, table);
  }
  return table;
}

/** The catalogue of language `code`, loaded first if need be; none for a language without one. */
export async function loadCatalogue(code: string): Promise<Record<string, unknown> | undefined> {
  const loaded = catalogue(code);
  const load = otherTables[code];
  if (loaded || !load) return loaded;
  const table = JSON.parse(await load()) as Record<string, unknown>;
  parsedTables.set(code, table);
  return table;
}

// Hands i18next the catalogues: at once when loaded, so English and any
// language already used render without a wait; otherwise once loaded.
const catalogueBackend: BackendModule = {
  type: "backend",
  init() {},
  read(language, _namespace, callback) {
    const table = catalogue(language);
    if (table || !otherTables[language]) {
      callback(null, table ?? {});
      return;
    }
    loadCatalogue(language).then(
      (loaded) => callback(null, loaded ?? {}),
      (e: unknown) => callback(e instanceof Error ? e : new Error(String(e)), false),
    );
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
      return window.localStorage.getItem(languageStorageKey) || undefined;
    } catch {
      return undefined;
    }
  },
};

const started = new WeakMap<I18n, Promise<unknown>>();

/**
 * Configures `instance` as the page's translation service: stored choice,
 * then the browser's preferences, each normalised to a catalogue language.
 */
export function initTranslation(instance: I18n): I18n {
  const detector = new LanguageDetector();
  detector.addDetector(storedLanguage);
  const init = instance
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
  started.set(instance, init);
  applyDocumentLanguage(instance.language || "en", instance);
  instance.on("languageChanged", (lng: string) => applyDocumentLanguage(lng, instance));
  return instance;
}

/**
 * Settles once `instance` has the catalogue of its starting language (at
 * once for English), so a page renders its first frame in that language.
 */
export function translationReady(instance: I18n = i18next): Promise<void> {
  return (started.get(instance) ?? Promise.resolve()).then(() => {});
}

export const i18n: I18n = initTranslation(i18next);
