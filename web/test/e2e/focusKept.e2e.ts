// A keyboard user in Chromium against the mock goes through every action the
// results view offers to keys (the tabs, the rows and their menu, the scan
// toast, the trash bar and its dialogs, first shown and then switched off)
// and after each one focus must be on a control the user can see, ringed and
// uncovered, never on the page itself. Rows and controls are found by their classes and paths,
// the menu's entries and dialogs' texts through the page's catalogues, so
// the walk holds in any language.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { aiScenario } from "../mock/scenario";
import { focusNow } from "./focusCheck";
import { openScannedHome, pressWhatIsThis, useRig, waitSettled } from "./rig";
import { text } from "./texts";
import { scaled } from "../timeScale";

const rig = useRig(() => ({ ...aiScenario(), scannedAtStart: null, pollsToComplete: 1 }));

const HOME = "/home/user";
const row = (name: string) => `.contents-row[data-path="${HOME}/${name}"]`;

/** Presses `key` until the focused element matches `selector`; keys only, as a user would. */
async function keyTo(page: Page, selector: string, key = "Tab", limit = 60): Promise<void> {
  for (let i = 0; i < limit; i++) {
    if (await page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector)) return;
    await page.keyboard.press(key);
  }
  throw new Error(`${key} never reached ${selector} (focus at ${(await focusNow(page)).at})`);
}

/** From inside the contents list, Home then ArrowDown to the row of `name`. */
async function rowTo(page: Page, name: string): Promise<void> {
  await keyTo(page, ".contents-row");
  await page.keyboard.press("Home");
  await keyTo(page, row(name), "ArrowDown", 20);
}

/**
 * Opens the focused row's menu with Shift+F10 and runs the entry of `key`.
 * The menu is native, outside the page: the test hook hands over its
 * entries, and running one is what Enter on it does.
 */
async function menu(page: Page, locale: string, key: string): Promise<void> {
  const before = await page.evaluate(() => window.__menus!.length);
  await page.keyboard.press("Shift+F10");
  await page.waitForFunction((n) => window.__menus!.length > n, before);
  const label = text(locale, key);
  await page.evaluate((l) => {
    const entry = window.__menus!.at(-1)!.entries.find((e) => e.text === l);
    if (!entry?.enabled) throw new Error(`no enabled entry ${l}`);
    entry.action();
  }, label);
}

const gone = (page: Page, selector: string) => page.locator(selector).first().waitFor({ state: "detached" });
const shown = (page: Page, selector: string) => page.locator(selector).first().waitFor();
const marked = (page: Page, n: number) => expect.poll(() => page.locator(".marked-row-unmark").count()).toBe(n);
/** The first card of the explanation panel. */
const card = (page: Page) => page.getByRole("dialog").getByRole("region").first();
const notBusy = (page: Page) => page.waitForFunction(() => document.querySelector(".main-window [aria-busy=true]") === null, null, { timeout: scaled(20_000) });

interface Step {
  name: string;
  run: (page: Page, locale: string) => Promise<void>;
  /** Saves a screenshot of the focused state once the step is done. */
  shot?: string;
}

const markByMenu = (name: string): Step => ({
  name: `Mark for deletion from ${name}'s menu`,
  run: async (page, locale) => {
    const before = await page.locator(".contents-row .row-name-marked").count();
    await rowTo(page, name);
    await menu(page, locale, "contextMenu.markForDeletion");
    await expect.poll(() => page.locator(".contents-row .row-name-marked").count()).toBe(before + 1);
  },
});

/** Hides a row through its menu and the dialog's Hide button; the row leaves. */
const hideByMenu = (name: string, dontAskAgain: boolean): Step => ({
  name: `Hide ${name} from its menu${dontAskAgain ? ", ticking don't show again" : ""}`,
  run: async (page, locale) => {
    await rowTo(page, name);
    await menu(page, locale, "contextMenu.exclude");
    await shown(page, ".dialog-panel");
    if (dontAskAgain) {
      await keyTo(page, ".dialog-panel input[type=checkbox]");
      await page.keyboard.press("Space");
    }
    await keyTo(page, ".dialog-panel .btn-primary");
    await page.keyboard.press("Enter");
    await gone(page, row(name));
  },
});

