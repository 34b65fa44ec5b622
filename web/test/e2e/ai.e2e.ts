// The AI screens in Chromium against the mock: "What is this?" cards, the
// Suggestions tab and the hide dialog, by pointer and by keyboard, with
// screenshots in light, dark, a narrow window and Arabic.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { homeAiFacts } from "../mock/ai";
import { aiScenario, basicScenario } from "../mock/scenario";
import { file } from "../mock/tree";
import { accessibilityTree, axFindAll, openScannedHome, useRig, waitSettled, type OpenOptions } from "./rig";
import { text } from "./texts";
import { scaled } from "../timeScale";

const rig = useRig(() => ({ ...aiScenario(), scannedAtStart: null, pollsToComplete: 1 }));

const factWhat = (at: string) => homeAiFacts().find((f) => f.at === at)!.what;

/** Scans /home/user and waits until the back end said the AI service is there. */
async function openWithAi(options: OpenOptions = {}) {
  const opened = await openScannedHome(rig, options);
  const locale = options.locale ?? "en";
  await opened.page.locator(".sidebar-tab", { hasText: text(locale, "tabs.suggestions") }).waitFor();
  return opened;
}

/** Clicks the row's "What is this?" button, which shows while the pointer is on the row. */
async function explainRow(page: Page, path: string, locale = "en") {
  const row = page.locator(`.contents-row[data-path="${path}"]`);
  const asked = rig.mock.requests("ai_insights").length;
  for (let attempt = 0; ; attempt++) {
    try {
      await page.mouse.move(2, 2);
      await row.hover();
      await row.getByRole("button", { name: text(locale, "ai.explain") }).click({ timeout: scaled(3000) });
      break;
    } catch (e) {
      // A poll may redraw the list under the pointer; try the hover again.
      if (attempt === 3) throw e;
    }
  }
  await expect.poll(() => rig.mock.requests("ai_insights").length).toBeGreaterThan(asked);
}

/** Right-clicks a suggestion row and chooses an entry of the menu it opens. */
async function chooseFromRowMenu(page: Page, index: number, entry: string) {
  const before = await page.evaluate(() => window.__menus!.length);
  await page.locator(".ai-rows > li").nth(index).click({ button: "right" });
  await page.waitForFunction((n) => window.__menus!.length > n, before);
  await page.evaluate((label) => window.__menus!.at(-1)!.entries.find((e) => e.text === label)!.action(), entry);
}

const looks: Array<[string, OpenOptions]> = [
  ["light", {}],
  ["dark", { colorScheme: "dark" }],
  ["narrow", { viewport: { width: 760, height: 640 } }],
  ["arabic", { locale: "ar" }],
];

const panel = (page: Page, locale = "en") => page.getByRole("dialog", { name: text(locale, "ai.explain") });
const suggestionsTab = (page: Page, locale = "en") => page.locator(".sidebar-tab", { hasText: text(locale, "tabs.suggestions") });

