// Where focus goes when the control that holds it leaves, in Chromium
// against the mock: each row is an action that once left focus on the page
// itself, where keys do nothing. After each, focus must sit on a drawn,
// enabled control, the one the row names, and the next key must act there.
// A monitor in the page counts the animation frames focus spends on the
// page between keys: more than one in a row is a loss.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { aiScenario } from "../mock/scenario";
import { focusNow, focusSamplerScript } from "./focusCheck";
import { rowsOfThisPart } from "./part";
import { accessibilityTree, axFindAll, openScannedHome, pressWhatIsThis, startScreenSeen, useRig, waitSettled, type OpenOptions } from "./rig";
import { text } from "./texts";
import { scaled } from "../timeScale";

const HOME = "/home/user";
const rowOf = (name: string) => `.contents-row[data-path="${HOME}/${name}"]`;

const rig = useRig(() => ({
  ...aiScenario(),
  scannedAtStart: null,
  pollsToComplete: 1,
  // A folder the trash refuses: its row's mark button is a lock that opens it.
  refusals: { [`${HOME}/.local`]: { code: "system" } },
}));

declare global {
  interface Window {
    __focusWatch?: { lostRun: number; worstLost: number; onRows: string[]; watchRows: string[] };
  }
}

/**
 * Runs in the page before its script: the folder pick and the item menus as
 * for openScannedHome, and a watch on focus: every animation frame, how many
 * frames in a row focus has been on the page itself (the worst run since the
 * last reset), and which of the watched rows focus was seen on.
 */
function pageInit() {
  window.__QUILLMERE_E2E_PICK_FOLDER__ = () => "/home/user";
  window.__menus = [];
  window.__QUILLMERE_E2E_MENU__ = (path, kind, entries) => window.__menus!.push({ path, kind, entries });
  const watch = { lostRun: 0, worstLost: 0, onRows: [] as string[], watchRows: [] as string[] };
  window.__focusWatch = watch;
  const frame = () => {
    const el = document.activeElement;
    const lost = el === null || el === document.body || el === document.documentElement;
    watch.lostRun = lost ? watch.lostRun + 1 : 0;
    watch.worstLost = Math.max(watch.worstLost, watch.lostRun);
    const path = el instanceof HTMLElement ? el.closest<HTMLElement>(".contents-row")?.dataset.path : undefined;
    if (path !== undefined && watch.watchRows.includes(path) && !watch.onRows.includes(path)) watch.onRows.push(path);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

/**
 * Opens the scanned home, or with a `path` that page as it loads (the
 * settings window's); `init` runs in the page after pageInit (both are sent
 * as source).
 */
const open = (options: OpenOptions = {}) => {
  const opening = {
    viewport: { width: 1280, height: 800 },
    ...options,
    init: new Function(`(${pageInit.toString()})();${options.init ? `(${options.init.toString()})();` : ""}`) as () => void,
  };
  return options.path ? rig.open(opening) : openScannedHome(rig, opening);
};

/** Starts counting afresh: lost frames, and which of `rows` focus visits from now on. */
const resetWatch = (page: Page, rows: string[] = []) =>
  page.evaluate((r) => Object.assign(window.__focusWatch!, { lostRun: 0, worstLost: 0, onRows: [], watchRows: r }), rows);
const watched = (page: Page) => page.evaluate(() => ({ worstLost: window.__focusWatch!.worstLost, onRows: window.__focusWatch!.onRows }));

/** The focused element: a row's path, else its label or text; "the page" when nothing holds focus. */
const focused = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body || el === document.documentElement) return "the page";
    return el.dataset.path ?? el.getAttribute("aria-label") ?? el.textContent?.trim() ?? el.tagName;
  });

/** Presses `key` until `test` holds for the focused element, at most `limit` times. */
async function keyTo(page: Page, test: string, key = "Tab", limit = 40): Promise<void> {
  for (let i = 0; i < limit; i++) {
    if (await page.evaluate((s) => document.activeElement?.matches(s) ?? false, test)) return;
    await page.keyboard.press(key);
  }
  throw new Error(`${key} never reached ${test} (focus on ${await focused(page)})`);
}

/** Into the contents list from the top, then to the row of `name` with the arrows. */
async function rowTo(page: Page, name: string): Promise<void> {
  await keyTo(page, ".contents-row");
  await page.keyboard.press("Home");
  await keyTo(page, rowOf(name), "ArrowDown", 20);
}

/** Opens the focused row's menu with Shift+F10 and runs the entry of `key` (its text after `prefix`, in the page's language), as Enter on it would. */
async function menuEntry(page: Page, key: string, prefix = ""): Promise<void> {
  const before = await page.evaluate(() => window.__menus!.length);
  const lang = await page.evaluate(() => document.documentElement.lang);
  await page.keyboard.press("Shift+F10");
  await page.waitForFunction((n) => window.__menus!.length > n, before);
  await page.evaluate((label) => {
    const entry = window.__menus!.at(-1)!.entries.find((e) => e.text === label);
    if (!entry?.enabled) throw new Error(`no enabled entry ${label}`);
    entry.action();
  }, prefix + text(lang, key));
}

async function markRows(page: Page, ...names: string[]): Promise<void> {
  for (const name of names) {
    await rowTo(page, name);
    await menuEntry(page, "contextMenu.markForDeletion");
    await page.locator(`${rowOf(name)} .row-name-marked`).waitFor();
  }
}

/** Opens the trash bar's list of marked items from the keyboard. */
async function openMarkedList(page: Page): Promise<void> {
  await keyTo(page, ".trash-bar-toggle");
  await page.keyboard.press("Enter");
  await page.locator(".marked-list").waitFor();
}

/** The row below `name` in the list as drawn now. */
const rowAfter = (page: Page, path: string) =>
  page.evaluate((p) => (document.querySelector<HTMLElement>(`.contents-row[data-path="${p}"]`)?.nextElementSibling as HTMLElement | null)?.dataset.path ?? null, path);

/** Waits for focus to settle on `where` (a row's path or a control's label). */
const focusSettles = (page: Page, where: string) => expect.poll(() => focused(page), { timeout: scaled(5000) }).toBe(where);

/**
 * In the page: once `selector` has left, dispatches `key` to whatever holds
 * focus at the end of that same task, as a key pressed at once would reach
 * it. Answers a function that waits for where the key went.
 */
