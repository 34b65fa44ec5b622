// @vitest-environment node
// The page head's size formatter warm-up: the language it warms, that it
// never stops the page, and that it comes after the entry's script tag (run
// before it, it would hold up the entry's fetch instead of filling the wait).
import { describe, expect, it } from "vitest";
import { WARM_NUMBER_FORMAT, warmNumberFormat } from "../../scripts/warmNumberFormat";
import { buildTinyPage } from "./tinyPage";

/** Runs the inline script against the given storage and browser language; returns the locales it formatted with. */
function run(stored: string | null | Error, language: string, formatter: typeof Intl.NumberFormat = Intl.NumberFormat): string[] {
  const asked: string[] = [];
  const storage = {
    getItem: () => {
      if (stored instanceof Error) throw stored;
      return stored;
    },
  };
  const intl = {
    getCanonicalLocales: Intl.getCanonicalLocales,
    NumberFormat: function (locale: string, options: Intl.NumberFormatOptions) {
      asked.push(locale);
      return new formatter(locale, options);
    },
  };
  new Function("localStorage", "navigator", "Intl", WARM_NUMBER_FORMAT)(storage, { language }, intl);
  return asked;
}

describe("the size formatter warm-up", () => {
  it.each([
    ["the stored choice", "de", "fr-FR", "de"],
    ["the browser's language, by its primary subtag", null, "fr-FR", "fr"],
    ["English for a C locale", null, "C", "en"],
    ["English for an empty language", null, "", "en"],
    ["English for a stored value that is no tag", "not a tag", "fr-FR", "en"],
    ["the browser's language when storage refuses to be read", new Error("denied"), "pt-BR", "pt"],
  ])("warms %s", (_name, stored, language, expected) => {
    expect(run(stored, language)).toEqual([expected]);
  });

  it("never throws, even when the engine refuses the formatter", () => {
    const refusing = function () {
      throw new RangeError("no unit style");
    } as unknown as typeof Intl.NumberFormat;
    expect(() => run(null, "en-US", refusing)).not.toThrow();
  });
});

describe("warmNumberFormat", () => {
  it("puts the script in the head after the entry's script tag", async () => {
    const { html, entryTag } = await buildTinyPage(warmNumberFormat(), "console.log(1);\n");
    const warm = html.indexOf(WARM_NUMBER_FORMAT);
    expect(entryTag).toBeGreaterThanOrEqual(0);
    expect(warm).toBeGreaterThan(entryTag);
    expect(warm).toBeLessThan(html.indexOf("</head>"));
  });
});
