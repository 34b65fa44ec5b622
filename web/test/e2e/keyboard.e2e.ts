// Keyboard users in Chromium against the mock: where focus can go while the
// start screen covers the results, and where it lands after the main steps.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { basicScenario } from "../mock/scenario";
import { dir, file } from "../mock/tree";
import { accessibilityTree, axFindAll, openScannedHome, pickHomeRecordMenus, startScreenSeen, useRig, waitSettled, type AxNode, type OpenOptions } from "./rig";
import { focusNow, focusSamplerScript } from "./focusCheck";
import { text } from "./texts";
import { scaled } from "../timeScale";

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

type Focus = Awaited<ReturnType<typeof focusAt>>;

/**
 * The scanned home, once the page has handed focus to the results (the
 * Contents tab), where the keys start: on a loaded machine that may come
 * after the list is drawn.
 */
async function openAtResults(options: OpenOptions = {}) {
  const opened = await openScannedHome(rig, options);
  await opened.page.waitForFunction(() => document.activeElement?.closest(".results-view") != null);
  return opened;
}

/** Presses `key` until focus satisfies `found`, at most `limit` times; answers where it landed. */
async function pressUntil(page: Page, key: string, found: (f: Focus) => boolean, limit = 40): Promise<Focus> {
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press(key);
    const f = await focusAt(page);
    if (found(f)) return f;
  }
  throw new Error(`${key} never reached the control (now at ${JSON.stringify(await focusAt(page))})`);
}

/** From anywhere in the contents list, walks with Home and ArrowDown to the row of `path`. */
async function rowByArrows(page: Page, path: string): Promise<void> {
  await page.keyboard.press("Home");
  if ((await focusAt(page)).path !== path) await pressUntil(page, "ArrowDown", (f) => f.path === path, 20);
}

/**
 * Opens the focused row's item menu with Shift+F10 and picks "Mark for
 * deletion" in it. The menu is native, outside the page: the test hook hands
 * over its entries, and running one is what Enter on it does.
 */
async function markFocusedRow(page: Page): Promise<void> {
  const before = await page.evaluate(() => window.__menus!.length);
  await page.keyboard.press("Shift+F10");
  await page.waitForFunction((n) => window.__menus!.length > n, before);
  await page.evaluate(() => {
    const entry = window.__menus!.at(-1)!.entries.find((e) => e.text === "Mark for deletion");
    if (!entry?.enabled) throw new Error("no enabled Mark for deletion entry");
    entry.action();
  });
}