describe("What is this?", () => {
  it("opens a card with the answer from a row; Escape closes the newest card", async () => {
    const { page, errors } = await openWithAi();
    await explainRow(page, "/home/user/Videos");
    const card = panel(page).getByRole("region", { name: "/home/user/Videos" });
    await card.getByText(/A folder named “Videos”/).waitFor();
    expect(JSON.parse(rig.mock.requests("ai_insights").at(-1)!.body!)).toEqual({
      path: "/home/user/Videos",
      lang: "en",
      consent: true,
      review_ai: false,
    });

    await explainRow(page, "/home/user/Projects");
    await panel(page).getByRole("region", { name: "/home/user/Projects" }).waitFor();
    await expect.poll(() => panel(page).getByRole("region").count()).toBe(2);
    await panel(page).getByRole("group", { name: "Move window" }).focus();
    await page.keyboard.press("Escape");
    await expect.poll(() => panel(page).getByRole("region").count()).toBe(1);
    expect(await panel(page).getByRole("region").getAttribute("aria-label")).toBe("/home/user/Videos");
    await page.keyboard.press("Escape");
    await expect.poll(() => panel(page).count()).toBe(0);
    expect(errors).toEqual([]);
  });

  it("shows a failed request's message and answers on Try again", async () => {
    const { page } = await openWithAi();
    rig.mock.script("ai_insights", { status: 500, text: "ai_rate_limited" });
    await explainRow(page, "/home/user/Downloads");
    await panel(page).getByRole("alert").getByText("AI is receiving too many requests.", { exact: false }).waitFor();
    await panel(page).getByRole("button", { name: "Try again" }).click();
    await expect.poll(() => panel(page).getByRole("alert").count()).toBe(0);
    await panel(page).getByRole("region", { name: "/home/user/Downloads" }).getByText(/A folder named “Downloads”/).waitFor();
  });

  it("stays over the chart in a narrow window, leaving the sidebar usable, and is moved by the arrow keys", async () => {
    const { page } = await openWithAi({ viewport: { width: 760, height: 600 } });
    await explainRow(page, "/home/user/Videos");
    const box = async () => (await panel(page).boundingBox())!;
    await panel(page).getByText(/A folder named “Videos”/).waitFor();
    await suggestionsTab(page).click();
    const reviewAgain = page.getByRole("button", { name: "Review again" });
    await reviewAgain.waitFor();
    const pane = (await page.locator(".chart-pane").boundingBox())!;
    const start = await box();
    expect(start.x).toBeGreaterThanOrEqual(pane.x + 12);
    expect(start.x + start.width).toBeLessThanOrEqual(760 - 12);
    // Nothing covers the sidebar's button: a trial click finds it on top.
    await reviewAgain.click({ trial: true, timeout: scaled(10_000) });
    await panel(page).getByRole("group", { name: "Move window" }).focus();
    for (let i = 0; i < 30; i++) await page.keyboard.press("Shift+ArrowLeft");
    expect((await box()).x).toBe(pane.x + 12);
    // The 340 px pane leaves the 308 px panel 8 px of play: a 10 px step
    // stops at the pane's right margin.
    await page.keyboard.press("ArrowRight");
    const moved = await box();
    expect(moved.x + moved.width).toBe(pane.x + pane.width - 12);
    await reviewAgain.click({ trial: true, timeout: scaled(10_000) });
  });
});

describe("the Suggestions tab", () => {
  it("lists the review largest first; hiding one lowers the count", async () => {
    const { page, errors } = await openWithAi();
    await suggestionsTab(page).click();
    const rows = page.locator(".ai-rows > li");
    await expect.poll(() => rows.count()).toBe(4);
    expect(await rows.evaluateAll((list) => list.map((r) => (r as HTMLElement).dataset.path))).toEqual([
      "/home/user/Videos/holiday.mkv",
      "/home/user/Downloads/installer.iso",
      "/home/user/Projects/web/node_modules",
      "/home/user/.cache/thumbnails",
    ]);
    await rows.first().getByText(factWhat("Videos/holiday.mkv")).waitFor();
    await expect.poll(() => suggestionsTab(page).locator(".sidebar-pill").textContent()).toBe("4");

    // Hide the video from its row's menu, through the dialog.
    await chooseFromRowMenu(page, 0, text("en", "contextMenu.exclude"));
    expect(await page.evaluate(() => window.__menus!.at(-1)!.path)).toBe("/home/user/Videos/holiday.mkv");
    const dialog = page.getByRole("dialog", { name: "Hide this item?" });
    await dialog.getByRole("button", { name: "Hide", exact: true }).click();
    await expect.poll(() => suggestionsTab(page).locator(".sidebar-pill").textContent()).toBe("3");
    await expect.poll(() => rows.count()).toBe(3);
    expect(rig.mock.requests("ai_set_excluded").map((r) => JSON.parse(r.body!))).toEqual([
      { path: "/home/user/Videos/holiday.mkv", excluded: true },
    ]);
    // Leaving and coming back shows the same review without asking again.
    const asked = rig.mock.requests("ai_insights").length;
    await page.locator(".sidebar-tab").first().click();
    await suggestionsTab(page).click();
    await expect.poll(() => rows.count()).toBe(3);
    expect(rig.mock.requests("ai_insights")).toHaveLength(asked);
    expect(errors).toEqual([]);
  });

  it("marks an item with its box", async () => {
    const { page } = await openWithAi();
    await suggestionsTab(page).click();
    const box = page.getByRole("checkbox", { name: "Mark holiday.mkv for deletion" });
    await box.click();
    await expect.poll(() => box.isChecked()).toBe(true);
    await page.getByRole("region", { name: "Marked for deletion" }).waitFor();
    expect(rig.mock.requests("trash_check").map((r) => r.body)).toContain("/home/user/Videos/holiday.mkv");
  });
});

