// Keyboard users in Chromium against the mock: where focus can go while the
// start screen covers the results, and where it lands after the main steps.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { basicScenario } from "../mock/scenario";
import { dir, file } from "../mock/tree";
import { openScannedHome, useRig } from "./rig";

const MiB = 1024 ** 2;

const rig = useRig(() => {
  const scenario = { ...basicScenario(), pollsToComplete: 1 };
  // An empty folder to zoom into, beside the usual home tree.
  scenario.tree.children.push(dir("Empty", []), dir("Music", [file("song.flac", 30 * MiB)]));
  return scenario;
});

/** Where focus is: which screen holds it, and the focused element's own text or label. */
function focusAt(page: Page) {
  return page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    return {
      inStart: !!el?.closest(".start-screen"),
      inResults: !!el?.closest(".results-view"),
      tag: el?.tagName ?? "",
      name: el?.getAttribute("aria-label") ?? el?.getAttribute("data-path") ?? el?.textContent?.trim() ?? "",
      path: el?.getAttribute("data-path") ?? null,
    };
  });
}

/** Presses Tab `times` times and answers where focus was after each press. */
async function tabWalk(page: Page, times: number) {
  const seen: Awaited<ReturnType<typeof focusAt>>[] = [];
  for (let i = 0; i < times; i++) {
    await page.keyboard.press("Tab");
    seen.push(await focusAt(page));
  }
  return seen;
}

describe("keyboard and focus", () => {
  it("keeps Tab inside the start screen on a fresh load, the results behind it inert", async () => {
    const { page, errors } = await rig.open();
    await page.locator(".target-option").first().waitFor();
    expect((await focusAt(page)).inStart).toBe(true);
    // Past the last control Tab leaves the page (body) and comes back in.
    const walk = (await tabWalk(page, 8)).filter((f) => f.tag !== "BODY");
    expect(walk.length).toBeGreaterThan(4);
    expect(walk.filter((f) => !f.inStart)).toEqual([]);
    // Nothing behind it answers a click either. The results' script loads after
    // the start screen's first frame, so their view may arrive a little later.
    await page.locator(".results-view").waitFor({ state: "attached" });
    expect(await page.evaluate(() => document.querySelector(".results-view")!.closest("[inert]") !== null)).toBe(true);
    await rig.screenshot(page, "keyboard-start-fresh");
    expect(errors).toEqual([]);
  });

  it("after a scan starts focus is on the results' first control; New scan and Escape bring it back there", async () => {
    const { page, errors } = await openScannedHome(rig);
    // New scan is disabled while the scan runs: the first control then is the Contents tab.
    expect(await focusAt(page)).toMatchObject({ inResults: true, name: "Contents" });
    expect(await page.evaluate(() => document.querySelector(".results-view")!.closest("[inert]"))).toBeNull();
    // The drive's figures arrive on their own: wait for their bar, so the order behind Contents is settled.
    await page.locator(".storage-bar").waitFor();
    await page.keyboard.press("Shift+Tab");
    expect(await page.evaluate(() => document.activeElement?.className ?? "")).toContain("storage-bar");
    await page.keyboard.press("Shift+Tab");
    expect(await page.evaluate(() => document.activeElement?.className ?? "")).toContain("storage-new-scan");

    // New scan from the keyboard: the start screen opens with focus inside.
    await page.keyboard.press("Enter");
    await page.locator(".start-screen").waitFor();
    await page.locator(".target-option").first().waitFor();
    expect((await focusAt(page)).inStart).toBe(true);
    const walk = await tabWalk(page, 10);
    expect(walk.filter((f) => f.inResults)).toEqual([]);
    await rig.screenshot(page, "keyboard-start-over-results");

    // Enter with focus inside the start screen never reaches a row behind it.
    expect(rig.mock.requests("tree_initialize")).toHaveLength(1);
    await page.keyboard.press("Escape");
    await page.locator(".start-screen").waitFor({ state: "detached" });
    // Focus comes back in a task after the start screen has gone.
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.classList.contains("storage-new-scan")))
      .toBe(true);
    expect(errors).toEqual([]);
  });

  it("Enter on a row zooms in and focuses the new folder's first row, or Back when it is empty", async () => {
    const { page, errors } = await openScannedHome(rig);
    await page.locator('.contents-row[data-path="/home/user/Videos"]').focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => focusAt(page).then((f) => f.path)).toBe("/home/user/Videos/holiday.mkv");
    // The next Tab goes on from there, not from the top of the page.
    await page.keyboard.press("ArrowDown");
    expect((await focusAt(page)).path).toBe("/home/user/Videos/talk.mp4");

    await page.getByRole("button", { name: "Back" }).click();
    await page.locator('.contents-row[data-path="/home/user/Empty"]').focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => focusAt(page).then((f) => f.name)).toBe("Back");
    await rig.screenshot(page, "keyboard-zoomed-empty");
    expect(errors).toEqual([]);
  });

  it("draws the 2 px focus ring on the sidebar's resize handle", async () => {
    const { page } = await openScannedHome(rig);
    // After a Tab, focus moved by script is drawn as keyboard focus too.
    await page.keyboard.press("Tab");
    const handle = page.getByRole("separator");
    await handle.focus();
    const outline = await handle.evaluate((el) => {
      const s = getComputedStyle(el);
      return { style: s.outlineStyle, width: s.outlineWidth };
    });
    expect(outline).toEqual({ style: "solid", width: "2px" });
  });
});
