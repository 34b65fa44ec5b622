// Keyboard users in Chromium against the mock: the floating layers (the scan
// toast, the cleaned-up toast, the trash bar, the "What is this?" panel and
// the update card) never hide the control that has the focus, nor one
// another, in a large, a narrow and a small window (1280 x 800 at 200 %
// zoom) and a shorter one still, with everything they can show open.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { aiScenario } from "../mock/scenario";
import { explain, mark } from "./itemMenu";
import { holdClock, openScannedHome, useRig } from "./rig";
import { scaled } from "../timeScale";

// Two of the three marked items fail to move, so after the move the bar
// still holds two of them while the cleaned-up toast shows for the third.
const rig = useRig(() => ({
  ...aiScenario(),
  scannedAtStart: null,
  pollsToComplete: 1,
  trashErrors: { "/home/user/Downloads": "Operation not permitted", "/home/user/.cache": "Operation not permitted" },
}));

/** The floating layers that can cover the page, by class. */
const LAYERS = ["scan-toast", "cleaned-toast", "trash-bar", "ai-panel", "update-card"] as const;

/**
 * Share of the focus ring that may lie under a layer. The ring is walked at
 * the middle of its stroke; a control without a ring is judged by its box.
 */
const RING_COVER_LIMIT = 0;

interface FocusSeen {
  /** Tag, class and label: enough to tell the controls apart. */
  name: string;
  /** The layer whose box holds the whole control, if any. */
  hiddenUnder: string | null;
  /** Share of the ring's length under some layer other than the control's own. */
  ringCovered: number;
  /** Layers in the page at this moment. */
  layers: string[];
  /** Those of them that were drawn. */
  drawn: string[];
  /** Pairs of drawn layers whose boxes meet. */
  meeting: string[];
  /** Whether the control lies where the explanation panel is placed, drawn or not. */
  underPanel: boolean;
}

/** Where focus is and what of it the floating layers leave visible. */
function focusSeen(page: Page): Promise<FocusSeen> {
  return page.evaluate((layerClasses: string[]) => {
    const el = document.activeElement as HTMLElement;
    const layers = layerClasses
      .map((c) => ({ c, e: document.querySelector<HTMLElement>(`.${c}`) }))
      .filter((l): l is { c: string; e: HTMLElement } => l.e !== null);
    const drawn = layers.filter((l) => getComputedStyle(l.e).visibility !== "hidden");
    // A control inside a layer is not covered by it; the layers themselves must not meet.
    const over = drawn.filter((l) => !l.e.contains(el)).map((l) => ({ c: l.c, r: l.e.getBoundingClientRect() }));
    const box = el.getBoundingClientRect();
    const meet = (a: DOMRect, b: DOMRect) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    const inside = (x: number, y: number, r: DOMRect) => x > r.left && x < r.right && y > r.top && y < r.bottom;
    const hidden = over.find(
      ({ r }) => box.left >= r.left && box.right <= r.right && box.top >= r.top && box.bottom <= r.bottom,
    );
    const style = getComputedStyle(el);
    const ring = style.outlineStyle === "none" ? 0 : parseFloat(style.outlineOffset) + parseFloat(style.outlineWidth) / 2;
    const [l, t, r, b] = [box.left - ring, box.top - ring, box.right + ring, box.bottom + ring];
    const points: Array<[number, number]> = [];
    for (let x = l; x <= r; x += 1) points.push([x, t], [x, b]);
    for (let y = t; y <= b; y += 1) points.push([l, y], [r, y]);
    const covered = points.filter(([x, y]) => over.some((o) => inside(x, y, o.r))).length;
    const meeting: string[] = [];
    drawn.forEach((a, i) =>
      drawn.slice(i + 1).forEach((b) => meet(a.e.getBoundingClientRect(), b.e.getBoundingClientRect()) && meeting.push(`${a.c} / ${b.c}`)),
    );
    const panel = document.querySelector(".ai-panel");
    const underPanel = panel !== null && !panel.contains(el) && meet(panel.getBoundingClientRect(), new DOMRect(l, t, r - l, b - t));
    const label = el.getAttribute("aria-label") ?? el.getAttribute("data-path") ?? el.textContent?.trim().slice(0, 30) ?? "";
    return {
      name: `${el.tagName.toLowerCase()}.${[...el.classList].join(".")} ${label}`,
      hiddenUnder: hidden?.c ?? null,
      ringCovered: Math.round((covered / points.length) * 100) / 100,
      layers: layers.map((x) => x.c),
      drawn: drawn.map((x) => x.c),
      meeting,
      underPanel,
    };
  }, [...LAYERS]);
}

