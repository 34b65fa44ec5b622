import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { supportedLanguages } from "../../src/i18n/languages";
import { catalogueProblems, mayMatchEnglish } from "./catalogueParity";

const localesDir = resolve(__dirname, "../../locales");
const read = (lang: string) =>
  JSON.parse(readFileSync(join(localesDir, lang, "translation.json"), "utf8")) as Record<string, unknown>;
const english = read("en");
// The cases reach into a catalogue at any key and depth, as JSON allows.
type Loose = any; // eslint-disable-line @typescript-eslint/no-explicit-any
const languages = readdirSync(localesDir, { withFileTypes: true })
  .filter((d) => d.isDirectory())
  .map((d) => d.name);

describe("every table in locales/", () => {
  it.each(languages)("%s keeps the catalogue's rules", (lang) => {
    expect(supportedLanguages as readonly string[]).toContain(lang);
    expect(catalogueProblems(english, read(lang), lang)).toEqual([]);
  });

  // Texts carried over from another desktop, which must read for Linux.
  it.each(languages)("%s names no other desktop's system or file manager in the AI notes", (lang) => {
    const ai = (read(lang) as Loose).ai;
    for (const text of [ai.lastOpenedHint, ai.remover.notInstalled, ai.reviewPrivacy]) {
      expect(text).not.toMatch(/macos|finder|访达|\bmac/i);
    }
  });

  // Every table, English included, writes the ellipsis as one character, and
  // a section of the settings window is not named like the window itself.
  it.each(languages)("%s writes … and names its settings sections apart from the window", (lang) => {
    const table = read(lang) as Loose;
    const texts = (t: unknown): string[] =>
      typeof t === "string" ? [t] : Array.isArray(t) ? t.flatMap(texts) : t && typeof t === "object" ? Object.values(t).flatMap(texts) : [];
    expect(texts(table).filter((x) => x.includes("..."))).toEqual([]);
    expect(table.settings.preferences).not.toBe(table.settings.title);
  });

  it("English holds the 22 groups in order", () => {
    expect(Object.keys(english)).toEqual([
      "app", "tabs", "exclude", "actions", "contextMenu", "unreadable", "sidebar", "duration", "toast", "start",
      "files", "items", "errors", "trash", "settings", "ai", "fileActions", "hidden", "fileManager", "storage",
      "notify", "updates",
    ]);
  });
});

// A Russian table made from English by marking every text as translated and
// giving each plural key Russian's forms: it keeps the rules, and each fault
// below must be found.
function russianFrom(en: Record<string, unknown>): Record<string, unknown> {
  const mark = (v: string) => `ру ${v}`;
  const copy = (t: Record<string, unknown>): Record<string, unknown> => {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(t)) {
      const m = /^(.*)_one$/.exec(k);
      if (m) {
        for (const f of ["one", "few", "many"]) out[`${m[1]}_${f}`] = mark(v as string);
      } else if (/_other$/.test(k)) out[k] = mark(v as string);
      else if (Array.isArray(v)) out[k] = v.map(mark);
      else if (v && typeof v === "object") out[k] = copy(v as Record<string, unknown>);
      else out[k] = mark(v as string);
    }
    return out;
  };
  return copy(en);
}

describe("the parity check", () => {
  const good = russianFrom(english);
  const broken = (change: (t: Loose) => void) => {
    const t = structuredClone(good);
    change(t);
    return t;
  };

  it("accepts a table that keeps the rules", () => {
    expect(catalogueProblems(english, good, "ru")).toEqual([]);
  });

  it.each([
    ["a missing key", (t: Loose) => delete t.app.analyze, "missing app.analyze"],
    ["an extra key", (t: Loose) => (t.app.extra = "x"), "unexpected app.extra"],
    ["a missing plural form", (t: Loose) => delete t.files.count_few, "missing files.count_few"],
    ["a form the language lacks", (t: Loose) => (t.files.count_two = "{{count}}"), "unexpected files.count_two"],
    ["English forms only", (t: Loose) => (delete t.items.count_many, delete t.items.count_few), "missing items.count_few"],
    ["a lost placeholder", (t: Loose) => (t.app.version = "Version"), "app.version has placeholders none, English has version"],
    ["a renamed placeholder", (t: Loose) => (t.storage.freeOf = "{{free}} of {{all}}"), "storage.freeOf has placeholders all,free, English has free,total"],
    ["a foreign placeholder in a plural form", (t: Loose) => (t.files.count_few = "{{n}}"), "files.count_few has placeholders n, English has count"],
    ["the other form without its number", (t: Loose) => (t.files.count_other = "files"), "files.count_other has placeholders none, English has count"],
    ["a list turned into a text", (t: Loose) => (t.ai.reviewMessages = "Looking…"), "ai.reviewMessages must be a list of texts"],
    ["an empty text", (t: Loose) => (t.app.cancel = ""), "app.cancel must be a non-empty text"],
    ["a text left in English", (t: Loose) => (t.app.cancel = (english as Loose).app.cancel), "app.cancel is the English text"],
    ["a plural form left in English", (t: Loose) => (t.files.count_many = (english as Loose).files.count_other), "files.count_many is the English text"],
    ["a list item left in English", (t: Loose) => (t.ai.reviewMessages[0] = (english as Loose).ai.reviewMessages[0]), "ai.reviewMessages keeps English items"],
    ["a word another language may share with English", (t: Loose) => (t.app.version = (english as Loose).app.version), "app.version is the English text"],
    ["a list turned into a text that is not English", (t: Loose) => (t.ai.sees.neverItems = "ничего"), "ai.sees.neverItems must be a list of texts"],
    ["a list turned into an object", (t: Loose) => (t.ai.reviewMessages = { a: "x" }), "unexpected ai.reviewMessages.a"],
    ["a moved group", (t: Loose) => {
      const { app, ...rest } = t;
      for (const k of Object.keys(t)) delete t[k];
      Object.assign(t, rest, { app });
    }, "groups differ from English or are in another order"],
  ])("finds %s", (_, change, problem) => {
    expect(catalogueProblems(english, broken(change), "ru")).toContain(problem);
  });

  it.each([
    ["app.title", "ru"],
    ["toast.percent", "ru"],
    ["app.version", "de"],
    ["files.count_one", "it"],
  ])("lets %s stay English in %s, and only where allowed", (key, lang) => {
    expect(mayMatchEnglish(lang, key)).toBe(true);
    expect(mayMatchEnglish("ja", "app.version")).toBe(false);
    expect(mayMatchEnglish("fr", "files.count_one")).toBe(false);
  });

  it("lets a spelled-out plural form drop its number", () => {
    const t = broken((x: Loose) => (x.files.count_one = "один файл"));
    expect(catalogueProblems(english, t, "ru")).toEqual([]);
  });

  it("expects exactly the categories the language's plural rules name", () => {
    expect(catalogueProblems(english, good, "ja")).toContain("unexpected files.count_one");
    expect(catalogueProblems(english, good, "ar")).toContain("missing files.count_zero");
  });
});