async function keyWhenGone(page: Page, selector: string, key: string): Promise<() => Promise<string>> {
  await page.evaluate(
    ([s, k]) => {
      const observer = new MutationObserver(() => {
        if (document.querySelector(s)) return;
        observer.disconnect();
        // After every observer of this change has run: the end of the task.
        queueMicrotask(() => {
          const el = document.activeElement as HTMLElement;
          el.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }));
          (window as { __keyWentTo?: Element }).__keyWentTo = el;
          (window as { __keyWent?: string }).__keyWent = el === document.body ? "the page" : (el.dataset.path ?? el.getAttribute("aria-label") ?? el.tagName);
        });
      });
      observer.observe(document.body, { childList: true, subtree: true });
    },
    [selector, key] as const,
  );
  return async () => (await page.waitForFunction(() => (window as { __keyWent?: string }).__keyWent)).jsonValue() as Promise<string>;
}

interface Case {
  name: string;
  /** A screenshot of where focus ended, under this name. */
  shot?: string;
  options?: OpenOptions;
  run: (page: Page) => Promise<void>;
}

/** Moves Downloads and .cache, .cache focused; what took .cache's place is lost+found. */
const moveTwo = (dialogs: boolean): Case => ({
  name: `moving two marked items, .cache focused, ${dialogs ? "through both dialogs" : "with both dialogs off"}, lands on lost+found`,
  options: dialogs
    ? {}
    : {
        init: () => {
          localStorage.setItem("quillmere.skipTrashConfirmation", "true");
          localStorage.setItem("quillmere.skipTrashResult", "true");
        },
      },
  run: async (page) => {
    await markRows(page, "Downloads", ".cache");
    await keyTo(page, ".trash-bar .btn-danger");
    const moved = [`${HOME}/Downloads`, `${HOME}/.cache`];
    await resetWatch(page, moved);
    await page.keyboard.press("Enter");
    if (dialogs) {
      await keyTo(page, ".dialog-panel .btn-danger");
      await page.keyboard.press("Enter");
      await page.locator("#trash-result-title").waitFor();
      await keyTo(page, ".dialog-panel .btn-secondary");
      await page.keyboard.press("Enter");
    }
    await page.locator(rowOf(".cache")).waitFor({ state: "detached" });
    await focusSettles(page, `${HOME}/lost+found`);
    // Never on a row that was moved, even while the list still showed it.
    expect((await watched(page)).onRows).toEqual([]);
  },
});

/** Closes the result dialog 0.2 s after it shows, while the poll that removes the moved row is held 1.5 s. */
const resultClosedEarly = (how: "Escape" | "Done"): Case => ({
  name: `the result dialog closed by ${how} before the poll that removes the moved row`,
  run: async (page) => {
    await markRows(page, "Downloads");
    const inItsPlace = await rowAfter(page, `${HOME}/Downloads`);
    await keyTo(page, ".trash-bar .btn-danger");
    await page.keyboard.press("Enter");
    await keyTo(page, ".dialog-panel .btn-danger");
    rig.mock.script("tree_get", { delayMs: 1500, times: 3 });
    await page.keyboard.press("Enter");
    await page.locator("#trash-result-title").waitFor();
    await resetWatch(page, [`${HOME}/Downloads`]);
    await page.waitForTimeout(200);
    if (how === "Escape") await page.keyboard.press("Escape");
    else await page.locator(".dialog-panel .btn-secondary").click();
    await page.locator(".dialog-panel").waitFor({ state: "detached" });
    await page.locator(rowOf("Downloads")).waitFor({ state: "detached", timeout: scaled(10_000) });
    await focusSettles(page, inItsPlace!);
    expect((await watched(page)).onRows).toEqual([]);
  },
});

/**
 * From the view's last control, Tab goes once round every control back to
 * it, and Shift+Tab the other way, never stopping on nothing (the page) on
 * the way.
 */
async function goesRound(page: Page, last: string): Promise<void> {
  await keyTo(page, last);
  for (const key of ["Tab", "Shift+Tab"]) {
    await resetWatch(page);
    const stops: string[] = [];
    for (let i = 0; i < 60; i++) {
      await page.keyboard.press(key);
      stops.push(await focused(page));
      if (await page.evaluate((s) => document.activeElement!.matches(s), last)) break;
    }
    expect({ key, back: await page.evaluate((s) => document.activeElement!.matches(s), last), stops }).toMatchObject({ back: true });
    expect(stops).not.toContain("the page");
  }
}

/** The settings window: Tab and Shift+Tab go round it from Done. */
const settingsRound = (locale: string): Case => ({
  name: `Tab past Done in the settings window goes round it with no empty stop, Shift+Tab too (${locale})`,
  shot: `settings-round-${locale}`,
  options: { path: "/?settings", viewport: { width: 490, height: 760 }, locale },
  run: async (page) => {
    await page.locator("main.settings-window").waitFor();
    await goesRound(page, ".settings-footer button");
  },
});

/**
 * The settings window: a language picked on its list, by key or with the
 * mouse, leaves focus on the list. While the change is applied (its
 * catalogue held back) the list says it is unavailable and a second key
 * changes nothing; then it shows the new language and the next key picks
 * the one after it. From English the key is ArrowDown, from Arabic, last in
 * the list, ArrowUp.
 */
