import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { basicScenario } from "../mock/scenario";
import { dir, file } from "../mock/tree";
import { arcStrokePoint, useRig, waitSettled } from "./rig";
import { text } from "./texts";
import { scaled } from "../timeScale";

const rig = useRig(basicScenario);
const CHART = "/test/e2e/pages/chart.html?path=/home/user";

async function openChart(options: Parameters<typeof rig.open>[0] = {}) {
  const opened = await rig.open({ path: CHART, ...options });
  await opened.page.waitForSelector('body[data-finished="true"][data-computing="false"]');
  await opened.page.waitForFunction(() => document.querySelectorAll("path.arc").length > 3);
  // Let the last data morph and fades finish.
  await waitSettled(opened.page);
  return opened;
}

async function outerRadiusOf(page: Page, path: string): Promise<number> {
  return page.evaluate((p) => {
    const arc = [...document.querySelectorAll<SVGPathElement>("path.arc")].find((e) => e.dataset.path === p)!;
    const d = arc.getAttribute("d")!;
    return Number(/A([\d.]+),/.exec(d)![1]) + parseFloat(getComputedStyle(arc).strokeWidth) / 2;
  }, path);
}

describe("sunburst in Chromium", () => {
  it("draws the scanned tree; the pointer hits arcs on their strokes and highlights them", async () => {
    const { page, errors } = await openChart();
    const paths = ["/home/user/Videos", "/home/user/Projects", "/home/user/Downloads", "/home/user/Videos/holiday.mkv"];
    for (const p of paths) {
      const { x, y } = await arcStrokePoint(page, p);
      const hit = await page.evaluate(([px, py]) => document.elementFromPoint(px, py)?.getAttribute("data-path"), [x, y]);
      expect(hit).toBe(p);
      await page.mouse.move(x, y);
      await page.waitForSelector(`body[data-highlight="${p}"]`);
      expect(await page.getAttribute("g[data-highlighted-path]", "data-highlighted-path")).toBe(p);
    }
    // Hovering leaves a tooltip with the path and its size.
    const title = await page.evaluate(() =>
      [...document.querySelectorAll("path.arc")].find((e) => e.getAttribute("data-path") === "/home/user/Downloads")!.parentElement!.querySelector("title")!.textContent,
    );
    // The path is isolated left to right, so it reads the same in a right-to-left page.
    expect(title).toMatch(/^\u2066\/home\/user\/Downloads\u2069\n\n[\d.,]+ GB$/);
    expect(errors.join("\n")).toBe("");
  });

  it("zooms on a click, brings labels back only after the morph, and the breadcrumb goes back", async () => {
    const { page } = await openChart();
    // Watch a label of a folder that stays through the zoom.
    await page.evaluate(() => {
      const arc = [...document.querySelectorAll("path.arc")].find((e) => e.getAttribute("data-path") === "/home/user/Projects/web")!;
      const label = arc.parentElement!.querySelector("text")!;
      const seen: { t: number; shown: boolean }[] = [];
      const w = window as unknown as { __labelLog: typeof seen; __clickAt: number };
      w.__labelLog = seen;
      window.addEventListener("click", () => (w.__clickAt = performance.now()), { capture: true, once: true });
      // The label is hidden and shown through its inline style; watching the
      // attribute sees every change even when a loaded machine drops frames.
      const shownNow = () => label.style.display !== "none" && label.style.opacity !== "0";
      seen.push({ t: performance.now(), shown: shownNow() });
      const watch = new MutationObserver(() => {
        const shown = shownNow();
        if (seen[seen.length - 1].shown !== shown) seen.push({ t: performance.now(), shown });
        if (seen.length >= 3) watch.disconnect();
      });
      watch.observe(label, { attributes: true, attributeFilter: ["style"] });
    });
    const { x, y } = await arcStrokePoint(page, "/home/user/Projects");
    await page.mouse.click(x, y);
    await page.waitForFunction(() => document.body.dataset.stack === '["/home/user/Projects"]');
    await page.waitForFunction(() => (window as unknown as { __labelLog: unknown[] }).__labelLog.length >= 3);
    const { log, clickAt } = await page.evaluate(() => {
      const w = window as unknown as { __labelLog: { t: number; shown: boolean }[]; __clickAt: number };
      return { log: w.__labelLog, clickAt: w.__clickAt };
    });
    expect(log.map((e) => e.shown)).toEqual([true, false, true]);
    // Back only once the 280 ms morph that began with the click has run.
    expect(log[1].t).toBeGreaterThanOrEqual(clickAt);
    expect(log[2].t - clickAt).toBeGreaterThanOrEqual(280);
    // The siblings left with the zoom.
    expect(await page.locator('path.arc[data-path="/home/user/Videos"]').count()).toBe(0);
    await rig.screenshot(page, "chart-zoomed");
    const crumbs = page.locator("nav.breadcrumb button");
    expect(await crumbs.allTextContents()).toEqual(["/home/user", "Projects"]);
    await crumbs.first().click();
    await page.waitForFunction(() => document.body.dataset.stack === "[]");
    await page.waitForSelector('path.arc[data-path="/home/user/Videos"]');
  });

  it("follows a window resize: smaller radius, and the arcs morph to it", async () => {
    const { page } = await openChart({ viewport: { width: 1100, height: 720 } });
    const radiusBefore = Number(await page.getAttribute("body", "data-radius"));
    const before = await outerRadiusOf(page, "/home/user/Videos/holiday.mkv");
    expect(before).toBeLessThanOrEqual(radiusBefore + 0.01);
    await page.setViewportSize({ width: 700, height: 500 });
    await page.waitForFunction((r) => Number(document.body.dataset.radius) < r, radiusBefore);
    const radiusAfter = Number(await page.getAttribute("body", "data-radius"));
    // The morph may take longer than its 280 ms on a loaded machine; wait for its end.
    await expect
      .poll(() => outerRadiusOf(page, "/home/user/Videos/holiday.mkv"), { timeout: scaled(10_000) })
      .toBeLessThanOrEqual(radiusAfter + 0.01);
    expect(await outerRadiusOf(page, "/home/user/Videos/holiday.mkv")).toBeLessThan(before);
  });

  it.each([
    { name: "chart-light", options: {} },
    { name: "chart-dark", options: { init: () => localStorage.setItem("quillmere.theme", "dark") } },
    { name: "chart-arabic", options: { locale: "ar" } },
  ])("screenshot: $name", async ({ name, options }) => {
    const { page, errors } = await openChart(options);
    if (name === "chart-arabic") {
      expect(await page.getAttribute("html", "dir")).toBe("rtl");
    }
    if (name === "chart-dark") {
      expect(await page.getAttribute("html", "data-theme")).toBe("dark");
    }
    const { x, y } = await arcStrokePoint(page, "/home/user/Projects");
    await page.mouse.move(x, y);
    await waitSettled(page);
    await rig.screenshot(page, name);
    expect(errors.join("\n")).toBe("");
  });
});

