// The results screen in Chromium against the mock: sidebar, toast, storage
// panel and access recovery, with screenshots during and after a scan.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { basicScenario, type Scenario } from "../mock/scenario";
import { dir, file } from "../mock/tree";
import type { OpenOptions } from "./rig";
import { arcStrokePoint, pickHomeRecordMenus, useRig, waitSettled } from "./rig";
import { pattern, text } from "./texts";
import { scaled } from "../timeScale";

const GiB = 1024 ** 3;
const MiB = 1024 ** 2;

const rig = useRig(() => ({ ...basicScenario(), pollsToComplete: 2 }));

/** Picks /home/user on the start screen and starts its scan. */
async function scanHome(page: Page, locale = "en") {
  await page.getByRole("button", { name: text(locale, "app.targetOther") }).click();
  await expect.poll(() => page.getByRole("button", { name: /\/home\/user/ }).getAttribute("aria-pressed"), { timeout: scaled(10_000) }).toBe("true");
  await page.getByRole("button", { name: text(locale, "app.analyze"), exact: true }).click();
}

const pickHome = () => {
  window.__QUILLMERE_E2E_PICK_FOLDER__ = () => "/home/user";
};

/** Opens the page (init scripts run in the page, so each carries the folder pick) and scans /home/user. */
async function openScanned(options: OpenOptions = {}) {
  const opened = await rig.open({ init: pickHome, ...options });
  await scanHome(opened.page, options.locale);
  return opened;
}

async function waitFinished(page: Page, locale = "en") {
  // The Scan button was under the pointer; keep it off the chart.
  await page.mouse.move(2, 2);
  await page.getByText(pattern(locale, "toast.scanFinished")).waitFor({ timeout: scaled(20_000) });
  await page.waitForFunction(() => document.querySelectorAll("path.arc").length > 3);
  await waitSettled(page);
}

/**
 * Whether `text`, where an element matching `selector` shows it, reads left
 * to right on screen: its first character left of its last (".local", not
 * "local."). Isolate characters around it are skipped.
 */
async function readsLeftToRight(page: Page, selector: string, text: string): Promise<boolean> {
  return page.evaluate(
    ([sel, wanted]) => {
      for (const el of document.querySelectorAll(sel)) {
        const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode() as Text | null; n; n = walker.nextNode() as Text | null) {
          const i = n.data.indexOf(wanted);
          if (i < 0) continue;
          const node = n;
          const left = (k: number) => {
            const range = document.createRange();
            range.setStart(node, k);
            range.setEnd(node, k + 1);
            return range.getBoundingClientRect().left;
          };
          return left(i) < left(i + wanted.length - 1);
        }
      }
      throw new Error(`"${wanted}" is not shown in ${sel}`);
    },
    [selector, text] as const,
  );
}

const heading = (page: Page) => page.locator(".contents-title").textContent();

