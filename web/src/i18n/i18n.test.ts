import i18next from "i18next";
import { afterEach, describe, expect, it, vi } from "vitest";
import { initTranslation, translationReady } from "./i18n";
import { normalizeLanguage, supportedLanguages } from "./languages";
import english from "../../locales/en/translation.json";
import french from "../../locales/fr/translation.json";

describe("normalizeLanguage", () => {
  it.each([
    ["pt", "pt-BR"],
    ["pt-PT", "pt-BR"],
    ["zh-TW", "zh-Hans"],
    ["zh_Hant", "zh-Hans"],
    ["zh-hans", "zh-Hans"],
    ["be-BY", "ru"],
    ["EN-gb", "en"],
    ["PT_br", "pt-BR"],
    ["de_AT", "de"],
    ["nb-NO", "en"],
    ["uk-UA", "uk"],
    ["ar-EG", "ar"],
    ["", "en"],
    ["xx", "en"],
  ])("%s → %s", (code, expected) => {
    expect(normalizeLanguage(code)).toBe(expected);
  });

  it("every catalogue language maps to itself", () => {
    for (const l of supportedLanguages) expect(normalizeLanguage(l)).toBe(l);
  });
});

// Rows of other tables, enough to show their plural rules at work.
const russian = { files: { count_one: "{{count}} файл", count_few: "{{count}} файла", count_many: "{{count}} файлов", count_other: "{{count}} файла" } };
const arabic = {
  files: {
    count_zero: "لا ملفات",
    count_one: "ملف واحد",
    count_two: "ملفان",
    count_few: "{{count}} ملفات",
    count_many: "{{count}} ملفًا",
    count_other: "{{count}} ملف",
  },
};

// Settled with the starting language's catalogue loaded, so that no load of
// one test's instance finishes during another.
async function startWith(stored: string | null | Error, preferred: string[]) {
  if (stored instanceof Error) {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw stored;
    });
  } else if (stored !== null) {
    localStorage.setItem("i18nextLng", stored);
  }
  vi.spyOn(navigator, "languages", "get").mockReturnValue(preferred);
  vi.spyOn(navigator, "language", "get").mockReturnValue(preferred[0] ?? "");
  const instance = initTranslation(i18next.createInstance());
  await translationReady(instance);
  instance.addResourceBundle("ru", "translation", russian, true, true);
  instance.addResourceBundle("ar", "translation", arabic, true, true);
  return instance;
}

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

describe("the language at start", () => {
  it.each([
    ["nothing stored, Dutch then German preferred", null, ["nl-NL", "de-DE"], "en"],
    ["nothing stored, Austrian German preferred", null, ["de-AT", "fr"], "de"],
    ["a stored choice wins over the browser", "es", ["de-DE"], "es"],
    ["a stored code is normalised", "pt", ["de-DE"], "pt-BR"],
    ["an empty stored text falls to the browser", "", ["fr-CA"], "fr"],
    ["unreadable storage falls to the browser", new Error("denied"), ["ja-JP"], "ja"],
    ["no candidate at all", null, [], "en"],
  ])("%s → %s", async (_, stored, preferred, active) => {
    const i18n = await startWith(stored, preferred);
    expect(i18n.language).toBe(active);
  });

  it("a language other than English has its own texts by the time it is ready", async () => {
    const i18n = await startWith("fr", []);
    expect(i18n.t("settings.title")).toBe(french.settings.title);
    expect(i18n.t("settings.title")).not.toBe(english.settings.title);
  });

  it("detection never writes the language back", async () => {
    await startWith(null, ["de-DE"]);
    expect(localStorage.getItem("i18nextLng")).toBeNull();
  });

  it("a stored Arabic starts right to left; German turns it left to right", async () => {
    const i18n = await startWith("ar", ["en-US"]);
    expect(document.documentElement.getAttribute("lang")).toBe("ar");
    expect(document.documentElement.getAttribute("dir")).toBe("rtl");
    await i18n.changeLanguage("de");
    expect(document.documentElement.getAttribute("lang")).toBe("de");
    expect(document.documentElement.getAttribute("dir")).toBe("ltr");
  });
});

describe("looking up texts", () => {
  it.each([
    ["en", 0, "0 files"],
    ["en", 1, "1 file"],
    ["en", 2, "2 files"],
    ["ar", 0, "لا ملفات"],
    ["ar", 2, "ملفان"],
    ["ar", 3, "3 ملفات"],
    ["ru", 21, "21 файл"],
    ["ru", 22, "22 файла"],
    ["ru", 25, "25 файлов"],
    ["ru", 1.5, "1.5 файла"],
  ])("%s files.count with %d is %s", async (lang, count, text) => {
    const i18n = await startWith(lang, []);
    await i18n.changeLanguage(lang);
    expect(i18n.t("files.count", { count })).toBe(text);
  });

  it.each([
    [{ count: 2, context: "windows" }, "Move 2 items to the Recycle Bin?"],
    [{ count: 1, context: "windows" }, "Move 1 item to the Recycle Bin?"],
    [{ count: 2 }, "Move 2 items to the Trash?"],
  ])("trash.confirmTitle with %j", async (options, text) => {
    const i18n = await startWith("en", []);
    expect(i18n.t("trash.confirmTitle", options)).toBe(text);
  });

  it("a context without its own entry falls back to the plain key", async () => {
    const i18n = await startWith("en", []);
    expect(i18n.t("trash.done", { context: "windows" })).toBe("Done");
    expect(i18n.t("updates.menu", { context: "mac" })).toBe("Check for Updates…");
  });

  it("placeholders are filled with the values as they are, unescaped", async () => {
    const i18n = await startWith("en", []);
    expect(i18n.t("app.deletedOrSmall", { path: "/tmp/<a & b>" })).toBe(
      "/tmp/<a & b> was probably deleted or is too small to display, go back",
    );
  });

  it("a missing text comes from English, then the caller's default, then the key", async () => {
    const i18n = await startWith("ru", []);
    // The real Russian table has every key: start from one that lacks this one.
    i18n.removeResourceBundle("ru", "translation");
    i18n.addResourceBundle("ru", "translation", russian);
    await i18n.changeLanguage("ru");
    expect(i18n.t("files.count", { count: 5 })).toBe("5 файлов");
    expect(i18n.t("app.analyze")).toBe("Scan");
    expect(i18n.t("app.nothingHere", { defaultValue: "fallback" })).toBe("fallback");
    expect(i18n.t("app.nothingHere")).toBe("app.nothingHere");
  });

  it("list keys come back as lists", async () => {
    const i18n = await startWith("en", []);
    const items = i18n.t("ai.sees.neverItems", { returnObjects: true });
    expect(items).toEqual(["What is inside your files", "Anything you hid", "Drive names and network addresses"]);
  });
});
