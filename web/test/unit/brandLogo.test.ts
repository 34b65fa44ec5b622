// @vitest-environment node
// The logo's head script: the variant it starts for each stored and system
// theme, that it never stops the page, and that a build puts it in the head
// after the entry's script with the very addresses the entry's logo uses
// (any other string and the engine's cache would not serve the image).
import { describe, expect, it } from "vitest";
import { brandLogo, WARM_LOGO_GLOBAL, warmBrandLogoScript } from "../../scripts/brandLogo";
import { themeStorageKey } from "../../src/theme/themeKeys";
import { brandLogoImages } from "../../src/ui/brandLogoArt";
import { buildTinyPage } from "./tinyPage";

interface Page {
  stored?: string | null | Error;
  systemDark?: boolean | Error | "missing";
  image?: "missing" | "no decode" | "decode rejects";
}

/** Runs the head script against a fake page; returns the images it made and what the page kept. */
async function run({ stored = null, systemDark = false, image }: Page) {
  const made: Array<{ src: string; decoded: number }> = [];
  const storage = {
    getItem: (key: string) => {
      if (stored instanceof Error) throw stored;
      return key === themeStorageKey ? stored : null;
    },
  };
  const matchMedia =
    systemDark === "missing"
      ? undefined
      : (query: string) => {
          if (systemDark instanceof Error) throw systemDark;
          return { matches: query === "(prefers-color-scheme: dark)" && systemDark };
        };
  const Image =
    image === "missing"
      ? undefined
      : function (this: { src: string; decoded: number; decode?: () => Promise<void> }) {
          this.src = "";
          this.decoded = 0;
          if (image !== "no decode") {
            this.decode = () => {
              this.decoded += 1;
              return image === "decode rejects" ? Promise.reject(new Error("EncodingError")) : Promise.resolve();
            };
          }
          made.push(this);
        };
  const window: Record<string, unknown> = {};
  const unhandled: unknown[] = [];
  const onUnhandled = (e: unknown) => unhandled.push(e);
  process.on("unhandledRejection", onUnhandled);
  try {
    new Function("localStorage", "matchMedia", "Image", "window", warmBrandLogoScript())(storage, matchMedia, Image, window);
    await new Promise((r) => setTimeout(r, 0));
  } finally {
    process.off("unhandledRejection", onUnhandled);
  }
  return { made, kept: window[WARM_LOGO_GLOBAL], unhandled };
}

describe("the logo's head script", () => {
  it.each<[string, Page, "light" | "dark"]>([
    ["the stored light over a dark system", { stored: "light", systemDark: true }, "light"],
    ["the stored dark over a light system", { stored: "dark", systemDark: false }, "dark"],
    ["a dark system when nothing is stored", { systemDark: true }, "dark"],
    ["a light system when nothing is stored", { systemDark: false }, "light"],
    ["the system when the stored value is no theme", { stored: "blue", systemDark: true }, "dark"],
    ["the system when storage refuses to be read", { stored: new Error("denied"), systemDark: true }, "dark"],
    ["light when the system cannot be asked", { systemDark: "missing" }, "light"],
    ["light when asking the system throws", { systemDark: new Error("no query") }, "light"],
  ])("starts %s", async (_name, page, expected) => {
    const { made, kept } = await run(page);
    expect(made).toHaveLength(1);
    expect(made[0].src).toBe(brandLogoImages[expected]);
    expect(made[0].decoded).toBe(1);
    expect(kept).toBe(made[0]);
  });

  it.each<[string, Page]>([
    ["no image constructor", { image: "missing" }],
    ["images without decode", { image: "no decode" }],
    ["a decode that rejects", { image: "decode rejects" }],
  ])("never throws nor leaves a rejection unhandled with %s", async (_name, page) => {
    const { unhandled } = await run(page);
    expect(unhandled).toEqual([]);
  });
});

describe("brandLogo", () => {
  it("puts the script in the head after the entry's script, with the entry's own addresses", async () => {
    const { html, entryCode, entryTag } = await buildTinyPage(
      brandLogo(),
      'import { light, dark } from "virtual:brand-logo";\nconsole.log(light, dark);\n',
    );
    const warm = html.indexOf(warmBrandLogoScript());
    expect(entryTag).toBeGreaterThanOrEqual(0);
    expect(warm).toBeGreaterThan(entryTag);
    expect(warm).toBeLessThan(html.indexOf("</head>"));
    for (const address of [brandLogoImages.light, brandLogoImages.dark]) {
      expect(entryCode).toContain(address);
      expect(warmBrandLogoScript()).toContain(address);
    }
  });
});