describe("results screen", () => {
  it("previews a hovered arc's folder in the Contents tab", async () => {
    const { page, errors } = await openScanned();
    await waitFinished(page);
    expect(await heading(page)).toBe("/home/user");
    const { x, y } = await arcStrokePoint(page, "/home/user/Videos");
    await page.mouse.move(x, y);
    await expect.poll(() => heading(page)).toBe("Videos");
    expect(await page.locator(".contents-row").first().getAttribute("data-path")).toBe("/home/user/Videos/holiday.mkv");
    await page.mouse.move(2, 2);
    await expect.poll(() => heading(page)).toBe("/home/user");
    await rig.screenshot(page, "results-light");

    // The storage bar opens its details card on hover: three rows after a scan.
    await page.getByRole("button", { name: /used, .* free of/ }).hover();
    const card = page.getByRole("dialog", { name: "Disk space details" });
    await card.waitFor();
    expect(await card.locator("dt").allTextContents()).toEqual(["Used on disk", "Free space", "Outside the file scan"]);
    await rig.screenshot(page, "results-storage-details");
    expect(errors).toEqual([]);
  });

  it("folds the row actions into More when the list is narrow, and drags the sidebar wider", async () => {
    const { page, errors } = await openScanned({ viewport: { width: 1200, height: 760 } });
    await waitFinished(page);
    const row = page.locator(".contents-row").first();
    await row.hover();
    const visible = async () =>
      page.evaluate(() =>
        [...document.querySelectorAll<HTMLElement>(".contents-row .row-action")]
          .filter((b) => b.offsetParent !== null)
          .map((b) => b.getAttribute("aria-label")),
      );
    // No AI service in this build: no Explain and no Suggestions tab; hiding needs none.
    expect(await visible()).toEqual(["Mark for deletion", "Show in file manager", "Hide"]);
    expect(await page.locator(".sidebar-tab").allTextContents()).toEqual(["Contents", "Hidden"]);

    // Narrow the sidebar to its minimum by keyboard: the list falls under 21 rem.
    const handle = page.getByRole("separator", { name: "Resize sidebar" });
    await handle.focus();
    for (let i = 0; i < 3; i += 1) await page.keyboard.press("Shift+ArrowLeft");
    expect(await handle.getAttribute("aria-valuenow")).toBe("300");
    await row.hover();
    expect(await visible()).toEqual(["Mark for deletion", "More"]);
    await rig.screenshot(page, "results-sidebar-narrow");

    // Drag the end edge to x = 640.
    const box = (await handle.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + 200);
    await page.mouse.down();
    await page.mouse.move(500, box.y + 220, { steps: 4 });
    await page.mouse.move(640, box.y + 240, { steps: 4 });
    await page.mouse.up();
    expect(await handle.getAttribute("aria-valuenow")).toBe("640");
    expect(await page.evaluate(() => localStorage.getItem("quillmere.sidebarWidth"))).toBe("640");
    const sidebarWidth = await page.locator(".sidebar-box").evaluate((e) => e.getBoundingClientRect().width);
    expect(sidebarWidth).toBe(640);
    // The toast and trash bar centre on the chart pane beside it.
    const centre = await page.evaluate(() => document.documentElement.style.getPropertyValue("--chart-center-x"));
    expect(parseFloat(centre)).toBeCloseTo(640 + (1200 - 640) / 2, 0);

    // A narrower window narrows the sidebar shown, not the width chosen.
    await page.setViewportSize({ width: 800, height: 760 });
    await expect.poll(() => handle.getAttribute("aria-valuenow")).toBe("480");
    await page.setViewportSize({ width: 1200, height: 760 });
    await expect.poll(() => handle.getAttribute("aria-valuenow")).toBe("640");
    expect(await page.evaluate(() => localStorage.getItem("quillmere.sidebarWidth"))).toBe("640");
    expect(errors).toEqual([]);
  });

  it("asks the back end about a row once however often it is hovered, and once more for its menu", async () => {
    const { page, errors } = await openScanned({ init: pickHomeRecordMenus });
    await waitFinished(page);
    // Each poll brings a new tree, which is asked about anew: the drive's
    // figures come with the last one, after the scan has finished.
    await page.getByRole("button", { name: /used, .* free of/ }).waitFor({ timeout: scaled(10_000) });
    const path = "/home/user/Videos";
    const row = page.locator(`.contents-row[data-path="${path}"]`);
    const asked = (command: string) => rig.mock.requests(command).filter((r) => r.body === path).length;
    for (let i = 0; i < 3; i += 1) {
      await row.hover();
      await page.mouse.move(2, 2);
    }
    await expect.poll(() => asked("trash_check")).toBe(1);
    await row.click({ button: "right" });
    // The menu shows once both answers are in.
    await page.waitForFunction(() => window.__menus?.length === 1);
    expect([asked("trash_check"), asked("item_actions")]).toEqual([1, 1]);
    expect(errors).toEqual([]);
  });

  it("shows the top of a newly scanned root, not the folder zoomed into before", async () => {
    const { page, errors } = await openScanned();
    await waitFinished(page);
    await page.locator('.contents-row[data-path="/home/user/Videos"]').click();
    await expect.poll(() => heading(page)).toBe("Videos");

    await page.evaluate(() => {
      window.__QUILLMERE_E2E_PICK_FOLDER__ = () => "/home/other";
    });
    await page.getByRole("button", { name: "New scan" }).click();
    await page.getByRole("button", { name: text("en", "app.targetOther") }).click();
    await expect.poll(() => page.getByRole("button", { name: /\/home\/other/ }).getAttribute("aria-pressed"), { timeout: scaled(10_000) }).toBe("true");
    await page.getByRole("button", { name: text("en", "app.analyze"), exact: true }).click();
    await page.locator(".scan-toast-running").waitFor({ timeout: scaled(10_000) });
    await waitFinished(page);
    expect(await heading(page)).toBe("/home/other");
    expect(await page.locator(".breadcrumb-current").textContent()).toContain("other");
    await rig.screenshot(page, "results-second-root");
    expect(errors).toEqual([]);
  });

  it("shows a percentage from the total remembered for the path, then a finished note that leaves after 6 s", async () => {
    // No unreadable folders, so the finished note goes by itself.
    rig.mock.setScenario({
      ...basicScenario(),
      pollsToComplete: 6,
      tree: dir("user", [dir("Videos", [file("a.mkv", 3 * GiB)]), dir("Music", [file("b.flac", 400 * MiB)]), file("c.iso", 2 * GiB), dir("Docs", [file("d.pdf", 90 * MiB)])]),
    } satisfies Scenario);
    const { page, errors } = await openScanned({
      init: () => {
        window.__QUILLMERE_E2E_PICK_FOLDER__ = () => "/home/user";
        localStorage.setItem("quillmere.scanTotals", JSON.stringify({ "/home/user": 10 * 1024 ** 3 }));
        // When the finished note came and went, by the page's own clock: a
        // look from the test comes late on a loaded machine, and late by
        // different amounts at each end.
        const note: { from?: number; to?: number } = {};
        Object.assign(window, { __finishedNote: note });
        new MutationObserver(() => {
          const shown = document.body?.textContent?.includes("Scan finished in") ?? false;
          if (shown && note.from === undefined) note.from = performance.now();
          if (!shown && note.from !== undefined && note.to === undefined) note.to = performance.now();
        }).observe(document, { subtree: true, childList: true, characterData: true });
      },
    });
    const bar = page.getByRole("progressbar", { name: "Scan progress" });
    await bar.waitFor({ timeout: scaled(10_000) });
    await expect.poll(async () => Number(await bar.getAttribute("aria-valuenow")), { timeout: scaled(10_000) }).toBeGreaterThan(0);
    // Read together: a poll between two reads may move the figure.
    const { shown, value } = await page.evaluate(() => ({
      shown: document.querySelector(".scan-toast-percent")?.textContent,
      value: document.querySelector(".scan-toast-bar")?.getAttribute("aria-valuenow"),
    }));
    expect(shown).toBe(`${value}%`);
    await rig.screenshot(page, "results-scanning-light");

    await page.getByText(/Scan finished in/).waitFor({ timeout: scaled(20_000) });
    // It leaves by itself, and not early: timers run late on a loaded
    // machine, never early (the page notes its coming a little after its
    // timer started, hence the margin).
    await page.getByText(/Scan finished in/).waitFor({ state: "detached", timeout: scaled(30_000) });
    const note = await page.evaluate(() => (window as unknown as { __finishedNote: { from?: number; to?: number } }).__finishedNote);
    expect(note.to! - note.from!).toBeGreaterThan(4_500);
    expect(errors).toEqual([]);
  });

  it("measures an unreadable folder again as administrator", async () => {
    const { page, errors } = await openScanned();
    await waitFinished(page);
    await page.locator('.contents-row[data-path="/home/user/lost+found"]').click();
    await expect.poll(() => heading(page)).toBe("lost+found");
    const button = page.getByRole("button", { name: "Scan as administrator" });
    await button.waitFor();
    await rig.screenshot(page, "results-unreadable");
    // Long enough that a loaded machine still sees the running state.
    rig.mock.script("measure_admin_only", { json: null, delayMs: 3000 });
    await button.click();
    await page.getByText("Scanning as administrator…").waitFor({ timeout: scaled(20_000) });
    expect(await button.isDisabled()).toBe(true);
    await expect.poll(() => rig.mock.requests("measure_admin_only").length).toBe(1);
    await page.getByText(/Scan finished in/).waitFor({ timeout: scaled(20_000) });
    expect(await button.isEnabled()).toBe(true);
    expect(await page.getByRole("alert").count()).toBe(0);
    expect(errors).toEqual([]);
  });

  it.each([
    { name: "dark", options: { colorScheme: "dark" } as OpenOptions },
    { name: "narrow", options: { viewport: { width: 640, height: 560 } } as OpenOptions },
    { name: "arabic", options: { locale: "ar" } as OpenOptions },
  ])("keeps the results screen whole: $name", async ({ name, options }) => {
    rig.mock.setScenario({ ...basicScenario(), pollsToComplete: 8 });
    const { page, errors } = await openScanned(options);
    await page.locator(".scan-toast-running").waitFor({ timeout: scaled(10_000) });
    // The first answers of the scan are drawn.
    await page.waitForFunction(() => document.querySelectorAll("path.arc").length > 1, undefined, { timeout: scaled(10_000) });
    await waitSettled(page);
    await rig.screenshot(page, `results-scanning-${name}`);
    await waitFinished(page, options.locale);
    await rig.screenshot(page, `results-${name}`);
    // Nothing spills out of the window sideways.
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    expect(overflow).toBeLessThanOrEqual(0);
    if (name === "arabic") {
      expect(await page.evaluate(() => document.documentElement.dir)).toBe("rtl");
      const side = await page.locator(".sidebar-box").boundingBox();
      const pane = await page.locator(".chart-pane").boundingBox();
      expect(side!.x).toBeGreaterThan(pane!.x);
      // Names and paths keep their own direction in the right-to-left page.
      const shown = [
        { selector: '.contents-row[data-path="/home/user/.local"] .row-name', text: ".local" },
        { selector: ".contents-title", text: "/home/user" },
        { selector: "nav.breadcrumb button", text: "/home/user" },
        { selector: "text.sunburst-centre", text: "/home/user" },
      ];
      for (const { selector, text } of shown) expect(await readsLeftToRight(page, selector, text), selector).toBe(true);
    }
    expect(errors).toEqual([]);
  });
});