const languageKept = (locale: "en" | "ar", by: "key" | "mouse"): Case => {
  const key = locale === "en" ? "ArrowDown" : "ArrowUp";
  const [first, second] = locale === "en" ? ["de", "es"] : ["zh-Hans", "uk"];
  return {
    name: `a language picked on the settings window's list ${by === "key" ? `by ${key}` : "with the mouse"} keeps focus on the list, unavailable until applied, and the next key acts there (${locale})`,
    shot: `settings-language-${by}-${locale}`,
    options: { path: "/?settings", viewport: { width: 490, height: 760 }, locale, colorScheme: by === "key" ? "light" : "dark" },
    run: async (page) => {
      await page.locator("main.settings-window").waitFor();
      const list = page.locator("#settings-language");
      const onList = () => page.evaluate(() => document.hasFocus() && document.activeElement?.id === "settings-language");
      const lang = () => page.evaluate(() => document.documentElement.lang);
      const before = await lang();
      // The picked language's catalogue is a script of its own: held back, the change stays pending.
      let release = () => {};
      const held = new Promise<void>((r) => (release = r));
      await page.route(/\.js(\?.*)?$/, async (route) => {
        await held;
        await route.continue();
      });
      if (by === "key") {
        await list.focus();
        await resetWatch(page);
        await page.keyboard.press(key);
      } else {
        // The click opens the list's popup; the headless browser's popup
        // takes no pointer, so the pick in it is made by its keys.
        await list.click();
        await resetWatch(page);
        await page.keyboard.press(key);
        await page.keyboard.press("Enter");
      }
      const unavailable = () => list.evaluate((l: HTMLSelectElement) => l.disabled || l.getAttribute("aria-disabled") === "true");
      await expect.poll(unavailable).toBe(true);
      expect(await onList()).toBe(true);
      await rig.screenshot(page, `focus-owner-settings-language-pending-${by}-${locale}`);
      await page.keyboard.press(key);
      await page.waitForTimeout(300);
      expect({ lang: await lang(), onList: await onList() }).toEqual({ lang: before, onList: true });
      release();
      await page.waitForFunction((l) => document.documentElement.lang === l, first);
      await expect.poll(unavailable).toBe(false);
      await waitSettled(page);
      expect({ value: await list.inputValue(), onList: await onList() }).toEqual({ value: first, onList: true });
      await page.unroute(/\.js(\?.*)?$/);
      await page.keyboard.press(key);
      await page.waitForFunction((l) => document.documentElement.lang === l, second);
      await waitSettled(page);
      expect(await onList()).toBe(true);
    },
  };
};

/**
 * Tab and Shift+Tab on a view's only stop keep focus on it: the start
 * screen while a new scan's start is saved and its targets are still listed
 * (Cancel alone), and a dialog with a single button ("What AI sees").
 */
const onlyStop = (where: "start screen" | "dialog"): Case => ({
  name: `Tab and Shift+Tab on the only control of the ${where === "start screen" ? "start screen while a scan start is saved" : '"What AI sees" dialog'} keep focus on it`,
  shot: `only-stop-${where === "start screen" ? "start" : "dialog"}`,
  run: async (page) => {
    let only: string;
    if (where === "start screen") {
      // Unreadable folders keep the finished toast, which would be a stop of its own.
      await page.locator(".scan-toast .icon-btn").click();
      await page.locator(".scan-toast").waitFor({ state: "detached" });
      rig.mock.script("volumes_list", { delayMs: 30_000 });
      await keyTo(page, ".storage-new-scan");
      await page.keyboard.press("Enter");
      await startScreenSeen(page);
      rig.mock.script("tree_initialize", { delayMs: 30_000 });
      await keyTo(page, ".start-screen .btn-primary");
      await page.keyboard.press("Enter");
      await page.locator(".start-actions .spinner").waitFor();
      await keyTo(page, ".start-screen .btn-cancel");
      only = ".start-screen .btn-cancel";
    } else {
      await rowTo(page, "Videos");
      await pressWhatIsThis(page);
      await page.locator(".ai-panel .ai-card[aria-busy=false]").waitFor();
      await keyTo(page, ".ai-panel-footer .ai-link");
      await page.keyboard.press("Enter");
      only = ".dialog-panel .btn-primary";
      await page.locator(only).waitFor();
      await expect.poll(() => page.evaluate((s) => document.activeElement!.matches(s), only)).toBe(true);
    }
    await waitSettled(page);
    // Nothing else in the page takes focus by Tab.
    const stops = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>("button, input, select, textarea, a[href], [tabindex]")]
        .filter((el) => el.tabIndex >= 0 && !el.matches(":disabled") && el.closest("[inert]") === null && el.checkVisibility({ visibilityProperty: true }))
        .map((el) => el.textContent?.trim()),
    );
    expect(stops).toHaveLength(1);
    await resetWatch(page);
    for (const key of ["Tab", "Shift+Tab", "Tab"]) {
      await page.keyboard.press(key);
      expect({ key, on: await page.evaluate((s) => document.activeElement!.matches(s), only) }).toEqual({ key, on: true });
    }
    await waitSettled(page);
    expect(await page.evaluate((s) => document.activeElement!.matches(s), only)).toBe(true);
  },
});

/** A window at 200 %: 640 × 400 CSS pixels, where lists scroll. */
const zoomed: OpenOptions = { viewport: { width: 640, height: 400 }, deviceScaleFactor: 2, colorScheme: "dark", scripts: [focusSamplerScript] };

/**
 * A key that scrolls the Suggestions list under its "What AI sees" link: the
 * list scrolls, and at every frame focus is on a control in view.
 */
const scrollKey = (key: string): Case => ({
  name: `${key} on the "What AI sees" link in Suggestions scrolls the list and keeps focus on a control in view (640×400 at 200 %)`,
  shot: `scroll-key-${key}`,
  options: zoomed,
  run: async (page) => {
    await page.locator(".sidebar-tab", { hasText: text("en", "tabs.suggestions") }).click();
    await page.locator(".ai-suggestions[aria-busy=false]").waitFor();
    await keyTo(page, ".sidebar-body .ai-link");
    await waitSettled(page);
    await resetWatch(page);
    const before = await page.locator(".sidebar-body").evaluate((b) => b.scrollTop);
    await page.evaluate(() => window.__focusSampler!.start());
    await page.keyboard.press(key);
    await waitSettled(page);
    expect(await page.locator(".sidebar-body").evaluate((b) => b.scrollTop)).toBeGreaterThan(before);
    expect(await page.evaluate(() => window.__focusSampler!.take())).toEqual([]);
    expect((await focusNow(page, true)).problems).toEqual([]);
  },
});

// One item marked and its list open, and the explanation panel asked for
// Videos by its "?" key, its card answered.
const panelOverMarkedList = async (page: Page) => {
  await markRows(page, "Downloads");
  await openMarkedList(page);
  await rowTo(page, "Videos");
  await pressWhatIsThis(page);
  await page.locator(".ai-panel .ai-card[aria-busy=false]").waitFor();
};

/**
 * "What is this?" over the sidebar with an item marked, then the sidebar
 * narrowed by its resizer's key (320 → 304 px), which leaves no room for the
 * panel beside the chart and moves it into the pane; then asked again. At
 * every frame of the 1.2 s after the request focus is on something drawn
 * (never the page, never a layer that has stepped aside); then the asked
 * card holds it, drawn and uncovered, the panel's top is below the
 * breadcrumb, no two drawn layers meet, and the footer shows whole: where it
 * stands at the foot of the list, or where it scrolls with the cards (too
 * little room for both), at the list's end.
 */