describe("a long scan root in the centre disc", () => {
  const root = `/home/user/${"a-rather-long-folder-name/".repeat(8)}target`;

  /** The centre name's text and whether its box lies inside the disc drawn under it. */
  async function centreName(page: Page) {
    return page.evaluate((rootPath) => {
      const text = document.querySelector<SVGTextElement>("text.sunburst-centre")!;
      const disc = [...document.querySelectorAll<SVGPathElement>("path.arc")].find((e) => e.dataset.path === rootPath)!;
      const d = disc.getAttribute("d")!;
      const radius = Number(/A([\d.]+),/.exec(d)![1]) + parseFloat(getComputedStyle(disc).strokeWidth) / 2;
      // The text sits in the frame whose origin is the disc's middle.
      const box = text.getBBox();
      const corners = [
        [box.x, box.y],
        [box.x + box.width, box.y],
        [box.x, box.y + box.height],
        [box.x + box.width, box.y + box.height],
      ];
      return {
        shown: text.textContent ?? "",
        width: box.width,
        inside: corners.every(([x, y]) => Math.hypot(x, y) <= radius),
      };
    }, root);
  }

  async function expectFitted(page: Page, end: string) {
    const { shown, inside, width } = await centreName(page);
    expect(width).toBeGreaterThan(0);
    expect(shown.startsWith("\u2066…") && shown.endsWith(`${end}\u2069`), shown).toBe(true);
    expect(root.endsWith(shown.slice(2, -1))).toBe(true);
    expect(inside).toBe(true);
    return shown;
  }

  it("keeps the path's end inside the disc, after a resize and a zoom too", async () => {
    const { page, errors } = await openChart({ path: `/test/e2e/pages/chart.html?path=${encodeURIComponent(root)}` });
    const wide = await expectFitted(page, "/target");
    await rig.screenshot(page, "chart-long-path");

    // A smaller window: a smaller disc, a shorter cut that still fits.
    const radiusBefore = Number(await page.getAttribute("body", "data-radius"));
    await page.setViewportSize({ width: 640, height: 480 });
    await page.waitForFunction((r) => Number(document.body.dataset.radius) < r, radiusBefore);
    await waitSettled(page);
    const narrow = await expectFitted(page, "/target");
    expect(narrow.length).toBeLessThan(wide.length);
    await rig.screenshot(page, "chart-long-path-narrow");

    // Zoomed into a folder the centre shows its short name whole; back at the root, the cut again.
    const { x, y } = await arcStrokePoint(page, `${root}/Projects`);
    await page.mouse.click(x, y);
    await page.waitForFunction((p) => document.body.dataset.stack === JSON.stringify([p]), `${root}/Projects`);
    expect(await page.locator("text.sunburst-centre").first().textContent()).toBe("\u2068Projects\u2069");
    await page.locator("nav.breadcrumb button").first().click();
    await page.waitForFunction(() => document.body.dataset.stack === "[]");
    await waitSettled(page);
    expect(await expectFitted(page, "/target")).toBe(narrow);
    expect(errors.join("\n")).toBe("");
  });
});