/** The contents rows that Tab stops at. */
const rowTabStops = (page: Page) =>
  page.evaluate(() => [...document.querySelectorAll<HTMLElement>(".contents-row")].filter((r) => r.tabIndex >= 0).map((r) => r.dataset.path));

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
    const { page, errors } = await openAtResults();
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
    await startScreenSeen(page);
    await page.keyboard.press("Escape");
    await page.locator(".start-screen").waitFor({ state: "detached" });
    // Focus comes back in a task after the start screen has gone.
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.classList.contains("storage-new-scan")))
      .toBe(true);
    expect(errors).toEqual([]);
  });

  it.each([
    { state: "still running", finished: false },
    { state: "finished", finished: true },
  ])("a scan started before the results' script has arrived, $state when it arrives: focus is never on nothing, and lands on the open tab as after any scan", async ({ finished }) => {
    // The script is held until the start screen has closed, and with a
    // finished scan until the scan's last poll has been answered.
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const { page, errors } = await rig.open({
      init: pickHomeRecordMenus,
      scripts: [focusSamplerScript],
      beforeLoad: async (p) => {
        await p.route(/\/assets\/resultsScreens-[^/]*\.js$/, async (route) => {
          await held;
          await route.continue();
        });
      },
    });
    if (!finished) rig.mock.script("tree_get", { delayMs: scaled(30_000) });
    await page.locator(".target-option").last().click();
    await page.evaluate(() => window.__focusSampler!.start());
    await page.locator(".btn-primary:not(:disabled)").click();
    await page.locator(".start-screen").waitFor({ state: "detached" });
    expect(await page.evaluate(() => document.querySelector(".results-view"))).toBeNull();
    if (finished) {
      await expect.poll(() => rig.mock.requests("tree_get").length, { timeout: scaled(10_000) }).toBeGreaterThanOrEqual(2);
      await waitSettled(page);
    }
    expect(await focusNow(page)).toMatchObject({ lost: false, problems: [] });
    release();
    await page.waitForFunction(() => document.activeElement?.closest(".results-view") != null);
    // New scan is the results' first control once the scan is over; focus goes where a scan started over drawn results sends it.
    expect(await page.locator(".storage-new-scan").isEnabled()).toBe(finished);
    expect(await focusAt(page)).toMatchObject({ inResults: true, name: "Contents" });
    await waitSettled(page);
    expect(await page.evaluate(() => window.__focusSampler!.take())).toEqual([]);
    expect(errors).toEqual([]);
  });

  it("Enter on a row zooms in and focuses the new folder's first row, or Back when it is empty", async () => {
    const { page, errors } = await openAtResults();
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
    const { page } = await openAtResults();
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

describe("the contents list as one Tab stop", () => {
  it("is entered at its last focused row, walked with the arrows, Home and End, and left with one Tab", async () => {
    const { page, errors } = await openAtResults();
    const rows = await page.locator(".contents-row").evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.path!));
    expect(rows.length).toBeGreaterThan(4);
    const at = async () => (await focusAt(page)).path;

    // From the Contents tab Tab reaches the list at its first row, and the next Tab leaves it.
    expect((await pressUntil(page, "Tab", (f) => f.path !== null, 4)).path).toBe(rows[0]);
    expect(await rowTabStops(page)).toEqual([rows[0]]);
    await page.keyboard.press("Tab");
    expect(await at()).toBeNull();
    await page.keyboard.press("Shift+Tab");
    expect(await at()).toBe(rows[0]);

    const walk: Array<[string, string]> = [
      ["End", rows.at(-1)!],
      ["ArrowDown", rows.at(-1)!],
      ["ArrowUp", rows.at(-2)!],
      ["Home", rows[0]],
      ["ArrowUp", rows[0]],
      ["ArrowDown", rows[1]],
      ["ArrowDown", rows[2]],
    ];
    for (const [key, expected] of walk) {
      await page.keyboard.press(key);
      expect({ key, path: await at() }).toEqual({ key, path: expected });
    }
    // Rows of a grid for a screen reader, named, with one of them in the tab order.
    expect(await page.locator(".contents-rows").getByRole("row").count()).toBe(rows.length);
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toMatch(/^Projects, /);
    expect(await rowTabStops(page)).toEqual([rows[2]]);

    // Left either way, the list is entered again at the row focused last.
    await page.keyboard.press("Tab");
    await page.keyboard.press("Shift+Tab");
    expect(await at()).toBe(rows[2]);
    await page.keyboard.press("Shift+Tab");
    expect(await at()).toBeNull();
    await page.keyboard.press("Tab");
    expect(await at()).toBe(rows[2]);
    expect(errors).toEqual([]);
  });

  it("keeps one stop inside a folder and the row it came from in the folder above", async () => {
    const { page, errors } = await openAtResults();
    await pressUntil(page, "Tab", (f) => f.path !== null, 4);
    await rowByArrows(page, "/home/user/Videos");
    await page.keyboard.press("Enter");
    await expect.poll(() => focusAt(page).then((f) => f.path)).toBe("/home/user/Videos/holiday.mkv");
    await page.keyboard.press("End");
    expect(await rowTabStops(page)).toEqual(["/home/user/Videos/talk.mp4"]);

    // Out through the breadcrumb's first crumb, then back into the list from after it.
    await pressUntil(page, "Tab", (f) => f.name === "/home/user");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator('.contents-row[data-path="/home/user/Videos"]').count()).toBe(1);
    expect((await pressUntil(page, "Shift+Tab", (f) => f.path !== null)).path).toBe("/home/user/Videos");
    expect(await rowTabStops(page)).toEqual(["/home/user/Videos"]);
    expect(errors).toEqual([]);
  });

  it("Enter on a folder visited before lands on the row focused last in it, and keeps that memory", async () => {
    const { page, errors } = await openAtResults();
    await pressUntil(page, "Tab", (f) => f.path !== null, 4);
    await rowByArrows(page, "/home/user/Videos");
    await page.keyboard.press("Enter");
    await expect.poll(() => focusAt(page).then((f) => f.path)).toBe("/home/user/Videos/holiday.mkv");
    await page.keyboard.press("End");
    await pressUntil(page, "Shift+Tab", (f) => f.name === "Back");
    await page.keyboard.press("Enter");
    await expect.poll(() => focusAt(page).then((f) => f.path)).toBe("/home/user/Videos");

    await page.keyboard.press("Enter");
    await expect.poll(() => focusAt(page).then((f) => f.path)).toBe("/home/user/Videos/talk.mp4");
    expect(await rowTabStops(page)).toEqual(["/home/user/Videos/talk.mp4"]);
    // Left and entered again by Tab, the list still starts there.
    await page.keyboard.press("Shift+Tab");
    await pressUntil(page, "Tab", (f) => f.path !== null);
    expect((await focusAt(page)).path).toBe("/home/user/Videos/talk.mp4");
    expect(errors).toEqual([]);
  });
});

