// What is drawn, in Chromium against the mock: the start screen's text and its
// art at every window size, in languages whose texts run long.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { basicScenario } from "../mock/scenario";
import { openScannedHome, useRig } from "./rig";

const rig = useRig(() => ({ ...basicScenario(), pollsToComplete: 1 }));

/**
 * Points of the headline's and subtitle's lines (corners and middles of each
 * line box) that lie on the hero art's disc. The art is a 560-unit square
 * whose sunburst is centred at (40, 520) with an outer radius of 256,
 * mirrored in right-to-left layouts.
 */
function textOnArt(page: Page) {
  return page.evaluate(() => {
    const art = document.querySelector(".hero-art")!.getBoundingClientRect();
    const unit = art.width / 560;
    const rtl = document.documentElement.dir === "rtl";
    const cx = rtl ? art.right - 40 * unit : art.left + 40 * unit;
    const cy = art.top + 520 * unit;
    const reach = 256 * unit;
    const hits: string[] = [];
    for (const el of document.querySelectorAll(".start-hero h1, .start-hero p")) {
      const range = document.createRange();
      range.selectNodeContents(el);
      for (const r of range.getClientRects()) {
        for (const x of [r.left, (r.left + r.right) / 2, r.right]) {
          for (const y of [r.top, (r.top + r.bottom) / 2, r.bottom]) {
            const inBox = x >= art.left && x <= art.right && y >= art.top && y <= art.bottom;
            if (inBox && Math.hypot(x - cx, y - cy) <= reach) hits.push(`${el.tagName} ${Math.round(x)},${Math.round(y)}`);
          }
        }
      }
    }
    return hits;
  });
}

describe("start screen", () => {
  it("keeps the headline and subtitle clear of the hero art at every window size", async () => {
    for (const locale of ["en", "de", "ja", "ar"]) {
      const { page, errors } = await rig.open({ locale, viewport: { width: 1280, height: 800 } });
      await page.locator(".target-option").first().waitFor();
      for (const [width, height] of [[760, 700], [900, 600], [1024, 768], [1280, 800], [1440, 900], [1920, 1080], [2560, 1440]]) {
        await page.setViewportSize({ width, height });
        await page.evaluate(() => new Promise(requestAnimationFrame));
        expect({ locale, width, height, hits: await textOnArt(page) }).toEqual({ locale, width, height, hits: [] });
        if (width === 1280 || width === 760) await rig.screenshot(page, `start-hero-${locale}-${width}`);
      }
      expect(errors).toEqual([]);
    }
  });
});

describe("floating layers", () => {
  it("keeps the scan toast 10 px above the trash bar once the bar has come in", async () => {
    const { page, errors } = await openScannedHome(rig);
    await page.locator(".scan-toast").waitFor();
    await page.locator('.contents-row[data-path="/home/user/Downloads"]').click({ button: "right" });
    await page.waitForFunction(() => (window.__menus?.length ?? 0) > 0);
    await page.evaluate(() => window.__menus!.at(-1)!.entries.find((e) => e.text === "Mark for deletion")!.action());
    await page.locator(".trash-bar").waitFor();
    // Past the bar's scale-in and the toast's move.
    await page.waitForTimeout(800);
    const gap = await page.evaluate(
      () => document.querySelector(".trash-bar")!.getBoundingClientRect().top - document.querySelector(".scan-toast")!.getBoundingClientRect().bottom,
    );
    expect(Math.abs(gap - 10)).toBeLessThanOrEqual(0.5);
    expect(errors).toEqual([]);
  });
});

describe("trash bar in every language", () => {
  const languages = ["en", "ar", "de", "es", "fr", "it", "ja", "ko", "pl", "pt-BR", "ru", "tr", "uk", "zh-Hans"];

  /** The bar's controls: where each sits and whether its text spills out. */
  function barLayout(page: Page) {
    return page.evaluate(() => {
      const row = document.querySelector(".trash-bar-row")!;
      const box = (el: Element) => el.getBoundingClientRect();
      const toggle = box(row.querySelector(".trash-bar-toggle")!);
      const buttons = [...row.querySelectorAll<HTMLElement>(".btn")].map((b) => ({
        top: box(b).top,
        mid: (box(b).top + box(b).bottom) / 2,
        height: box(b).height,
        spills: b.scrollWidth > b.clientWidth + 1,
      }));
      return { toggleMid: (toggle.top + toggle.bottom) / 2, buttons };
    });
  }

  it.each(languages)("%s: two buttons on one line at 760 px, beside the figures in a wide window", async (locale) => {
    const { page, errors } = await openScannedHome(rig, { locale, viewport: { width: 1280, height: 800 } });
    await page.locator('.contents-row[data-path="/home/user/Downloads"]').click({ button: "right" });
    await page.waitForFunction(() => (window.__menus?.length ?? 0) > 0);
    await page.evaluate(() => window.__menus!.at(-1)!.entries[0].action());
    await page.locator(".trash-bar").waitFor();
    await page.waitForTimeout(400);

    const wide = await barLayout(page);
    // One row: the figures and both buttons share a middle line.
    if (locale === "de" || locale === "pl") await rig.screenshot(page, `trash-bar-${locale}-1280`);
    for (const b of wide.buttons) expect({ locale, off: Math.abs(b.mid - wide.toggleMid) > 2 }).toEqual({ locale, off: false });

    await page.setViewportSize({ width: 760, height: 700 });
    await page.waitForTimeout(400);
    const narrow = await barLayout(page);
    const [a, b] = narrow.buttons;
    expect({ locale, sameLine: Math.abs(a.top - b.top) < 1, sameHeight: Math.abs(a.height - b.height) < 1, spills: a.spills || b.spills }).toEqual({
      locale,
      sameLine: true,
      sameHeight: true,
      spills: false,
    });
    if (locale === "de" || locale === "pl") await rig.screenshot(page, `trash-bar-${locale}-760`);
    expect(errors).toEqual([]);
  });
});
