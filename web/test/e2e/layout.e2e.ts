// What is drawn, in Chromium against the mock: the start screen's text and its
// art at every window size, in languages whose texts run long.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { basicScenario } from "../mock/scenario";
import { openScannedHome, useRig, waitSettled } from "./rig";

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
  const sizes = [[760, 700], [900, 600], [1024, 768], [1280, 800], [1440, 900], [1920, 1080], [2560, 1440]];

  // One page per language, walked through every window size.
  it.each(["en", "de", "ja", "ar"])("%s: keeps the headline and subtitle clear of the hero art at every window size", async (locale) => {
    const { page, errors } = await rig.open({ locale, viewport: { width: 1280, height: 800 } });
    await page.locator(".target-option").first().waitFor();
    // The lines break differently in the fallback font.
    await page.evaluate(() => document.fonts.ready);
    for (const [width, height] of sizes) {
      await page.setViewportSize({ width, height });
      await page.evaluate(() => new Promise(requestAnimationFrame));
      expect({ locale, width, height, hits: await textOnArt(page) }).toEqual({ locale, width, height, hits: [] });
      if (width === 1280 || width === 760) await rig.screenshot(page, `start-hero-${locale}-${width}`);
    }
    expect(errors).toEqual([]);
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
    await waitSettled(page);
    const gap = await page.evaluate(
      () => document.querySelector(".trash-bar")!.getBoundingClientRect().top - document.querySelector(".scan-toast")!.getBoundingClientRect().bottom,
    );
    expect(Math.abs(gap - 10)).toBeLessThanOrEqual(0.5);
    expect(errors).toEqual([]);
  });
});

describe("trash bar in every language", () => {
  const languages = ["en", "ar", "de", "es", "fr", "it", "ja", "ko", "pl", "pt-BR", "ru", "tr", "uk", "zh-Hans"];
  // One page per case, opened at its size: a short case, and no resize to wait out.
  const cases = languages.flatMap((locale) => [
    [locale, 1280, 800] as const,
    [locale, 760, 700] as const,
  ]);

  /** Marks an item through its menu's first entry, whatever the language calls it. */
  async function mark(page: Page, path: string) {
    const before = await page.evaluate(() => window.__menus!.length);
    await page.locator(`.contents-row[data-path="${path}"]`).click({ button: "right" });
    await page.waitForFunction((n) => window.__menus!.length > n, before);
    await page.evaluate(() => window.__menus!.at(-1)!.entries[0].action());
  }

  /**
   * The bar's controls: where each sits, whether a button's label spills out,
   * and whether the count's or the total's text is cut: wider than its box,
   * running out of it, or under the chevron or a button.
   */
  function barLayout(page: Page) {
    return page.evaluate(() => {
      const bar = document.querySelector(".trash-bar")!;
      const box = (el: Element) => el.getBoundingClientRect();
      const toggle = box(bar.querySelector(".trash-bar-toggle")!);
      const buttons = [...bar.querySelectorAll<HTMLElement>(".trash-bar-actions .btn")];
      const covers = [box(bar.querySelector(".trash-bar-toggle svg")!), ...buttons.map(box)];
      const meet = (a: DOMRect, b: DOMRect) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
      const cut = (el: HTMLElement) => {
        const own = box(el);
        const range = document.createRange();
        range.selectNodeContents(el);
        const lines = [...range.getClientRects()];
        return (
          el.scrollWidth > el.clientWidth ||
          lines.some((r) => r.left < own.left - 0.5 || r.right > own.right + 0.5 || covers.some((c) => meet(r, c)))
        );
      };
      const toggleMid = (toggle.top + toggle.bottom) / 2;
      const [a, b] = buttons.map((el) => ({ top: box(el).top, mid: (box(el).top + box(el).bottom) / 2, height: box(el).height }));
      const besideFigures = Math.abs(a.mid - toggleMid) <= 2 && Math.abs(b.mid - toggleMid) <= 2;
      return {
        countCut: cut(bar.querySelector<HTMLElement>(".trash-bar-count")!),
        totalCut: cut(bar.querySelector<HTMLElement>(".trash-bar-size")!),
        buttonsOnOneLine: Math.abs(a.top - b.top) < 1 && Math.abs(a.height - b.height) < 1,
        labelSpills: buttons.some((el) => el.scrollWidth > el.clientWidth + 1),
        // The bar is as wide as its content up to its limit, so the buttons
        // go below the figures only when the bar has reached that limit.
        wrapsWithRoomLeft: !besideFigures && box(bar).width < parseFloat(getComputedStyle(bar).maxWidth) - 1,
      };
    });
  }

  it.each(cases)("%s at %i px: the count and total uncut, the two buttons on one line", async (locale, width, height) => {
    const { page, errors } = await openScannedHome(rig, { locale, viewport: { width, height } });
    // Two items: the plural count, and a total with a decimal part.
    await mark(page, "/home/user/Downloads");
    await mark(page, "/home/user/.cache");
    await page.locator(".trash-bar").waitFor();
    await page.mouse.move(2, 2);
    await waitSettled(page);

    expect({ locale, width, ...(await barLayout(page)) }).toEqual({
      locale,
      width,
      countCut: false,
      totalCut: false,
      buttonsOnOneLine: true,
      labelSpills: false,
      wrapsWithRoomLeft: false,
    });
    await rig.screenshot(page, `trash-bar-${locale}-${width}`);
    expect(errors).toEqual([]);
  });
});
