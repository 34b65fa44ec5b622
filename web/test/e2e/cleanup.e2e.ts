// The clean-up flow in Chromium against the mock: items are marked through
// the item menu (its entries handed to the page's menu hook), confirmed,
// moved, and the result and the cleaned-up toast are shown.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { basicScenario } from "../mock/scenario";
import { accessibilityTree, axText, openScannedHome, useRig, waitSettled, type AxNode } from "./rig";
import { scaled } from "../timeScale";

const rig = useRig(() => ({ ...basicScenario(), pollsToComplete: 1 }));

interface MenuSeen {
  path: string;
  kind: string;
  entries: Array<{ text: string; enabled: boolean }>;
}

/** Right-clicks an item's row and answers the menu the hook received. */
async function openMenu(page: Page, path: string): Promise<MenuSeen> {
  const before = await page.evaluate(() => window.__menus!.length);
  await page.locator(`.contents-row[data-path="${path}"]`).click({ button: "right" });
  await page.waitForFunction((n) => window.__menus!.length > n, before);
  return page.evaluate(() => {
    const m = window.__menus![window.__menus!.length - 1];
    return { path: m.path, kind: m.kind, entries: m.entries.map((e) => ({ text: e.text, enabled: e.enabled })) };
  });
}

/** Runs the last menu's entry with this text, as choosing it would. */
async function choose(page: Page, text: string) {
  await page.evaluate((t) => {
    const m = window.__menus![window.__menus!.length - 1];
    const entry = m.entries.find((e) => e.text === t);
    if (!entry) throw new Error(`no entry ${t}`);
    entry.action();
  }, text);
}

async function markThroughMenu(page: Page, path: string) {
  const menu = await openMenu(page, path);
  expect(menu.entries[0]).toEqual({ text: "Mark for deletion", enabled: true });
  await choose(page, "Mark for deletion");
}

const bar = (page: Page) => page.getByRole("region", { name: "Marked for deletion" });

/** The live regions of Chromium's accessibility tree, with what each holds. */
async function liveRegions(page: Page): Promise<Array<{ region: AxNode; text: string }>> {
  // A region's descendants carry its live property too: only the outermost count.
  const roots = (n: AxNode): AxNode[] => (n.props.live === "polite" || n.props.live === "assertive" ? [n] : n.children.flatMap(roots));
  return roots(await accessibilityTree(page)).map((region) => ({ region, text: axText(region) }));
}