describe("the Suggestions tab to a screen reader", () => {
  it("names each box with its item and its folder, and says when it is ticked", async () => {
    const { page, errors } = await openWithAi();
    await suggestionsTab(page).click();
    await expect.poll(() => page.locator(".ai-rows > li").count()).toBe(4);
    const boxes = async () =>
      axFindAll(await accessibilityTree(page), (n) => n.role === "checkbox").map((n) => ({ name: n.name, folder: n.description, checked: n.props.checked }));
    const unticked = [
      { name: "Mark holiday.mkv for deletion", folder: "/home/user/Videos/", checked: "false" },
      { name: "Mark installer.iso for deletion", folder: "/home/user/Downloads/", checked: "false" },
      { name: "Mark node_modules for deletion", folder: "/home/user/Projects/web/", checked: "false" },
      { name: "Mark thumbnails for deletion", folder: "/home/user/.cache/", checked: "false" },
    ];
    expect(await boxes()).toEqual(unticked);

    await page.getByRole("checkbox", { name: "Mark installer.iso for deletion" }).click();
    await page.getByRole("region", { name: "Marked for deletion" }).waitFor();
    await expect.poll(boxes).toEqual(unticked.map((b, i) => (i === 1 ? { ...b, checked: "true" } : b)));
    expect(errors).toEqual([]);
  });
});

/** The focused element: its label, else its path, else its text. */
function focused(page: Page) {
  return page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    return el?.getAttribute("aria-label") ?? el?.dataset.path ?? el?.textContent?.trim() ?? "";
  });
}

/** Presses Tab `times` times and answers what had focus after each press. */
async function tabWalk(page: Page, times: number) {
  const seen: string[] = [];
  for (let i = 0; i < times; i++) {
    await page.keyboard.press("Tab");
    seen.push(await focused(page));
  }
  return seen;
}