describe("the contents list's own buttons", () => {
  it.each([
    { locale: "en", inward: "ArrowRight", outward: "ArrowLeft" },
    { locale: "ar", inward: "ArrowLeft", outward: "ArrowRight" },
  ])("$inward walks from a row into its buttons, $outward back to the row ($locale)", async ({ locale, inward, outward }) => {
    const { page, errors } = await openAtResults({ locale });
    await pressUntil(page, "Tab", (f) => f.path !== null, 4);
    await rowByArrows(page, "/home/user/Videos");
    const row = page.locator('.contents-row[data-path="/home/user/Videos"]');
    // A folder the trash takes: mark, show in the file manager, hide.
    const buttons = [text(locale, "contextMenu.markForDeletion"), text(locale, "fileManager.other"), text(locale, "sidebar.hide")];
    await expect
      .poll(() => row.locator(".row-action").evaluateAll((els) => els.filter((b) => (b as HTMLElement).offsetParent !== null).map((b) => b.getAttribute("aria-label"))))
      .toEqual(buttons);

    const seen: string[] = [];
    for (let i = 0; i <= buttons.length; i++) {
      await page.keyboard.press(inward);
      seen.push((await focusAt(page)).name);
    }
    // On into the last button, where it stays.
    expect(seen).toEqual([...buttons, buttons.at(-1)]);
    seen.length = 0;
    for (let i = 0; i < buttons.length; i++) {
      await page.keyboard.press(outward);
      const f = await focusAt(page);
      seen.push(f.path ?? f.name);
    }
    // Back past the first button to the row.
    expect(seen).toEqual([buttons[1], buttons[0], "/home/user/Videos"]);

    // The up and down arrows from a button go on to a row, as from the row.
    await page.keyboard.press(inward);
    await page.keyboard.press("ArrowDown");
    const below = await page.evaluate(() => (document.querySelector('.contents-row[data-path="/home/user/Videos"]')!.nextElementSibling as HTMLElement).dataset.path);
    expect((await focusAt(page)).path).toBe(below);
    expect(errors).toEqual([]);
  });
});

/** The contents list as Chromium hands it to a screen reader: its one grid. */
async function contentsGrid(page: Page): Promise<AxNode> {
  const grids = axFindAll(await accessibilityTree(page), (n) => n.role === "grid");
  expect(grids).toHaveLength(1);
  return grids[0];
}

