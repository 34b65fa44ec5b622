import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { useRig } from "./rig";

const rig = useRig();

async function ready(page: Page) {
  await page.waitForFunction(() => (document.getElementById("root")?.childElementCount ?? 0) > 0);
}

/** Adds an element built from a class list (and optional children) to the body. */
async function add(page: Page, shape: Shape): Promise<void> {
  await page.evaluate((s) => {
    const make = (x: typeof s): HTMLElement => {
      const el = document.createElement(x.tag ?? "div");
      if (x.id) el.id = x.id;
      if (x.className) el.className = x.className;
      if (x.style) el.setAttribute("style", x.style);
      if (x.text) el.textContent = x.text;
      for (const c of x.children ?? []) el.append(make(c));
      return el;
    };
    document.body.append(make(s));
  }, shape);
}

interface Shape {
  tag?: string;
  id?: string;
  className?: string;
  style?: string;
  text?: string;
  children?: Shape[];
}

const computed = (page: Page, selector: string, property: string) =>
  page.evaluate(
    ([sel, prop]) => getComputedStyle(document.querySelector(sel)!).getPropertyValue(prop),
    [selector, property] as const,
  );

describe("themes", () => {
  it("a dark system scheme, with nothing chosen, recolours the page at once", async () => {
    const { page, errors } = await rig.open({ colorScheme: "light" });
    await ready(page);
    await add(page, { id: "panel", className: "bg-surface text-ink border-line", style: "border-width:1px;border-style:solid" });
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe("light");
    expect(await computed(page, "body", "background-color")).toBe("rgb(243, 244, 246)");
    expect(await computed(page, "#panel", "background-color")).toBe("rgb(255, 255, 255)");
    await rig.screenshot(page, "foundation-light");

    await page.emulateMedia({ colorScheme: "dark" });
    await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
    expect(await computed(page, "body", "background-color")).toBe("rgb(14, 17, 21)");
    expect(await computed(page, "body", "color")).toBe("rgb(232, 235, 239)");
    expect(await computed(page, "#panel", "background-color")).toBe("rgb(22, 26, 32)");
    expect(await computed(page, "#panel", "border-top-color")).toBe("rgb(38, 44, 53)");
    expect(await computed(page, ":root", "color-scheme")).toBe("dark");
    await rig.screenshot(page, "foundation-dark");
    expect(errors).toEqual([]);
  });

  it("a chosen light theme stays light under a dark system, except the system error text", async () => {
    const { page } = await rig.open({
      colorScheme: "dark",
      init: () => localStorage.setItem("quillmere.theme", "light"),
    });
    await ready(page);
    await add(page, { id: "err", className: "text-system-error", text: "x" });
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe("light");
    expect(await computed(page, "body", "background-color")).toBe("rgb(243, 244, 246)");
    expect(await computed(page, "#err", "color")).toBe("rgb(248, 113, 113)");
  });

  it("a theme chosen in another window reaches this one through storage", async () => {
    const { page } = await rig.open({ colorScheme: "light" });
    await ready(page);
    const other = await page.context().newPage();
    await other.goto(page.url());
    await ready(other);
    await other.evaluate(() => localStorage.setItem("quillmere.theme", "dark"));
    await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
    expect(await computed(page, "body", "background-color")).toBe("rgb(14, 17, 21)");
  });
});

describe("motion", () => {
  const animated: Shape = {
    children: [
      { id: "toast", className: "toast-in", style: "position:fixed;left:50%;width:200px" },
      { id: "confetti", className: "confetti" },
      { id: "in", className: "loading-text-in" },
      { id: "out", className: "loading-text-out" },
      { id: "pop", className: "pop" },
      { id: "bar", className: "indeterminate" },
      { id: "calm", className: "animate-spin spin-calm" },
      { id: "spin", className: "animate-spin" },
    ],
  };

  // Per element: its animation, or "hidden" when it is not displayed at all.
  const ids = ["toast", "confetti", "in", "out", "pop", "bar", "calm", "spin"];
  it.each([
    ["no preference", "no-preference", ["toast-in", "confetti", "loading-text-in", "loading-text-out", "pop", "indeterminate", "spin", "spin"]],
    ["reduced motion", "reduce", ["none", "hidden", "none", "hidden", "none", "none", "none", "spin"]],
  ] as const)("%s", async (_, reducedMotion, expected) => {
    const { page } = await rig.open();
    await ready(page);
    await page.emulateMedia({ reducedMotion });
    await add(page, animated);
    const got = await page.evaluate(
      (list) =>
        list.map((id) => {
          const style = getComputedStyle(document.getElementById(id)!);
          return style.display === "none" ? "hidden" : style.animationName;
        }),
      ids,
    );
    expect(got).toEqual(expected);
    if (reducedMotion === "reduce") {
      // A toast without its animation sits centred on its left edge.
      expect(await computed(page, "#toast", "transform")).toBe("matrix(1, 0, 0, 1, -100, 0)");
    }
  });
});

describe("narrow rows", () => {
  it.each([
    [336, "none", "flex"],
    [337, "block", "none"],
  ])("a row list %d px wide: extra buttons %s, More %s", async (width, extra, more) => {
    const { page } = await rig.open();
    await ready(page);
    await add(page, {
      className: "row-list",
      style: `width:${width}px`,
      children: [
        {
          className: "row-actions",
          children: [
            { id: "extra", className: "row-extra", style: "display:block" },
            { id: "more", className: "row-more" },
          ],
        },
      ],
    });
    expect(await computed(page, "#extra", "display")).toBe(extra);
    expect(await computed(page, "#more", "display")).toBe(more);
  });
});

describe("fonts", () => {
  it("Cyrillic text loads the Cyrillic file, box drawing in monospace the symbols file, all from the page", async () => {
    const { page, errors } = await rig.open();
    await ready(page);
    await add(page, { text: "Привет" });
    await add(page, { tag: "code", text: "└──" });
    await page.evaluate(() => document.fonts.ready);
    await page.waitForFunction(() => document.fonts.check("16px 'Geist Variable'", "Привет"));
    const loaded = await page.evaluate(() =>
      performance.getEntriesByType("resource").map((e) => e.name).filter((n) => n.endsWith(".woff2")),
    );
    const origin = new URL(page.url()).origin;
    expect(loaded.every((n) => n.startsWith(origin))).toBe(true);
    expect(loaded.some((n) => /geist-cyrillic-wght/.test(n))).toBe(true);
    expect(loaded.some((n) => /geist-mono-symbols2-wght/.test(n))).toBe(true);
    expect(await computed(page, "body", "font-family")).toMatch(/^"Geist Variable"/);
    expect(errors).toEqual([]);
  });
});

describe("settings window classes", () => {
  it.each([
    [390, "column"],
    [391, "row"],
  ])("at %d px a preference row is a %s", async (width, direction) => {
    const { page } = await rig.open({ path: "/?settings", viewport: { width, height: 610 } });
    await ready(page);
    await add(page, { id: "pref", className: "settings-pref", children: [{ className: "settings-label", text: "Theme" }, { className: "settings-theme" }] });
    expect(await computed(page, "#pref", "flex-direction")).toBe(direction);
  });
});