describe("clean-up flow", () => {
  it("marks through the menu, confirms, moves once and shows the result and the toast", async () => {
    const { page, errors } = await openScannedHome(rig);
    await markThroughMenu(page, "/home/user/Downloads");
    await markThroughMenu(page, "/home/user/.cache");
    await expect.poll(() => bar(page).textContent()).toContain("2 items marked for deletion");

    const again = await openMenu(page, "/home/user/Downloads");
    expect(again.entries[0]).toEqual({ text: "Unmark", enabled: true });
    await page.keyboard.press("Escape");

    await bar(page).getByRole("button", { name: "Show marked items" }).click();
    await expect.poll(() => page.getByRole("list", { name: "Marked items" }).getByRole("listitem").count()).toBe(2);
    await page.mouse.move(2, 2);
    await rig.screenshot(page, "cleanup-bar-expanded");

    await bar(page).getByRole("button", { name: "Move to Trash" }).click();
    const confirm = page.getByRole("dialog", { name: "Move 2 items to the Trash?" });
    await confirm.waitFor();
    await rig.screenshot(page, "cleanup-confirm");
    await confirm.getByRole("button", { name: "Move to Trash" }).click();

    const result = page.getByRole("dialog", { name: "Moved 2 items to the Trash" });
    await result.waitFor();
    await expect.poll(() => page.getByRole("status").filter({ hasText: "Nice!" }).count()).toBe(1);
    await waitSettled(page);
    await rig.screenshot(page, "cleanup-result");

    const calls = rig.mock.requests("trash_items");
    expect(calls).toHaveLength(1);
    // Largest first, as the bar lists them.
    expect(JSON.parse(calls[0].body!)).toEqual(["/home/user/Downloads", "/home/user/.cache"]);

    await result.getByRole("button", { name: "Done" }).click();
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
    expect(await bar(page).count()).toBe(0);
    // The next poll no longer has the moved items.
    await expect.poll(() => page.locator('.contents-row[data-path="/home/user/Downloads"]').count(), { timeout: scaled(10_000) }).toBe(0);
    expect(errors).toEqual([]);
  });

  it("lists a failed item with its reason, keeps it marked, and shows a refused item's reason in its menu", async () => {
    rig.mock.setScenario({
      ...basicScenario(),
      pollsToComplete: 1,
      trashErrors: { "/home/user/.cache": "Operation not permitted" },
      refusals: { "/home/user/Projects": { code: "changed" } },
    });
    const { page, errors } = await openScannedHome(rig, { colorScheme: "dark" });

    const refused = await openMenu(page, "/home/user/Projects");
    expect(refused.entries[0]).toEqual({ text: "Can't be deleted: it changed since the scan; scan again", enabled: false });

    await markThroughMenu(page, "/home/user/Downloads");
    await markThroughMenu(page, "/home/user/.cache");
    await bar(page).getByRole("button", { name: "Move to Trash" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Move to Trash" }).click();
    const result = page.getByRole("dialog", { name: "Moved 1 item to the Trash" });
    await result.waitFor();
    expect(await result.textContent()).toContain("/home/user/.cache — Operation not permitted");
    await waitSettled(page);
    await rig.screenshot(page, "cleanup-result-partial-dark");
    await result.getByRole("button", { name: "Done" }).click();
    await expect.poll(() => bar(page).textContent()).toContain("1 item marked for deletion");
    await rig.screenshot(page, "cleanup-bar-dark");
    expect(errors).toEqual([]);
  });

  it("announces the outcome in a live region of its own, also while the toast steps aside for the focused crumb", async () => {
    const { page, errors } = await openScannedHome(rig);
    await page.evaluate(() => {
      localStorage.setItem("quillmere.skipTrashConfirmation", "true");
      localStorage.setItem("quillmere.skipTrashResult", "true");
    });
    await markThroughMenu(page, "/home/user/Downloads");
    const before = await liveRegions(page);

    await bar(page).getByRole("button", { name: "Move to Trash" }).click();
    const toast = page.locator(".cleaned-toast");
    await toast.waitFor();
    const words = (await toast.textContent())!;
    expect(words).toMatch(/^Nice! .+ moved to Trash$/);
    // Focus on the breadcrumb at the top of the window, under the toast: it gives way.
    await page.locator("nav.breadcrumb button").first().focus();
    await page.locator(".cleaned-toast.floating-aside").waitFor({ state: "attached" });

    const saying = (await liveRegions(page)).filter((r) => r.text.includes(words));
    // Said once, by a region that was there before the move, so that a screen reader reads what arrives in it.
    expect(saying).toHaveLength(1);
    expect(saying[0].region.role).toBe("status");
    expect(before.map((r) => r.region.domId)).toContain(saying[0].region.domId);
    expect(before.find((r) => r.region.domId === saying[0].region.domId)!.text).toBe("");
    expect(errors).toEqual([]);
  });

  it("keeps the bar inside a narrow chart pane", async () => {
    const { page, errors } = await openScannedHome(rig, { viewport: { width: 760, height: 620 } });
    await markThroughMenu(page, "/home/user/Downloads");
    await bar(page).waitFor();
    await page.mouse.move(2, 2);
    await waitSettled(page);
    const fits = await page.evaluate(() => {
      const box = document.querySelector(".trash-bar")!.getBoundingClientRect();
      const pane = document.querySelector(".chart-area")?.getBoundingClientRect();
      const buttons = [...document.querySelectorAll(".trash-bar button")].map((b) => b.getBoundingClientRect());
      return {
        inWindow: box.left >= 0 && box.right <= window.innerWidth,
        inPane: pane ? box.left >= pane.left && box.right <= pane.right : true,
        buttonsInside: buttons.every((b) => b.left >= box.left && b.right <= box.right),
      };
    });
    expect(fits).toEqual({ inWindow: true, inPane: true, buttonsInside: true });
    await rig.screenshot(page, "cleanup-bar-narrow");
    expect(errors).toEqual([]);
  });

  it("lays the bar and the confirmation out right to left in Arabic", async () => {
    const { page, errors } = await openScannedHome(rig, { locale: "ar" });
    expect(await page.evaluate(() => document.documentElement.dir)).toBe("rtl");
    for (const path of ["/home/user/Downloads", "/home/user/.cache"]) {
      const menu = await openMenu(page, path);
      expect(menu.entries[0].enabled).toBe(true);
      await page.evaluate(() => window.__menus![window.__menus!.length - 1].entries[0].action());
    }
    await page.locator(".trash-bar-toggle").click();
    await expect.poll(() => page.locator(".marked-row").count()).toBe(2);
    // Paths stay left to right inside the right-to-left list.
    const folder = page.locator(".marked-row-folder").first();
    expect(await folder.locator("bdi").evaluate((e) => getComputedStyle(e).direction)).toBe("ltr");
    // ...and line up with the names at the right edge.
    const [name, path] = await Promise.all([
      page.locator(".marked-row-name").first().evaluate((e) => e.querySelector("bdi")!.getBoundingClientRect().right),
      folder.evaluate((e) => e.querySelector("bdi")!.getBoundingClientRect().right),
    ]);
    expect(Math.abs(name - path)).toBeLessThan(2);
    await page.mouse.move(2, 2);
    await waitSettled(page);
    await rig.screenshot(page, "cleanup-bar-arabic");
    await page.locator(".trash-bar .btn-danger").click();
    await page.getByRole("dialog").waitFor();
    await rig.screenshot(page, "cleanup-confirm-arabic");
    expect(errors).toEqual([]);
  });
});