const askAfterResize = (how: "?" | "menu", asked: string, listOpen: boolean): Case => ({
  name: `"What is this?" by ${how === "?" ? "its ? key" : "the menu"} about ${asked} after the resizer moved the panel into the chart pane, the marked list ${listOpen ? "open" : "closed"}: the card is drawn and holds focus, below the breadcrumb (640×400 at 200 %)`,
  shot: `ask-after-resize-${how === "?" ? "key" : "menu"}-${asked}-${listOpen ? "list" : "bar"}`,
  options: zoomed,
  run: async (page) => {
    await panelOverMarkedList(page);
    await keyTo(page, ".sidebar-resize");
    await page.keyboard.press("ArrowLeft");
    await expect.poll(() => page.locator(".sidebar-box").evaluate((b) => b.getBoundingClientRect().width)).toBe(304);
    if (!listOpen) {
      await keyTo(page, ".trash-bar-toggle");
      await page.keyboard.press("Enter");
      await page.locator(".marked-list").waitFor({ state: "detached" });
    }
    await rowTo(page, asked);
    await waitSettled(page);
    await resetWatch(page);
    await page.evaluate(() => window.__focusSampler!.start());
    if (how === "?") await page.keyboard.press("?");
    else await menuEntry(page, "ai.explain", "✨ ");
    await page.waitForTimeout(1200);
    expect(await page.evaluate(() => window.__focusSampler!.take())).toEqual([]);
    await waitSettled(page);
    expect(await focused(page)).toBe(`${HOME}/${asked}`);
    expect(await page.evaluate(() => document.activeElement!.matches(".ai-card"))).toBe(true);
    expect((await focusNow(page, true)).problems).toEqual([]);
    const placed = await page.evaluate(() => {
      const box = (e: Element) => e.getBoundingClientRect();
      const panel = document.querySelector<HTMLElement>(".ai-panel")!;
      const drawn = [...document.querySelectorAll<HTMLElement>("[data-floating]")].filter((e) => getComputedStyle(e).visibility !== "hidden");
      const meet = (a: DOMRect, b: DOMRect) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      return {
        panelDrawn: drawn.includes(panel),
        belowCrumb: box(panel).top >= box(document.querySelector(".breadcrumb")!).bottom + 8 - 0.5,
        meeting: drawn.flatMap((a, i) => drawn.slice(i + 1).filter((b) => meet(box(a), box(b))).map((b) => `${a.dataset.floating} / ${b.dataset.floating}`)),
        drawn: drawn.map((e) => e.dataset.floating),
      };
    });
    expect(placed).toMatchObject({ panelDrawn: true, belowCrumb: true, meeting: [] });
    // The marks stay in sight where the panel's header and the card fit above them.
    if (!listOpen) {
      const fits = await page.evaluate(() => {
        const box = (e: Element) => e.getBoundingClientRect();
        const panel = box(document.querySelector(".ai-panel")!);
        const need = panel.height - box(document.querySelector(".ai-panel-list")!).height + box(document.activeElement!).height;
        return panel.top + need <= box(document.querySelector(".trash-bar")!).top - 8 + 0.5;
      });
      expect(placed.drawn.includes("trash-bar")).toBe(fits);
    }
    await rig.screenshot(page, `focus-owner-ask-after-resize-${how === "?" ? "key" : "menu"}-${asked}-${listOpen ? "list" : "bar"}-answer`);
    const footer = await page.evaluate(() => {
      const list = document.querySelector<HTMLElement>(".ai-panel-list")!;
      list.scrollTop = list.scrollHeight;
      const f = document.querySelector(".ai-panel-footer")!.getBoundingClientRect();
      const l = list.getBoundingClientRect();
      const p = document.querySelector(".ai-panel")!.getBoundingClientRect();
      const inside = (b: { top: number; bottom: number }) => f.top >= b.top - 0.5 && f.bottom <= b.bottom + 0.5;
      const link = document.querySelector(".ai-panel-footer .ai-link")!.getBoundingClientRect();
      return { inList: inside(l), inPanel: inside(p), inWindow: inside({ top: 0, bottom: innerHeight }), link: link.height > 0 && link.top >= f.top && link.bottom <= f.bottom };
    });
    expect(footer).toEqual({ inList: true, inPanel: true, inWindow: true, link: true });
  },
});

/**
 * "What AI sees" opened from the explanation panel's footer, below a card
 * whose answer is held back, and closed by its Done: focus goes back to the
 * link (the dialog still over it as it does), and when the answer comes and
 * the card grows above the link, the link stays in view, at every frame.
 */
const returnBelowLoadingCard: Case = {
  name: 'Done in "What AI sees", opened from the explanation panel below a card still loading: focus goes back to the link, which stays in view as the answer comes (640×400 at 200 %)',
  shot: "ai-sees-return",
  options: zoomed,
  run: async (page) => {
    // The sidebar at its narrowest: the panel opens over the chart, above the scan toast.
    await keyTo(page, ".sidebar-resize");
    await page.keyboard.press("Shift+ArrowLeft");
    await expect.poll(() => page.locator(".sidebar-box").evaluate((b) => b.getBoundingClientRect().width)).toBe(300);
    await rowTo(page, "Videos");
    await pressWhatIsThis(page);
    await page.locator(".ai-panel .ai-card[aria-busy=false]").waitFor();
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    await page.route("**/ai_insights", async (route) => {
      await held;
      await route.continue();
    });
    await rowTo(page, "Projects");
    await page.keyboard.press("?");
    await page.locator(".ai-panel .ai-card[aria-busy=true]").waitFor();
    await waitSettled(page);
    await keyTo(page, ".ai-panel-footer .ai-link");
    await page.keyboard.press("Enter");
    await page.locator(".dialog-panel").waitFor();
    await resetWatch(page);
    await page.evaluate(() => window.__focusSampler!.start());
    await keyTo(page, ".dialog-panel .btn-primary");
    await page.keyboard.press("Enter");
    await page.locator(".dialog-panel").waitFor({ state: "detached" });
    expect(await focused(page)).toBe(text("en", "ai.sees.link"));
    release();
    await page.locator(".ai-panel .ai-card[aria-busy=true]").waitFor({ state: "detached" });
    await waitSettled(page);
    expect(await page.evaluate(() => window.__focusSampler!.take())).toEqual([]);
    expect(await focused(page)).toBe(text("en", "ai.sees.link"));
    expect((await focusNow(page, true)).problems).toEqual([]);
  },
};