// In order, on one page: each step starts where the one before left focus.
const steps: Step[] = [
  {
    name: "the scan toast's unreadable details",
    run: async (page) => {
      await keyTo(page, ".scan-toast-warn");
      await page.keyboard.press("Enter");
      await shown(page, ".scan-toast-details");
    },
  },
  {
    name: "Dismiss on the scan toast",
    run: async (page) => {
      await keyTo(page, ".scan-toast .icon-btn");
      await page.keyboard.press("Enter");
      await gone(page, ".scan-toast");
    },
  },
  {
    name: "End, Home and the arrows in the contents list",
    run: async (page) => {
      await keyTo(page, ".contents-row");
      for (const key of ["End", "Home", "ArrowDown", "ArrowUp"]) await page.keyboard.press(key);
    },
  },
  {
    name: "Enter on a folder row",
    run: async (page) => {
      await rowTo(page, "Videos");
      await page.keyboard.press("Enter");
      await shown(page, row("Videos/holiday.mkv"));
    },
  },
  {
    name: "Enter on a file row, which opens its menu",
    run: async (page) => {
      const before = await page.evaluate(() => window.__menus!.length);
      await page.keyboard.press("Enter");
      await page.waitForFunction((n) => window.__menus!.length > n, before);
    },
  },
  {
    name: "Back",
    run: async (page) => {
      await keyTo(page, ".nav-back", "Shift+Tab");
      await page.keyboard.press("Enter");
      await shown(page, row("Videos"));
    },
  },
  {
    name: "a crumb of the breadcrumb",
    run: async (page) => {
      await rowTo(page, "Projects");
      await page.keyboard.press("Enter");
      await shown(page, row("Projects/web"));
      await keyTo(page, ".breadcrumb-button:not(.breadcrumb-current)");
      await page.keyboard.press("Enter");
      await shown(page, row("Projects"));
    },
  },
  {
    name: "? on a row, which asks what it is",
    run: async (page) => {
      await rowTo(page, "Videos");
      await pressWhatIsThis(page);
      await card(page).waitFor();
    },
  },
  {
    name: "Escape on the row, which closes the card",
    run: async (page) => {
      await page.keyboard.press("Escape");
      await card(page).waitFor({ state: "detached" });
    },
  },
  { name: "Show in file manager from a row's menu", run: (page, locale) => menu(page, locale, "fileManager.other") },
  markByMenu("Downloads"),
  markByMenu("Projects"),
  markByMenu(".cache"),
  {
    name: "Unmark from a row's menu",
    run: async (page, locale) => {
      await rowTo(page, "Projects");
      await menu(page, locale, "contextMenu.unmark");
      await expect.poll(() => page.locator(`${row("Projects")} .row-name-marked`).count()).toBe(0);
    },
  },
  markByMenu("Projects"),
  {
    name: "a hide dialog cancelled with Escape",
    run: async (page, locale) => {
      await rowTo(page, ".local");
      await menu(page, locale, "contextMenu.exclude");
      await shown(page, ".dialog-panel");
      await page.keyboard.press("Escape");
      await gone(page, ".dialog-panel");
    },
  },
  hideByMenu(".local", false),
  hideByMenu("lost+found", true),
  {
    name: "the Hidden tab",
    run: async (page) => {
      await keyTo(page, ".sidebar-tab:last-of-type", "Shift+Tab");
      await page.keyboard.press("Enter");
      await shown(page, ".show-again");
    },
  },
  {
    name: "Show again on the first of two hidden items",
    run: async (page) => {
      await keyTo(page, ".show-again");
      await page.keyboard.press("Enter");
      await expect.poll(() => page.locator(".show-again").count()).toBe(1);
    },
    shot: "show-again",
  },
  {
    name: "Show again on the last hidden item",
    run: async (page) => {
      await keyTo(page, ".show-again");
      await page.keyboard.press("Enter");
      await gone(page, ".show-again");
    },
  },
  {
    name: "the Suggestions tab",
    run: async (page) => {
      await keyTo(page, ".sidebar-tab:nth-of-type(2)", "Shift+Tab");
      await page.keyboard.press("Enter");
      await expect.poll(() => page.locator(".sidebar-tab:nth-of-type(2)").getAttribute("aria-pressed")).toBe("true");
    },
  },
  {
    name: "the Contents tab",
    run: async (page) => {
      await keyTo(page, ".sidebar-tab:first-of-type", "Shift+Tab");
      await page.keyboard.press("Enter");
      await shown(page, row("Videos"));
    },
  },
  {
    name: "the trash bar's list toggle",
    run: async (page) => {
      await keyTo(page, ".trash-bar-toggle");
      await page.keyboard.press("Enter");
      await marked(page, 3);
    },
  },
  {
    name: "× on a marked item",
    run: async (page) => {
      // The list follows its toggle: the first item's ×.
      await page.keyboard.press("Tab");
      await page.keyboard.press("Enter");
      await marked(page, 2);
    },
  },
  {
    name: "Unmark all",
    run: async (page) => {
      await keyTo(page, ".trash-bar .btn-secondary");
      await page.keyboard.press("Enter");
      await gone(page, ".trash-bar");
    },
  },
  markByMenu("Downloads"),
  markByMenu("Projects"),
  {
    name: "Move to Trash, then Escape on the confirmation",
    run: async (page) => {
      await keyTo(page, ".trash-bar .btn-danger");
      await page.keyboard.press("Enter");
      await shown(page, ".dialog-panel");
      await page.keyboard.press("Escape");
      await gone(page, ".dialog-panel");
    },
  },
  {
    name: "Move to Trash, confirmed with don't ask again ticked",
    run: async (page) => {
      await keyTo(page, ".trash-bar .btn-danger");
      await page.keyboard.press("Enter");
      await shown(page, ".dialog-panel input[type=checkbox]");
      await keyTo(page, ".dialog-panel input[type=checkbox]");
      await page.keyboard.press("Space");
      await keyTo(page, ".dialog-panel .btn-danger");
      await page.keyboard.press("Enter");
      await shown(page, "#trash-result-title");
    },
  },
  {
    name: "Done on the result, with don't show again ticked",
    run: async (page) => {
      await keyTo(page, ".dialog-panel input[type=checkbox]");
      await page.keyboard.press("Space");
      await keyTo(page, ".dialog-panel .btn-secondary");
      await page.keyboard.press("Enter");
      await gone(page, ".dialog-panel");
      await gone(page, row("Downloads"));
    },
  },
  markByMenu("Videos"),
  markByMenu(".cache"),
  {
    name: "Move to Trash with both dialogs switched off",
    run: async (page) => {
      await keyTo(page, ".trash-bar .btn-danger");
      await page.keyboard.press("Enter");
      await gone(page, ".trash-bar");
      await gone(page, row("Videos"));
    },
    shot: "moved",
  },
  {
    name: "Rescan",
    run: async (page) => {
      await keyTo(page, ".nav-button-end", "Shift+Tab");
      await page.keyboard.press("Enter");
      await expect.poll(() => rig.mock.requests("tree_rescan_subtree").length).toBe(1);
      await notBusy(page);
    },
    shot: "rescanned",
  },
];

