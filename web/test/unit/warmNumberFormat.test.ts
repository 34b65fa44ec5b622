// @vitest-environment node
// The page head's size formatter warm-up: the language it warms, that it
// never stops the page, and that it comes after the entry's script tag (run
// before it, it would hold up the entry's fetch instead of filling the wait).
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { build, type Rollup } from "vite";
import { WARM_NUMBER_FORMAT, warmNumberFormat } from "../../scripts/warmNumberFormat";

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
  const dirs: string[] = [];
  afterEach(() => {
    for (const d of dirs.splice(0)) rmSync(d, { recursive: true, force: true });
  });

  it("puts the script in the head after the entry's script tag", async () => {
    const root = mkdtempSync(join(tmpdir(), "quillmere-warm-"));
    dirs.push(root);
    writeFileSync(
      join(root, "index.html"),
      '<!doctype html><html><head><script type="module" src="./entry.js"></script></head><body></body></html>',
    );
    writeFileSync(join(root, "entry.js"), "console.log(1);\n");
    const out = (await build({
      configFile: false,
      root,
      logLevel: "silent",
      plugins: [warmNumberFormat()],
      build: { write: false },
    })) as Rollup.RollupOutput;
    const page = out.output.find((f) => f.fileName === "index.html");
    const html = page && page.type === "asset" ? String(page.source) : "";
    const entry = html.search(/<script type="module"[^>]*src=/);
    const warm = html.indexOf(WARM_NUMBER_FORMAT);
    expect(entry).toBeGreaterThanOrEqual(0);
    expect(warm).toBeGreaterThan(entry);
    expect(warm).toBeLessThan(html.indexOf("</head>"));
  });
});