/** Whether the focused element lies in the explanation panel, and the panel is drawn. */
const inDrawnPanel = (page: Page) =>
  page.evaluate(() => {
    const panel = document.querySelector(".ai-panel");
    return { inPanel: panel?.contains(document.activeElement) ?? false, drawn: panel !== null && getComputedStyle(panel).visibility !== "hidden" };
  });

/** The window as another screen or zoom gives it: its size in CSS pixels and its device scale, as the walk moves it. */
async function windowTo(page: Page, width: number, height: number, scale: number): Promise<void> {
  await page.setViewportSize({ width, height });
  const session = await page.context().newCDPSession(page);
  // Kept open: the override ends with the session.
  await session.send("Emulation.setDeviceMetricsOverride", { width, height, deviceScaleFactor: scale, mobile: false });
}

/** A window the user may move the page to: its size in CSS pixels and its device scale. */
interface WindowSize {
  width: number;
  height: number;
  scale: number;
}

const ZOOMED: WindowSize = { width: 640, height: 400, scale: 2 };

/**
 * The window changes under a focused control (shrinks to 640×400 at 200 %,
 * where its list may no longer show it, or grows back): at every frame focus
 * is on a control in sight, uncovered (the chart, redrawn for the new size,
 * never over it), and it is the same control, its list scrolled to show it.
 */
const resizeUnder = (what: string, options: OpenOptions, focus: (page: Page) => Promise<string>, to: WindowSize = ZOOMED): Case => ({
  name: `${what} at ${options.viewport!.width}×${options.viewport!.height}${options.deviceScaleFactor ? ` at ${options.deviceScaleFactor * 100} %` : ""}${options.locale === "ar" ? " in Arabic" : ""}, the window ${to.width < options.viewport!.width ? "shrunk" : "grown"} to ${to.width}×${to.height}${to.scale === 1 ? "" : ` at ${to.scale * 100} %`}: it keeps the focus, in view`,
  shot: `resize-${what.replace(/\W+/g, "-")}-${options.locale ?? "en"}-${to.width}`,
  options: { ...options, scripts: [focusSamplerScript] },
  run: async (page) => {
    const was = await focus(page);
    await waitSettled(page);
    await resetWatch(page);
    await page.evaluate(() => window.__focusSampler!.start());
    await windowTo(page, to.width, to.height, to.scale);
    await waitSettled(page);
    expect(await page.evaluate(() => window.__focusSampler!.take())).toEqual([]);
    expect(await focused(page)).toBe(was);
    expect((await focusNow(page)).problems).toEqual([]);
  },
});

/** Opens a folder by its rows' clicks, from the scan root down, and focuses `control` there; answers what focused() says of it. */
const inFolder = (names: string[], control: string) => async (page: Page): Promise<string> => {
  for (let i = 0; i < names.length; i++) {
    const path = `${HOME}/${names.slice(0, i + 1).join("/")}`;
    await page.locator(`.contents-row[data-path="${path}"]`).click();
    await page.locator(`.contents-title`, { hasText: names[i] }).waitFor();
  }
  await page.locator(control).first().focus();
  return focused(page);
};

/** Focuses the lowest Suggestions checkbox that shows whole in the list; answers its label. */
const lowestSuggestion = (locale: string) => async (page: Page): Promise<string> => {
  await page.locator(".sidebar-tab", { hasText: text(locale, "tabs.suggestions") }).click();
  await page.locator(".ai-suggestions[aria-busy=false]").waitFor();
  await waitSettled(page);
  await keyTo(page, ".sidebar-body .ai-row-box");
  return page.evaluate(() => {
    const list = document.querySelector(".sidebar-body")!.getBoundingClientRect();
    const shown = [...document.querySelectorAll<HTMLInputElement>(".sidebar-body input.ai-row-box")].filter((b) => {
      const r = b.getBoundingClientRect();
      return r.top >= list.top && r.bottom <= Math.min(list.bottom, innerHeight);
    });
    const lowest = shown.at(-1)!;
    lowest.focus();
    return lowest.getAttribute("aria-label")!;
  });
};

/** The windows the Move to Trash rows are tried in: CSS pixels, device scale, language and colours. */
const trashWindows = {
  "1280×800": { viewport: { width: 1280, height: 800 } },
  "760×800": { viewport: { width: 760, height: 800 } },
  "640×400 at 200 %": { viewport: { width: 640, height: 400 }, deviceScaleFactor: 2, colorScheme: "dark" },
  "700×560 at 200 %": { viewport: { width: 700, height: 560 }, deviceScaleFactor: 2, colorScheme: "dark" },
} satisfies Record<string, OpenOptions>;
type TrashWindow = keyof typeof trashWindows;

const trashOptions = (size: TrashWindow, locale: "en" | "ar"): OpenOptions => ({ ...trashWindows[size], locale, scripts: [focusSamplerScript] });
/** A window's name as a part of a file name: "640x400-200". */
const sizeSlug = (size: TrashWindow) => size.replace("×", "x").replace(" at ", "-").replace(/\W+$/, "");

/** Whether the marked-items bar is drawn (not stepped aside). */
const barDrawn = (page: Page) =>
  page.evaluate(() => {
    const bar = document.querySelector(".trash-bar");
    return bar !== null && getComputedStyle(bar).visibility !== "hidden";
  });

/**
 * Closes the open dialog `how` and checks where focus is: on `lands` at the
 * end of the task in which the dialog went (a key pressed then reaches it),
 * and from then on at every frame on a drawn, uncovered control.
 */
async function closeDialog(page: Page, how: "Escape" | "Done" | "Cancel" | "×" | "outside", lands: string, shot: string): Promise<void> {
  await waitSettled(page);
  await rig.screenshot(page, `${shot}-open`);
  await resetWatch(page);
  await page.evaluate(() => window.__focusSampler!.start());
  const keyWent = await keyWhenGone(page, ".dialog-panel", "Shift");
  const panel = page.locator(".dialog-panel");
  if (how === "Escape") await page.keyboard.press("Escape");
  else if (how === "Done") await panel.locator(".trash-dialog-buttons .btn-secondary").click();
  else if (how === "Cancel") await panel.locator(".btn-cancel").click();
  else if (how === "×") await panel.locator(".trash-dialog-close").click();
  else {
    const spot = await page.evaluate(() =>
      [[4, 4], [innerWidth - 4, innerHeight - 4]].find(([x, y]) => document.elementFromPoint(x, y)?.matches(".dialog-overlay")),
    );
    if (!spot) throw new Error("no part of the overlay shows beside the dialog");
    await page.mouse.click(spot[0], spot[1]);
  }
  const went = await keyWent();
  expect({ went, on: await page.evaluate((s) => (window as { __keyWentTo?: Element }).__keyWentTo!.matches(s), lands) }).toMatchObject({ on: true });
  await waitSettled(page);
  await page.waitForTimeout(500);
  expect(await page.evaluate(() => window.__focusSampler!.take())).toEqual([]);
  expect(await page.evaluate((s) => document.activeElement!.matches(s), lands)).toBe(true);
  await rig.screenshot(page, `${shot}-closed`);
}