/**
 * How much of the first answer's text the panel shows as it opens: the
 * height of the part of the paragraph inside the card list's visible box
 * above the footer, in lines; and whether any of the card lies outside that
 * box unclipped.
 */
function answerShown(page: Page): Promise<{ lines: number; spills: boolean }> {
  return page.evaluate(() => {
    const list = document.querySelector<HTMLElement>(".ai-panel-list")!;
    const what = list.querySelector<HTMLElement>(".ai-what")!;
    const l = list.getBoundingClientRect();
    // The footer stands at the list's foot, over the cards scrolled under it.
    const shownTo = Math.min(l.bottom, list.querySelector(".ai-panel-footer")!.getBoundingClientRect().top);
    const w = what.getBoundingClientRect();
    const seen = Math.max(0, Math.min(w.bottom, shownTo) - Math.max(w.top, l.top));
    const clips = getComputedStyle(list).overflowY !== "visible";
    const card = list.querySelector<HTMLElement>(".ai-card")!.getBoundingClientRect();
    return { lines: seen / parseFloat(getComputedStyle(what).lineHeight), spills: !clips && (card.top < l.top || card.bottom > l.bottom) };
  });
}

/** Focuses a control by script and presses a key on it, as a keyboard user would once there. */
async function press(page: Page, selector: string, key: string) {
  await page.locator(selector).focus();
  await page.keyboard.press(key);
}