describe("by keyboard", () => {
  it("opens cards with ?, walks a card, and Escape hands focus back to the row that asked", async () => {
    const { page, errors } = await openWithAi();
    await page.locator('.contents-row[data-path="/home/user/Videos"]').focus();
    await page.keyboard.press("?");
    await panel(page).getByText(/A folder named “Videos”/).waitFor();
    expect(await focused(page)).toBe("/home/user/Videos");
    expect(await tabWalk(page, 2)).toEqual(["Show in file manager", "What AI sees"]);

    // The dialog keeps focus on its one button, and Escape returns to the link.
    await page.keyboard.press("Enter");
    await page.getByRole("dialog", { name: "What AI sees" }).waitFor();
    expect(await tabWalk(page, 2)).toEqual(["Done", "Done"]);
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: "What AI sees" }).waitFor({ state: "detached" });
    expect(await focused(page)).toBe("What AI sees");
    expect(await panel(page).getByRole("region").count()).toBe(1);

    // A second card from another row; Escape closes it and goes back to that row.
    await page.locator('.contents-row[data-path="/home/user/Projects"]').focus();
    await page.keyboard.press("?");
    await panel(page).getByText(/A folder named “Projects”/).waitFor();
    expect(await focused(page)).toBe("/home/user/Projects");
    await page.keyboard.press("Escape");
    await expect.poll(() => panel(page).getByRole("region").count()).toBe(1);
    expect(await page.evaluate(() => (document.activeElement as HTMLElement).dataset.path)).toBe("/home/user/Projects");

    // Asking again brings the open card forward; its Escape closes the panel.
    await page.locator('.contents-row[data-path="/home/user/Videos"]').focus();
    await page.keyboard.press("?");
    await expect.poll(() => focused(page)).toBe("/home/user/Videos");
    await page.keyboard.press("Escape");
    await expect.poll(() => panel(page).count()).toBe(0);
    expect(await page.evaluate(() => (document.activeElement as HTMLElement).dataset.path)).toBe("/home/user/Videos");
    expect(errors).toEqual([]);
  });

  it("after a tab switch hands focus back to the row drawn anew, or to the panel's place, never the page", async () => {
    const { page, errors } = await openWithAi();
    const videos = page.locator('.contents-row[data-path="/home/user/Videos"]');
    const onPage = () => page.evaluate(() => document.activeElement === document.body || document.activeElement === null);
    await videos.focus();
    await page.keyboard.press("?");
    await panel(page).getByText(/A folder named “Videos”/).waitFor();
    await suggestionsTab(page).click();
    await page.locator(".sidebar-tab").first().click();
    await videos.focus();
    await page.keyboard.press("?");
    await expect.poll(() => focused(page)).toBe("/home/user/Videos");
    await page.keyboard.press("Escape");
    await expect.poll(() => panel(page).count()).toBe(0);
    expect(await onPage()).toBe(false);
    expect(await page.evaluate(() => (document.activeElement as HTMLElement).dataset.path)).toBe("/home/user/Videos");

    // The row is not drawn at all once Suggestions is open: focus goes where
    // the panel sat in the tab order.
    await videos.focus();
    await page.keyboard.press("?");
    await panel(page).getByText(/A folder named “Videos”/).waitFor();
    await suggestionsTab(page).click();
    await panel(page).getByRole("region", { name: "/home/user/Videos" }).focus();
    await page.keyboard.press("Escape");
    await expect.poll(() => panel(page).count()).toBe(0);
    expect(await onPage()).toBe(false);
    expect(await page.evaluate(() => (document.activeElement as HTMLElement).tabIndex)).toBeGreaterThanOrEqual(0);
    expect(errors).toEqual([]);
  });

  it("opens the Suggestions tab, marks with Space and keeps focus through Review again", async () => {
    const { page, errors } = await openWithAi();
    await page.locator(".sidebar-tab").first().focus();
    expect(await tabWalk(page, 1)).toEqual([expect.stringContaining("Suggestions")]);
    await page.keyboard.press("Enter");
    await page.locator(".ai-rows > li").first().waitFor();
    expect(await tabWalk(page, 4)).toEqual(["Hidden", "Review again", "What AI sees", "Mark holiday.mkv for deletion"]);

    const box = page.getByRole("checkbox", { name: "Mark holiday.mkv for deletion" });
    await page.keyboard.press("Space");
    await expect.poll(() => box.isChecked()).toBe(true);
    await page.keyboard.press("Space");
    await expect.poll(() => box.isChecked()).toBe(false);

    // The button goes while the review runs; focus comes back to it after.
    const asked = rig.mock.requests("ai_insights").length;
    await page.getByRole("button", { name: "Review again" }).focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => rig.mock.requests("ai_insights").length).toBe(asked + 1);
    await expect.poll(() => focused(page)).toBe("Review again");
    expect(errors).toEqual([]);
  });

  it("traps focus in the hide dialog, returns it on Escape, and gives it to the next row once hidden", async () => {
    const { page, errors } = await openWithAi();
    const dialog = page.getByRole("dialog", { name: "Hide this item?" });
    const askToHide = async () => {
      const before = await page.evaluate(() => window.__menus?.length ?? 0);
      await page.locator('.contents-row[data-path="/home/user/Downloads"]').focus();
      await page.keyboard.press("Shift+F10");
      await page.waitForFunction((n) => (window.__menus?.length ?? 0) > n, before);
      await page.evaluate(() => window.__menus!.at(-1)!.entries.find((e) => e.text === "Hide")!.action());
      await dialog.waitFor();
    };
    await askToHide();
    expect(await focused(page)).toBe("Cancel");
    const walk = await tabWalk(page, 6);
    expect(new Set(walk)).toEqual(new Set(["Cancel", "Hide", ""]));
    expect(await page.evaluate(() => document.activeElement?.closest("[role=dialog]") !== null)).toBe(true);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    expect(await page.evaluate(() => (document.activeElement as HTMLElement).dataset.path)).toBe("/home/user/Downloads");

    const next = await page.evaluate(
      () => (document.querySelector('.contents-row[data-path="/home/user/Downloads"]')!.nextElementSibling as HTMLElement).dataset.path,
    );
    await askToHide();
    await page.getByRole("button", { name: "Hide", exact: true }).focus();
    await page.keyboard.press("Enter");
    await dialog.waitFor({ state: "detached" });
    await expect.poll(() => page.locator('.contents-row[data-path="/home/user/Downloads"]').count()).toBe(0);
    await expect.poll(() => page.evaluate(() => (document.activeElement as HTMLElement).dataset.path)).toBe(next);
    expect(errors).toEqual([]);
  });
});