describe("sunburst in the main window", () => {
  /** Starts a scan of /home/user from the start screen and waits for its end. */
  async function scannedApp(options: Parameters<typeof rig.open>[0] = {}) {
    const opened = await rig.open({
      init: () => {
        window.__QUILLMERE_E2E_PICK_FOLDER__ = () => "/home/user";
      },
      ...options,
    });
    const { page } = opened;
    const locale = options.locale ?? "en";
    await page.getByRole("button", { name: text(locale, "app.targetOther") }).click();
    await page.waitForFunction(() =>
      [...document.querySelectorAll("button[aria-pressed='true']")].some((b) => b.textContent?.includes("/home/user")),
    );
    await page.getByRole("button", { name: text(locale, "app.analyze"), exact: true }).click();
    await page.mouse.move(2, 2);
    await page.waitForFunction(() => document.querySelectorAll("path.arc").length > 10, undefined, { timeout: scaled(20_000) });
    await page.waitForFunction(() => document.querySelector("[aria-busy='true']") === null, undefined, { timeout: scaled(20_000) });
    await waitSettled(page);
    return opened;
  }

  it("zooms from the chart and comes back through the breadcrumb", async () => {
    const { page, errors } = await scannedApp();
    const { x, y } = await arcStrokePoint(page, "/home/user/Videos");
    await page.mouse.click(x, y);
    const crumbs = page.locator("nav.breadcrumb button");
    await page.waitForFunction(() => document.querySelectorAll("nav.breadcrumb button").length === 2);
    expect(await crumbs.allTextContents()).toEqual(["/home/user", "Videos"]);
    const centre = page.getByRole("img", { name: "Disk usage chart" }).locator("text.sunburst-centre").first();
    expect(await centre.textContent()).toBe("\u2068Videos\u2069");
    await crumbs.first().click();
    await page.waitForFunction(() => document.querySelectorAll("nav.breadcrumb button").length === 1);
    await page.waitForSelector('path.arc[data-path="/home/user/Downloads"]');
    expect(errors.join("\n")).toBe("");
  });

  it.each([
    { name: "app-chart-light", options: {} },
    // Nothing stored: the page follows the system's dark scheme.
    { name: "app-chart-dark", options: { colorScheme: "dark" as const } },
    { name: "app-chart-arabic", options: { locale: "ar" } },
  ])("screenshot: $name", async ({ name, options }) => {
    const { page } = await scannedApp(options);
    if (name === "app-chart-arabic") expect(await page.getAttribute("html", "dir")).toBe("rtl");
    const { x, y } = await arcStrokePoint(page, "/home/user/Downloads");
    await page.mouse.move(x, y);
    await waitSettled(page);
    await rig.screenshot(page, name);
  });
});