/** What each row shows on screen, as "name, size, share" (a focused or hovered row shows its buttons instead of its share). */
const shownRows = (page: Page) =>
  page.locator(".contents-row").evaluateAll((rows) =>
    rows.map((r) => {
      const cell = (selector: string) => r.querySelector(selector)?.textContent ?? "";
      return `${cell(".item-name-cut")}${cell(".item-name-tail")}, ${cell(".row-size")}, ${cell(".row-share")}`;
    }),
  );

describe("the contents list to a screen reader", () => {
  it("is a grid named by its folder, of focusable rows that say their figures and whether they are marked", async () => {
    const { page, errors } = await openAtResults();
    const shown = await shownRows(page);
    expect(shown.length).toBeGreaterThan(4);
    let grid = await contentsGrid(page);
    expect(grid.name).toBe("Contents of /home/user");
    expect(grid.children.map((r) => ({ role: r.role, name: r.name, focusable: r.props.focusable }))).toEqual(
      shown.map((name) => ({ role: "row", name, focusable: true })),
    );
    // Name, size and share are cells of their own.
    expect(new Set(grid.children.flatMap((r) => r.children.map((c) => c.role)))).toEqual(new Set(["gridcell"]));

    // A marked row says so after its figures; the others stay as they were.
    const marked = "/home/user/Downloads";
    const index = (await page.locator(".contents-row").evaluateAll((rows) => rows.map((r) => (r as HTMLElement).dataset.path))).indexOf(marked);
    await pressUntil(page, "Tab", (f) => f.path !== null, 4);
    await rowByArrows(page, marked);
    await markFocusedRow(page);
    await expect.poll(() => page.locator(".contents-row .row-name-marked").count()).toBe(1);
    grid = await contentsGrid(page);
    expect(grid.children.map((r) => r.name)).toEqual(shown.map((name, i) => (i === index ? `${name}, Marked for deletion` : name)));

    // Inside it, every row goes with its folder.
    await rowByArrows(page, marked);
    await page.keyboard.press("Enter");
    await expect.poll(() => focusAt(page).then((f) => f.path?.startsWith(`${marked}/`) ?? false)).toBe(true);
    // Out of the list, so that every row shows its share again.
    await page.keyboard.press("Tab");
    grid = await contentsGrid(page);
    expect(grid.name).toBe("Contents of Downloads");
    const inside = await shownRows(page);
    expect(inside.length).toBeGreaterThan(1);
    expect(grid.children.map((r) => r.name)).toEqual(inside.map((name) => `${name}, Marked with its folder`));
    expect(errors).toEqual([]);
  });
});