describe("focus after every key action of the results view", () => {
  // Each page goes through both dialog settings: its first move shows both
  // dialogs and ticks their boxes, which switches them off for the second.
  const cases = [
    { width: 1280, height: 800, locale: "en", colorScheme: "light" },
    { width: 760, height: 800, locale: "ar", colorScheme: "dark" },
    // 1280 x 800 at 200 % zoom.
    { width: 640, height: 400, locale: "en", colorScheme: "dark" },
  ] as const;

  it.each(cases)("$width x $height, $locale, $colorScheme: focus stays on a visible control", async ({ width, height, locale, colorScheme }) => {
    const { page, errors } = await openScannedHome(rig, { locale, colorScheme, viewport: { width, height } });
    await shown(page, ".sidebar-tab:nth-of-type(3)");
    const lost: string[] = [];
    for (const step of steps) {
      await step.run(page, locale);
      const at = await expect
        .poll(() => focusNow(page, true).then((f) => f.problems), { timeout: scaled(10_000) })
        .toEqual([])
        .then(
          () => null,
          async () => focusNow(page, true).then((f) => `${f.at} (${f.problems.join(", ")})`),
        );
      if (at !== null) lost.push(`${step.name}: focus on ${at}`);
      if (step.shot) {
        await page.mouse.move(2, 2);
        await waitSettled(page);
        await rig.screenshot(page, `focus-kept-${step.shot}-${width}x${height}-${locale}-${colorScheme}`);
      }
    }
    expect(lost).toEqual([]);
    expect(errors).toEqual([]);
    // Some forty steps on one page: longer than one action's test.
  }, scaled(360_000));
});