/**
 * Two items marked, the scan toast dismissed, New scan pressed: Move to
 * Trash in the marked-items bar, still drawn over the start screen, and the
 * move confirmed. Its button leaves with the bar, and the results are behind
 * the start screen: closing the result dialog (each of four ways) hands focus
 * to the start screen's first control.
 */
const trashFromStartScreen = (how: "Escape" | "Done" | "×" | "outside", size: TrashWindow, locale: "en" | "ar"): Case => ({
  name: `Move to Trash from the start screen, the result dialog closed by ${how}: focus on the start screen's first control as the dialog goes and after (${size}, ${locale})`,
  options: trashOptions(size, locale),
  run: async (page) => {
    await markRows(page, "Downloads", ".cache");
    await page.locator(".scan-toast .icon-btn").click();
    await page.locator(".scan-toast").waitFor({ state: "detached" });
    await page.locator(".storage-new-scan").click();
    await page.locator(".start-screen").waitFor();
    // While the screen itself holds focus the bar steps aside for it; Tab goes on to the bar over it.
    await keyTo(page, ".trash-bar .btn-danger");
    await page.keyboard.press("Enter");
    await page.locator(".dialog-panel .btn-danger").click();
    await page.locator("#trash-result-title").waitFor();
    await closeDialog(page, how, ".start-targets > .target-option:first-child", `focus-owner-trash-start-${how === "×" ? "x" : how}-${sizeSlug(size)}-${locale}`);

  },
});

/**
 * Three items marked, Move to Trash in the bar (its list open or closed),
 * and the confirmation cancelled: the bar stays drawn behind the dialog's
 * overlay, also when the window shrinks meanwhile, and focus goes back to
 * Move to Trash.
 */
const confirmCancelled = (how: "Escape" | "Cancel", size: TrashWindow, locale: "en" | "ar", list: "open" | "closed", shrink = false): Case => ({
  name: `the trash confirmation cancelled by ${how}, the marked list ${list}${shrink ? ", the window shrunk to 640×400 at 200 % while it shows" : ""}: the bar stays, and focus goes back to Move to Trash (${size}, ${locale})`,
  options: trashOptions(size, locale),
  run: async (page) => {
    await markRows(page, "Downloads", ".cache", "Videos");
    if (list === "open") {
      await openMarkedList(page);
    }
    await keyTo(page, ".trash-bar .btn-danger");
    await page.keyboard.press("Enter");
    await page.locator(".dialog-panel .btn-cancel:focus").waitFor();
    if (shrink) await windowTo(page, ZOOMED.width, ZOOMED.height, ZOOMED.scale);
    await waitSettled(page);
    expect(await barDrawn(page)).toBe(true);
    await closeDialog(page, how, ".trash-bar .btn-danger", `focus-owner-trash-cancel-${how}-${sizeSlug(size)}-${list}${shrink ? "-shrunk" : ""}-${locale}`);
    expect(await barDrawn(page)).toBe(true);
  },
});

/**
 * Three items marked and their list opened from the keyboard: the next Tab
 * reaches the list's first ×, and Shift+Tab from there the toggle, as a
 * screen reader reads them too (the toggle, then the list), while the list
 * is drawn above the bar's row; past the last × Tab goes on to Unmark all.
 */
const markedListAfterToggle = (size: TrashWindow, locale: "en" | "ar"): Case => ({
  name: `Tab after opening the marked list reaches its first item, Shift+Tab the toggle, and a screen reader meets them in that order (${size}, ${locale})`,
  shot: `marked-list-open-${sizeSlug(size)}-${locale}`,
  options: trashOptions(size, locale),
  run: async (page) => {
    await markRows(page, "Downloads", ".cache", "Videos");
    await openMarkedList(page);
    await waitSettled(page);
    await resetWatch(page);
    const unmark = (name: string) => text(locale, "trash.unmarkItem").replace("{{name}}", name);
    const steps: Array<[string, string]> = [];
    for (const key of ["Tab", "Shift+Tab", "Tab", "Tab", "Tab", "Tab"]) {
      await page.keyboard.press(key);
      steps.push([key, await focused(page)]);
    }
    // Largest first: Videos, Downloads, .cache.
    expect(steps).toEqual([
      ["Tab", unmark("Videos")],
      ["Shift+Tab", text(locale, "trash.hideList")],
      ["Tab", unmark("Videos")],
      ["Tab", unmark("Downloads")],
      ["Tab", unmark(".cache")],
      ["Tab", text(locale, "trash.clear")],
    ]);
    const region = axFindAll(await accessibilityTree(page), (n) => n.role === "region" && n.name === text(locale, "trash.barLabel"));
    expect(region).toHaveLength(1);
    const order = axFindAll(region[0], (n) => n.role === "button" || n.role === "list").map((n) => n.name);
    expect(order.slice(0, 2)).toEqual([text(locale, "trash.hideList"), text(locale, "trash.listLabel")]);
    const drawn = await page.evaluate(() => {
      const list = document.querySelector(".marked-list")!.getBoundingClientRect();
      const toggle = document.querySelector(".trash-bar-toggle")!.getBoundingClientRect();
      const bar = document.querySelector(".trash-bar")!.getBoundingClientRect();
      return { above: list.bottom <= toggle.top, inBar: list.top >= bar.top - 0.5 && list.left >= bar.left - 0.5 && list.right <= bar.right + 0.5 };
    });
    expect(drawn).toEqual({ above: true, inBar: true });
  },
});

declare global {
  interface Window {
    __dialogFrames?: { frames: number; faults: string[] };
  }
}

/**
 * Two items marked, Move to Trash in the bar, and the move confirmed from
 * the keyboard while the back end holds its answer: from the press to the
 * result dialog's arrival, after every change to the page one dialog is
 * there, the confirmation still naming the two items it was asked to move,
 * and at every animation frame it holds the focus, on something drawn and
 * uncovered.
 */