describe("focus stays on the page when its control goes", () => {
  it.each([
    { close: "Escape", colorScheme: "light", width: 1100, shot: "keyboard-after-result-light" },
    { close: "Done", colorScheme: "dark", width: 1100, shot: "keyboard-after-result-dark" },
    { close: "Escape", colorScheme: "light", width: 760, shot: "keyboard-after-result-narrow" },
  ] as const)("closing the result dialog by $close lands on the row in place of the moved one ($shot)", async ({ close, colorScheme, width, shot }) => {
    const { page, errors } = await openAtResults({ colorScheme, viewport: { width, height: 720 } });
    const moved = "/home/user/Downloads";
    const rowsBefore = await page.locator(".contents-row").evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.path!));
    const inItsPlace = rowsBefore.filter((p) => p !== moved)[rowsBefore.indexOf(moved)];

    await pressUntil(page, "Tab", (f) => f.path !== null, 4);
    await rowByArrows(page, moved);
    await markFocusedRow(page);
    // On from the row, past the chart pane and the scan toast, to the bar.
    await pressUntil(page, "Tab", (f) => f.name === "Move to Trash" && !f.inResults);
    await page.keyboard.press("Enter");
    const confirm = page.getByRole("dialog", { name: "Move 1 item to the Trash?" });
    await confirm.waitFor();
    await pressUntil(page, "Tab", (f) => f.name === "Move to Trash", 6);
    await page.keyboard.press("Enter");
    const result = page.getByRole("dialog", { name: "Moved 1 item to the Trash" });
    await result.waitFor();
    if (close === "Done") await pressUntil(page, "Tab", (f) => f.name === "Done", 6);
    await page.keyboard.press(close === "Done" ? "Enter" : "Escape");
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);

    // The moved row leaves with the next poll; focus ends on the one now in its place.
    await expect.poll(() => page.locator(`.contents-row[data-path="${moved}"]`).count(), { timeout: scaled(10_000) }).toBe(0);
    await expect.poll(() => focusAt(page).then((f) => f.path)).toBe(inItsPlace);
    expect(await rowTabStops(page)).toEqual([inItsPlace]);
    await page.mouse.move(2, 2);
    await waitSettled(page);
    await rig.screenshot(page, shot);
    // The next Tab goes on from the list, not from the top of the page.
    await page.keyboard.press("Shift+Tab");
    expect((await focusAt(page)).inResults).toBe(true);
    expect(errors).toEqual([]);
  });

  it.each([
    { colorScheme: "light", width: 1100, shot: "keyboard-after-unmark-light" },
    { colorScheme: "dark", width: 1100, shot: "keyboard-after-unmark-dark" },
    { colorScheme: "light", width: 760, shot: "keyboard-after-unmark-narrow" },
  ] as const)("unmarking with × goes to the next ×, else the one before, else the contents list ($shot)", async ({ colorScheme, width, shot }) => {
    const { page, errors } = await openAtResults({ colorScheme, viewport: { width, height: 720 } });
    await pressUntil(page, "Tab", (f) => f.path !== null, 4);
    // Largest first in the bar's list: Downloads, Projects, .cache.
    for (const path of ["/home/user/Downloads", "/home/user/Projects", "/home/user/.cache"]) {
      await rowByArrows(page, path);
      await markFocusedRow(page);
    }
    const lastRow = "/home/user/.cache";
    await pressUntil(page, "Tab", (f) => f.name === "Show marked items");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".marked-row").count()).toBe(3);
    // The list follows its toggle: on to the middle row's ×.
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    expect((await focusAt(page)).name).toBe("Unmark Projects");

    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".marked-row").count()).toBe(2);
    expect((await focusAt(page)).name).toBe("Unmark .cache");
    await page.mouse.move(2, 2);
    await waitSettled(page);
    await rig.screenshot(page, shot);

    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".marked-row").count()).toBe(1);
    expect((await focusAt(page)).name).toBe("Unmark Downloads");

    // The last × takes the bar with it: the contents list's row takes focus.
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".trash-bar").count()).toBe(0);
    expect((await focusAt(page)).path).toBe(lastRow);
    expect(errors).toEqual([]);
  });

  it("Back out of the last level lands on the row it came from", async () => {
    const { page, errors } = await openAtResults();
    await page.locator('.contents-row[data-path="/home/user/Empty"]').focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => focusAt(page).then((f) => f.name)).toBe("Back");
    await page.keyboard.press("Enter");
    await expect.poll(() => focusAt(page).then((f) => f.path)).toBe("/home/user/Empty");
    expect(errors).toEqual([]);
  });

  it("Dismiss on the scan toast goes back to where focus was before the toast took it", async () => {
    const { page, errors } = await openAtResults();
    // Unreadable folders keep the finished toast until it is dismissed.
    const toast = page.locator(".scan-toast");
    await toast.waitFor();
    await pressUntil(page, "Tab", (f) => f.path !== null, 4);
    let before: Focus | null = null;
    for (let i = 0; i < 40; i++) {
      const was = await focusAt(page);
      await page.keyboard.press("Tab");
      if (await page.evaluate(() => !!document.activeElement?.closest(".scan-toast"))) {
        before = was;
        break;
      }
    }
    expect(before).not.toBeNull();
    expect(before!.tag).not.toBe("BODY");
    await pressUntil(page, "Tab", (f) => f.name === "Dismiss", 4);
    await page.keyboard.press("Enter");
    await toast.waitFor({ state: "detached" });
    expect(await focusAt(page)).toEqual(before);
    expect(errors).toEqual([]);
  });
});
