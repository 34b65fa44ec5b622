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