describe("a build without an AI endpoint", () => {
  const noService = () => rig.mock.setScenario({ ...basicScenario(), pollsToComplete: 1 });
  const hiddenTab = (page: Page, locale = "en") => page.locator(".sidebar-tab", { hasText: text(locale, "tabs.excluded") });

  /** Hides a row's item with its Hide button, through the dialog. */
  async function hideRow(page: Page, path: string, locale = "en") {
    const row = page.locator(`.contents-row[data-path="${path}"]`);
    await page.mouse.move(2, 2);
    await row.hover();
    await row.getByRole("button", { name: text(locale, "sidebar.hide") }).click();
    const dialog = page.getByRole("dialog", { name: text(locale, "hidden.title") });
    await dialog.getByRole("button", { name: text(locale, "sidebar.hide"), exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    await expect.poll(() => row.count()).toBe(0);
  }

  it("asks once and offers neither What is this?, its key nor the Suggestions tab, but hides and shows again", async () => {
    noService();
    const { page, errors } = await openScannedHome(rig);
    await expect.poll(() => rig.mock.requests("ai_insights").length).toBe(1);
    const row = page.locator('.contents-row[data-path="/home/user/Videos"]');
    await row.hover();
    expect(await row.getByRole("button", { name: "What is this?" }).count()).toBe(0);
    expect(await page.locator(".sidebar-tab").allTextContents()).toEqual(["Contents", "Hidden"]);
    await row.focus();
    await page.keyboard.press("?");
    await page.waitForTimeout(300);
    expect(await panel(page).count()).toBe(0);
    expect(rig.mock.requests("ai_insights")).toHaveLength(1);

    await hideRow(page, "/home/user/Videos");
    expect(rig.mock.requests("ai_set_excluded").map((r) => JSON.parse(r.body!))).toEqual([{ path: "/home/user/Videos", excluded: true }]);
    await expect.poll(() => hiddenTab(page).locator(".sidebar-pill").textContent()).toBe("1");
    await hiddenTab(page).click();
    const hidden = page.locator(".c-excluded-items > li");
    expect(await hidden.locator(".hidden-path").getAttribute("title")).toBe("/home/user/Videos");
    await hidden.getByRole("button", { name: "Show again" }).click();
    await page.getByRole("heading", { name: "To hide folders:" }).waitFor();
    await page.locator(".sidebar-tab").first().click();
    await row.waitFor();
    expect(errors).toEqual([]);
  });

  it.each(looks)("%s: the Hidden tab, empty and with an item", async (name, options) => {
    noService();
    const locale = options.locale ?? "en";
    const { page, errors } = await openScannedHome(rig, options);
    await hiddenTab(page, locale).click();
    await page.getByRole("heading", { name: text(locale, "exclude.title") }).waitFor();
    await page.mouse.move(2, 2);
    await waitSettled(page);
    await rig.screenshot(page, `hidden-tab-empty-${name}`);
    await page.locator(".sidebar-tab").first().click();
    await hideRow(page, "/home/user/Downloads", locale);
    await hiddenTab(page, locale).click();
    await page.locator(".c-excluded-items > li").waitFor();
    await page.mouse.move(2, 2);
    await waitSettled(page);
    await rig.screenshot(page, `hidden-tab-${name}`);
    expect(errors).toEqual([]);
  });
});

describe("screenshots", () => {
  it.each(looks)("%s: the panel, the tab and the dialogs", async (name, options) => {
    const locale = options.locale ?? "en";
    const { page, errors } = await openWithAi(options);
    await explainRow(page, "/home/user/Projects", locale);
    await suggestionsTab(page, locale).click();
    await page.locator(".ai-rows > li").first().waitFor();
    const projects = panel(page, locale).getByRole("region", { name: "/home/user/Projects" });
    await projects.getByText(/A folder named/).waitFor();
    await page.mouse.move(2, 2);
    await rig.screenshot(page, `ai-panel-tab-${name}`);

    await panel(page, locale).getByRole("button", { name: text(locale, "ai.sees.link") }).click();
    await page.getByRole("dialog", { name: text(locale, "ai.sees.link") }).waitFor();
    await rig.screenshot(page, `ai-sees-${name}`);
    await page.keyboard.press("Escape");

    await chooseFromRowMenu(page, 1, text(locale, "contextMenu.exclude"));
    await page.getByRole("dialog", { name: text(locale, "hidden.title") }).waitFor();
    await rig.screenshot(page, `ai-hide-${name}`);
    expect(errors).toEqual([]);
  });
});

describe("long names", () => {
  const long = "family-holiday-in-the-mountains-summer-2019-full-length-4k-master.mkv";
  const longPath = `/home/user/Videos/${long}`;
  const withLongName = () => {
    const base = aiScenario();
    const tree = base.tree;
    tree.children.find((c) => c.name === "Videos")!.children.push(file(long, 6 * 1024 ** 3));
    rig.mock.setScenario({
      ...base,
      tree,
      scannedAtStart: null,
      pollsToComplete: 1,
      ai: {
        ...base.ai,
        facts: [
          ...base.ai.facts,
          { at: `Videos/${long}`, rule: "video", category: "user", what: "A long personal video, kept in full resolution.", inReview: true },
        ],
      },
    });
  };

  it.each(looks)("%s: cut in Suggestions rows and card headers, read whole in their tooltips", async (name, options) => {
    withLongName();
    const locale = options.locale ?? "en";
    const { page, errors } = await openWithAi(options);
    // Into Videos, where the long name is a row that can ask.
    await page.locator('.contents-row[data-path="/home/user/Videos"]').click();
    await explainRow(page, longPath, locale);
    const card = panel(page, locale).getByRole("region", { name: longPath });
    await card.getByText("A long personal video", { exact: false }).waitFor();
    await suggestionsTab(page, locale).click();
    const row = page.locator(`.ai-rows > li[data-path="${longPath}"]`);
    await row.waitFor();
    for (const el of [row.locator(".ai-row-name"), card.locator(".ai-card-name")]) {
      // Cut on screen, whole in the tooltip.
      expect(await el.evaluate((e) => e.scrollWidth > e.clientWidth)).toBe(true);
      expect(await el.getAttribute("title")).toBe(`\u2066${long}\u2069`);
    }
    await page.mouse.move(2, 2);
    await rig.screenshot(page, `ai-long-name-${name}`);
    expect(errors).toEqual([]);
  });
});