const moveFrames = (size: TrashWindow, locale: "en" | "ar"): Case => ({
  name: `every frame of a move, from the confirmation through "Moving…" to the result, draws a dialog that holds the focus (${size}, ${locale})`,
  options: trashOptions(size, locale),
  run: async (page) => {
    await markRows(page, "Downloads", ".cache");
    await keyTo(page, ".trash-bar .btn-danger");
    await page.keyboard.press("Enter");
    await keyTo(page, ".dialog-panel .btn-danger");
    await waitSettled(page);
    await resetWatch(page);
    rig.mock.script("trash_items", { delayMs: 800 });
    await page.evaluate(() => {
      const seen = { frames: 0, faults: [] as string[] };
      window.__dialogFrames = seen;
      const asked = document.querySelector("#trash-confirm-title")!.textContent;
      const note = (fault: string) => {
        if (fault && seen.faults.at(-1) !== fault) seen.faults.push(fault);
      };
      // The dialogs as each change to the page leaves them, whether or not a frame shows it.
      const dialogFault = () => {
        const panels = document.querySelectorAll(".dialog-panel").length;
        const title = document.querySelector("#trash-confirm-title")?.textContent ?? asked;
        return panels !== 1 ? `${panels} dialogs` : title !== asked ? `the confirmation asks "${title}"` : "";
      };
      const changes = new MutationObserver(() => note(dialogFault()));
      changes.observe(document.body, { subtree: true, childList: true, characterData: true });
      // And at every frame, where focus is.
      const frame = () => {
        const active = document.activeElement;
        const fault =
          dialogFault() ||
          (!document.querySelector(".dialog-panel")!.contains(active)
            ? `focus outside the dialog, on ${active?.tagName.toLowerCase()}.${active?.className}`
            : window.__focusSampler!.judge().problems.join(", "));
        seen.frames += 1;
        note(fault);
        if (document.querySelector("#trash-result-title")) changes.disconnect();
        else requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    });
    await page.keyboard.press("Enter");
    await page.locator(".dialog-panel .trash-moving-ring").waitFor();
    await rig.screenshot(page, `focus-owner-moving-${sizeSlug(size)}-${locale}`);
    await page.locator("#trash-result-title").waitFor();
    await waitSettled(page);
    await rig.screenshot(page, `focus-owner-moved-${sizeSlug(size)}-${locale}`);
    const seen = await page.evaluate(() => window.__dialogFrames!);
    expect(seen.frames).toBeGreaterThan(1);
    expect(seen.faults).toEqual([]);
  },
});

const cases: Case[] = [
  markedListAfterToggle("1280×800", "en"),
  markedListAfterToggle("640×400 at 200 %", "en"),
  markedListAfterToggle("760×800", "ar"),
  moveFrames("1280×800", "en"),
  moveFrames("640×400 at 200 %", "en"),
  moveFrames("760×800", "ar"),
  trashFromStartScreen("Escape", "1280×800", "en"),
  trashFromStartScreen("Escape", "760×800", "ar"),
  trashFromStartScreen("Done", "640×400 at 200 %", "en"),
  trashFromStartScreen("Done", "700×560 at 200 %", "ar"),
  trashFromStartScreen("×", "700×560 at 200 %", "en"),
  trashFromStartScreen("×", "640×400 at 200 %", "ar"),
  trashFromStartScreen("outside", "760×800", "en"),
  trashFromStartScreen("outside", "1280×800", "ar"),
  confirmCancelled("Escape", "640×400 at 200 %", "en", "closed"),
  confirmCancelled("Cancel", "640×400 at 200 %", "ar", "closed"),
  confirmCancelled("Cancel", "700×560 at 200 %", "en", "closed"),
  confirmCancelled("Escape", "700×560 at 200 %", "ar", "closed"),
  // In Arabic at 1280×800 the open list stands clear of the dialog's buttons.
  confirmCancelled("Escape", "1280×800", "en", "open"),
  confirmCancelled("Cancel", "1280×800", "en", "open"),
  confirmCancelled("Cancel", "1280×800", "en", "open", true),
  confirmCancelled("Escape", "1280×800", "ar", "open", true),
  resultClosedEarly("Escape"),
  resultClosedEarly("Done"),
  {
    name: "Enter on a blocked folder's lock button, reached by ArrowRight, opens it at its first row",
    run: async (page) => {
      await rowTo(page, ".local");
      const lock = page.locator(`${rowOf(".local")} .mark-button-blocked`);
      await lock.waitFor();
      await page.keyboard.press("ArrowRight");
      expect(await lock.evaluate((b) => b === document.activeElement)).toBe(true);
      await resetWatch(page);
      await page.keyboard.press("Enter");
      await focusSettles(page, `${HOME}/.local/share`);
    },
  },
  {
    name: "a mouse click into a folder row lands on its first row, and ArrowDown goes on from there",
    run: async (page) => {
      await resetWatch(page);
      await page.locator(rowOf("Videos")).click();
      await focusSettles(page, `${HOME}/Videos/holiday.mkv`);
      await page.keyboard.press("ArrowDown");
      await focusSettles(page, `${HOME}/Videos/talk.mp4`);
    },
  },
  {
    name: "closing the explanation panel with its × by mouse goes back to the row that asked (760, Arabic)",
    options: { viewport: { width: 760, height: 800 }, locale: "ar" },
    run: async (page) => {
      // The results drawn and still, as a user finds them.
      await waitSettled(page);
      await page.locator(rowOf("Projects")).hover();
      const explain = page.locator(`${rowOf("Projects")} .row-action[aria-label="${text("ar", "ai.explain")}"]`);
      await explain.waitFor();
      await explain.click();
      const panel = page.locator(".ai-panel");
      // Answered, and the panel settled where it stays.
      await panel.locator(".ai-card[aria-busy=false]").waitFor();
      await waitSettled(page);
      await resetWatch(page);
      await panel.locator(".ai-panel-header .icon-btn").click();
      await panel.waitFor({ state: "detached" });
      await focusSettles(page, `${HOME}/Projects`);
      await page.keyboard.press("ArrowDown");
      await focusSettles(page, (await rowAfter(page, `${HOME}/Projects`))!);
    },
  },
  {
    name: "Hide from the row menu: a key pressed as the dialog closes acts on the row in the hidden one's place",
    run: async (page) => {
      await rowTo(page, "Projects");
      const inItsPlace = (await rowAfter(page, `${HOME}/Projects`))!;
      const below = (await rowAfter(page, inItsPlace))!;
      await menuEntry(page, "contextMenu.exclude");
      await keyTo(page, ".dialog-panel .btn-primary");
      await resetWatch(page);
      const keyWent = await keyWhenGone(page, ".dialog-panel", "ArrowDown");
      await page.keyboard.press("Enter");
      expect(await keyWent()).toBe(inItsPlace);
      await focusSettles(page, below);
    },
  },
  moveTwo(true),
  moveTwo(false),
  {
    name: "Tab past the breadcrumb goes round the view with no empty stop, Shift+Tab too",
    run: async (page) => {
      // Unreadable folders keep the finished toast, which would come last.
      await page.locator(".scan-toast .icon-btn").click();
      await page.locator(".scan-toast").waitFor({ state: "detached" });
      await goesRound(page, ".breadcrumb-current");
    },
  },
  {
    name: 'Tab past "Notify me" during a scan goes round the view with no empty stop, Shift+Tab too',
    options: { init: () => void (window.__QUILLMERE_E2E_NOTIFY_PERMISSION__ = "prompt") },
    run: async (page) => {
      await keyTo(page, ".nav-button-end");
      // The rescan's first poll is held: the scan runs while the keys go round.
      rig.mock.script("tree_get", { delayMs: 30_000 });
      await page.keyboard.press("Enter");
      const notify = page.locator(".scan-toast-notify");
      await notify.waitFor();
      await goesRound(page, ".scan-toast-notify");
    },
  },
  {
    name: "Tab and Shift+Tab on the start screen over the results go round its controls and the layers over it, never the page (640×400 at 200 %)",
    shot: "start-screen-round",
    options: zoomed,
    run: async (page) => {
      await page.locator(".storage-new-scan").click();
      const screen = page.locator(".start-screen");
      await screen.waitFor();
      await expect.poll(() => screen.evaluate((s) => s === document.activeElement)).toBe(true);
      // From the screen itself (it holds focus as it opens), Shift+Tab goes to the last control.
      await resetWatch(page);
      await page.keyboard.press("Shift+Tab");
      expect(await focused(page)).toBe(text("en", "app.cancel"));
      await goesRound(page, ".start-screen .btn-cancel");
    },
  },
  scrollKey("End"),
  scrollKey("PageDown"),
  askAfterResize("?", "Videos", true),
  askAfterResize("menu", "Projects", true),
  askAfterResize("?", "Projects", false),
  returnBelowLoadingCard,
  {
    name: "Tab inside the explanation panel, which the window's shrinking has brought onto the open marked list, goes to its next control, and the panel stays drawn",
    shot: "tab-in-panel",
    options: { viewport: { width: 1280, height: 800 }, scripts: [focusSamplerScript] },
    run: async (page) => {
      await panelOverMarkedList(page);
      // Out of the panel by Tab and back in to its header by Shift+Tab: focus is in it, not on a request.
      for (let i = 0; i < 10 && (await inDrawnPanel(page)).inPanel; i++) await page.keyboard.press("Tab");
      await keyTo(page, ".ai-panel-header", "Shift+Tab", 10);
      await page.setViewportSize({ width: 640, height: 400 });
      await waitSettled(page);
      // The panel now meets the marked list, and holding the focus it stays.
      expect(await inDrawnPanel(page)).toEqual({ inPanel: true, drawn: true });
      await resetWatch(page);
      await page.evaluate(() => window.__focusSampler!.start());
      await page.keyboard.press("Tab");
      await waitSettled(page);
      expect(await page.evaluate(() => window.__focusSampler!.take())).toEqual([]);
      expect(await focused(page)).toBe(text("en", "unreadable.close"));
      expect(await inDrawnPanel(page)).toEqual({ inPanel: true, drawn: true });
      expect((await focusNow(page, true)).problems).toEqual([]);
    },
  },
  resizeUnder("Suggestions: the lowest checkbox in view", { viewport: { width: 1280, height: 800 } }, lowestSuggestion("en")),
  resizeUnder("Suggestions: the lowest checkbox in view", { viewport: { width: 760, height: 800 }, locale: "ar" }, lowestSuggestion("ar")),
  // The chart, drawn for the wider window until its next render, reaches over the sidebar.
  resizeUnder("Back in Downloads", { viewport: { width: 1280, height: 800 }, locale: "ar" }, inFolder(["Downloads"], ".nav-back")),
  resizeUnder("A contents row of Projects/web", { viewport: { width: 1280, height: 800 }, locale: "ar" }, inFolder(["Projects", "web"], ".contents-row"), {
    width: 760,
    height: 800,
    scale: 1,
  }),
  resizeUnder('Explanation panel: its "What AI sees"', { viewport: { width: 1280, height: 800 } }, async (page) => {
    await rowTo(page, "Videos");
    await pressWhatIsThis(page);
    await page.locator(".ai-panel .ai-card[aria-busy=false]").waitFor();
    await waitSettled(page);
    await keyTo(page, ".ai-panel-footer .ai-link");
    return focused(page);
  }),
  // The start screen keeps its own focus: New scan over the results, then its Scan button.
  ...(["en", "ar"] as const).map((locale) =>
    resizeUnder("The start screen's Scan", { viewport: locale === "en" ? { width: 1280, height: 800 } : { width: 760, height: 800 }, locale }, async (page) => {
      await page.locator(".storage-new-scan").click();
      await page.locator(".start-screen .target-option").first().waitFor();
      await keyTo(page, ".start-screen .btn-primary");
      return focused(page);
    }),
  ),
  settingsRound("en"),
  settingsRound("ar"),
  languageKept("en", "key"),
  languageKept("ar", "key"),
  languageKept("en", "mouse"),
  languageKept("ar", "mouse"),
  onlyStop("start screen"),
  onlyStop("dialog"),
];

describe("focus lands on a control whatever took its own", () => {
  // Each row by its whole name: it.each's "$name" cuts a long one short, and rows that differ only at the end would read alike.
  for (const { name, options, run, shot } of rowsOfThisPart(cases)) {
    it(name, async () => {
      const { page, errors } = await open(options);
      try {
        await run(page);
      } finally {
        if (shot) await rig.screenshot(page, `focus-owner-${shot}`);
      }
      expect((await watched(page)).worstLost).toBeLessThanOrEqual(1);
      expect(errors).toEqual([]);
    });
  }
});