describe("labels along their arcs", () => {
  /** Each drawn label's text width and the length of the arc it follows (px). */
  function drawnLabels(page: Page) {
    return page.evaluate(() =>
      [...document.querySelectorAll<SVGTextElement>("svg text")]
        .filter((t) => t.style.display !== "none" && t.querySelector("textPath"))
        .map((t) => {
          const tp = t.querySelector("textPath")!;
          const path = document.querySelector<SVGPathElement>(tp.getAttribute("href")!)!;
          return { name: tp.textContent ?? "", text: t.getComputedTextLength(), arc: path.getTotalLength() };
        }),
    );
  }

  it("never draws a label longer than its arc, in Japanese at any window size", async () => {
    // Capitals, figures, kana and Han in shrinking sizes, so that at some
    // window size each name's arc is close to what it needs.
    const names = ["IMG_0002.CR3", "写真アルバム", "DSC_1048.NEF", "ダウンロード", "BACKUP_2024", "プロジェクト資料", "README.MD", "動画ファイル"];
    const children = names.flatMap((name, i) => [
      file(name, Math.round(400 * 2 ** 20 * 0.8 ** i)),
      dir(`${name}-dir`, [file(name, Math.round(300 * 2 ** 20 * 0.75 ** i)), file(`x${name}`, Math.round(200 * 2 ** 20 * 0.7 ** i))]),
    ]);
    rig.mock.setScenario({ ...basicScenario(), tree: dir("user", children) });
    const { page, errors } = await openChart({ locale: "ja", viewport: { width: 760, height: 700 } });
    const seen = new Set<string>();
    for (const [width, height] of [[760, 700], [900, 700], [1100, 720], [1280, 800]]) {
      await page.setViewportSize({ width, height });
      await waitSettled(page);
      const labels = await drawnLabels(page);
      for (const l of labels) seen.add(l.name);
      expect(labels.filter((l) => l.text > l.arc)).toEqual([]);
    }
    // Both kinds that overflowed before were drawn somewhere.
    expect([...seen].some((n) => /\p{Script=Katakana}/u.test(n))).toBe(true);
    expect([...seen].some((n) => /[A-Z]{2}/.test(n))).toBe(true);
    await rig.screenshot(page, "chart-labels-ja");
    expect(errors).toEqual([]);
  });

  it("lays names whose letters join straight on their arcs, inside the ring, at any window size", async () => {
    // Long names on wide arcs of the inner rings, where a straight line
    // strays furthest from the circle, and short ones further out.
    const names = [
      "مجلد الصور العائلية القديمة من الرحلات الصيفية إلى الجبال والبحر",
      "ملفات العمل والمشاريع المؤرشفة",
      "مستندات",
      "تنزيلات",
      "ܟܬܒܐ",
    ];
    const children = names.map((name, i) =>
      dir(name, [
        file(name, Math.round(300 * 2 ** 20 * 0.6 ** i)),
        dir(`${name} ${i}`, [file(`صورة ${i}`, Math.round(200 * 2 ** 20 * 0.6 ** i))]),
      ]),
    );
    rig.mock.setScenario({ ...basicScenario(), tree: dir("user", children) });
    const { page, errors } = await openChart({ locale: "ar", viewport: { width: 760, height: 700 } });
    let drawn = 0;
    for (const [width, height] of [[760, 700], [900, 700], [1100, 720], [1280, 800]]) {
      await page.setViewportSize({ width, height });
      await waitSettled(page);
      // Each shown straight label's measured corners, as radius and angle
      // from the chart's centre, against the ring and angles its arc covers.
      const outside = await page.evaluate(() => {
        const frame = document.querySelector<SVGGElement>(".sunburst-frame")!;
        const toFrame = frame.getScreenCTM()!.inverse();
        const bad: string[] = [];
        let count = 0;
        for (const t of document.querySelectorAll<SVGTextElement>(".sunburst-frame > g:first-child text")) {
          if (t.style.display === "none" || t.querySelector("textPath")) continue;
          count++;
          const arc = t.parentElement!.querySelector<SVGPathElement>("path.arc")!;
          const m = Number(/A([\d.]+),/.exec(arc.getAttribute("d")!)![1]);
          const half = parseFloat(getComputedStyle(arc).strokeWidth) / 2;
          // Angles from the arc's middle, so an arc across six o'clock compares too.
          const angleOf = (p: DOMPoint) => Math.atan2(p.x, -p.y);
          const from = (a: number, b: number) => Math.abs(Math.atan2(Math.sin(a - b), Math.cos(a - b)));
          const length = arc.getTotalLength();
          const mid = angleOf(arc.getPointAtLength(length / 2));
          const reach = Math.max(...[0, length].map((l) => from(angleOf(arc.getPointAtLength(l)), mid)));
          const box = t.getBBox();
          const ctm = toFrame.multiply(t.getScreenCTM()!);
          for (const [x, y] of [[box.x, box.y], [box.x + box.width, box.y], [box.x, box.y + box.height], [box.x + box.width, box.y + box.height]]) {
            const p = new DOMPoint(x, y).matrixTransform(ctm);
            const r = Math.hypot(p.x, p.y);
            const a = from(angleOf(p), mid);
            // Half a pixel of the gap around an arc may take the glyphs' edges.
            const inRing = r >= m - half - 0.5 && r <= m + half + 0.5;
            const within = a <= reach + 0.5 / m;
            if (!inRing || !within) bad.push(`${t.textContent}: r ${r.toFixed(1)} of ${m} ± ${half}, angle ${a.toFixed(3)} of ${reach.toFixed(3)}`);
          }
        }
        return { bad, count };
      });
      drawn += outside.count;
      expect(outside.bad).toEqual([]);
    }
    expect(drawn).toBeGreaterThan(4);
    await rig.screenshot(page, "chart-labels-ar");
    expect(errors).toEqual([]);
  });
});