describe("floating layers and the focus", () => {
  // The last columns: whether the window leaves room for the cleaned-up
  // toast, the update card and the scan toast to show beside the others at
  // all. At 760 x 800 and below the cleaned-up toast's place is the update
  // card's, which waits for it, and the explanation panel's, for which it
  // waits; at 640 x 400 the bar with its list leaves the scan toast with its
  // details no room below the breadcrumb (so the update card has its place),
  // and at 640 x 320 none for its row.
  const cases = [
    ["en", 1280, 800, "light", true, true, true],
    ["en", 1280, 800, "dark", true, true, true],
    ["ar", 1280, 800, "light", true, true, true],
    ["en", 760, 800, "light", true, true, true],
    ["en", 760, 800, "dark", true, true, true],
    ["en", 640, 400, "light", true, true, false],
    ["en", 640, 400, "dark", true, true, false],
    ["ar", 640, 400, "light", true, true, false],
    ["en", 640, 320, "light", true, false, false],
    ["en", 640, 320, "dark", true, false, false],
    ["ar", 640, 320, "light", true, false, false],
  ] as const;

  it.each(cases)("%s at %i x %i, %s: Tab never lands on a control the floating layers hide", async (locale, width, height, colorScheme, cleanedShows, updateShows, toastShows) => {
    const { page, errors } = await openScannedHome(rig, {
      locale,
      colorScheme,
      viewport: { width, height },
      // Runs in the page: openScannedHome's own hooks, written out, and the updater's answer.
      init: () => {
        window.__QUILLMERE_E2E_PICK_FOLDER__ = () => "/home/user";
        window.__menus = [];
        window.__QUILLMERE_E2E_MENU__ = (path, kind, entries) => window.__menus!.push({ path, kind, entries });
        // The updater finds a version it can install in place: its card comes 5 s after the results.
        window.__QUILLMERE_E2E_UPDATE_CHECK__ = { status: "available", version: "1.2.0", current: "1.0.2", dismissed: false, in_place: true };
      },
    });
    // The finished toast stays for the two unreadable folders: open its details.
    await press(page, ".scan-toast-warn", "Enter");
    await mark(page, "/home/user/Downloads");
    await mark(page, "/home/user/.cache");
    await mark(page, "/home/user/Projects");
    await page.locator(".trash-bar").waitFor();
    await press(page, ".trash-bar-toggle", "Enter");
    await page.locator(".marked-row-unmark").nth(2).waitFor();
    // The update card first: a panel already open where the card would go
    // keeps it waiting for room, and this walk wants both drawn.
    await page.locator(".update-card").waitFor({ state: "attached", timeout: scaled(15_000) });
    await explain(page, "/home/user/Videos");
    await page.locator(".ai-panel .ai-what").waitFor();

    // The page's timers and frames run on the test's clock from here, so that
    // the cleaned-up toast's 8 s can be held for a walk on a busy machine.
    await page.clock.install();
    // Move all three: the confirmation opens on Cancel, the move button is next.
    await press(page, ".trash-bar .btn-danger", "Enter");
    await page.locator(".dialog-panel").waitFor();
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await page.locator("#trash-result-title").waitFor();
    await page.keyboard.press("Escape");
    await page.locator(".dialog-panel").waitFor({ state: "detached" });
    await page.locator(".cleaned-toast").waitFor({ state: "attached" });
    // Held: the page's timers and frames now move only as far as the test runs them.
    await holdClock(page);
    await expect.poll(() => page.locator(".marked-row-unmark").count()).toBe(2);
    await page.mouse.move(2, 2);
    // The chart's morph and the entrances, on either clock.
    await page.clock.runFor(1000);
    await page.waitForTimeout(600);
    await rig.screenshot(page, `floating-focus-${locale}-${width}x${height}-${colorScheme}`);
    // The answer is readable where the panel opened: its first lines at least, nothing of the card loose.
    const answer = await answerShown(page);
    expect(answer.lines).toBeGreaterThanOrEqual(2);
    expect(answer.spills).toBe(false);

    // Once round the page: Tab until the first control comes back.
    const walk: FocusSeen[] = [];
    for (let i = 0; i < 80; i++) {
      await page.keyboard.press("Tab");
      // What the user sees: a few frames after the key.
      await page.clock.runFor(50);
      const seen = await focusSeen(page);
      if (seen.name.startsWith("body.")) continue;
      if (walk.length > 0 && seen.name === walk[0].name) break;
      walk.push(seen);
      // The breadcrumb, under the cleaned-up toast's place in every window.
      if (seen.name.includes("breadcrumb-current")) await rig.screenshot(page, `floating-focus-${locale}-${width}x${height}-${colorScheme}-breadcrumb`);
      // A row of the sidebar, where the explanation panel may have opened.
      if (seen.name.includes(".contents-row")) await rig.screenshot(page, `floating-focus-${locale}-${width}x${height}-${colorScheme}-row`);
    }
    const names = walk.map((f) => f.name).join("\n");
    const controls = ["breadcrumb-button", "storage-new-scan", "contents-row", "trash-bar-toggle", "marked-row-unmark", "btn-danger", "ai-panel-header"];
    for (const control of [...controls, ...(toastShows ? ["scan-toast-warn"] : []), ...(updateShows ? ["update-card-close"] : [])]) {
      expect(names, control).toContain(control);
    }
    expect(walk.filter((f) => f.hiddenUnder !== null || f.ringCovered > RING_COVER_LIMIT)).toEqual([]);
    expect(walk.filter((f) => f.meeting.length > 0).map((f) => `${f.name}: ${f.meeting.join(", ")}`)).toEqual([]);
    // The cleaned-up toast was there all the way round, drawn wherever it had room.
    expect(walk.filter((f) => f.layers.length < LAYERS.length).map((f) => f.name)).toEqual([]);
    expect(walk.some((f) => f.drawn.includes("cleaned-toast"))).toBe(cleanedShows);
    // The panel the user asked for is drawn but while the focus is on a
    // control under it; the update card and the scan toast wait for room
    // where there is none.
    expect(walk.filter((f) => !f.drawn.includes("ai-panel") && !f.underPanel).map((f) => f.name)).toEqual([]);
    expect(walk.some((f) => f.drawn.includes("update-card"))).toBe(updateShows);
    expect(walk.some((f) => f.drawn.includes("scan-toast"))).toBe(toastShows);
    expect(errors).toEqual([]);
  });
});
