// The floating layers where the window is short of room, in Chromium against
// the mock: which layer waits for which, that none cuts its own text, where
// the "What is this?" panel sits and how tall it grows, and that a focused
// card is never cut by the panel's own footer. And the contents list, which
// previews the arc under the pointer only when the pointer moves.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { aiScenario } from "../mock/scenario";
import { explain, mark } from "./itemMenu";
import { holdClock, openScannedHome, useRig, waitSettled, type OpenOptions } from "./rig";
import { scaled } from "../timeScale";

const rig = useRig(() => ({ ...aiScenario(), scannedAtStart: null, pollsToComplete: 1 }));

/** The floating layers, by class. */
const LAYERS = ["scan-toast", "cleaned-toast", "trash-bar", "ai-panel", "update-card"] as const;

interface Layers {
  /** Layers in the page, drawn or waiting. */
  present: string[];
  drawn: string[];
  /** Pairs of drawn layers whose boxes meet. */
  meeting: string[];
  /**
   * What a drawn layer does not show whole: a part that clips its text
   * without being a scroll box of two lines at least, or text that runs out
   * of the layer's box.
   */
  cut: string[];
}

function layersNow(page: Page): Promise<Layers> {
  return page.evaluate((classes: string[]) => {
    const present = classes
      .map((c) => ({ c, e: document.querySelector<HTMLElement>(`.${c}`) }))
      .filter((l): l is { c: string; e: HTMLElement } => l.e !== null);
    const drawn = present.filter((l) => getComputedStyle(l.e).visibility !== "hidden");
    const meet = (a: DOMRect, b: DOMRect) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    const meeting: string[] = [];
    drawn.forEach((a, i) =>
      drawn.slice(i + 1).forEach((b) => meet(a.e.getBoundingClientRect(), b.e.getBoundingClientRect()) && meeting.push(`${a.c} / ${b.c}`)),
    );
    const cut: string[] = [];
    const lineHeight = (e: HTMLElement) => {
      const s = getComputedStyle(e);
      return parseFloat(s.lineHeight) || parseFloat(s.fontSize) * 1.2;
    };
    const scrolls = (e: HTMLElement) => ["auto", "scroll"].includes(getComputedStyle(e).overflowY);
    const name = (e: HTMLElement) => `.${[...e.classList].join(".")}`;
    for (const { c, e } of drawn) {
      const layer = e.getBoundingClientRect();
      for (const part of [e, ...e.querySelectorAll<HTMLElement>("*")]) {
        if (!(part instanceof HTMLElement)) continue;
        // A part that clips shows all it holds, or scrolls with two lines in view at least.
        const clipped = getComputedStyle(part).overflowY !== "visible" && part.scrollHeight > part.clientHeight + 1;
        if (clipped && !(scrolls(part) && part.clientHeight >= 2 * lineHeight(part))) {
          cut.push(`${c}: ${name(part)} shows ${part.clientHeight} of ${part.scrollHeight} px`);
        }
        // Text outside a scroll box keeps within the layer's box.
        const text = [...part.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent!.trim() !== "");
        let scroller: HTMLElement | null = part.parentElement;
        while (scroller && scroller !== e && !scrolls(scroller)) scroller = scroller.parentElement;
        const r = part.getBoundingClientRect();
        if (text && (scroller === e || scroller === null) && (r.top < layer.top - 1 || r.bottom > layer.bottom + 1)) {
          cut.push(`${c}: ${name(part)} runs out of the layer`);
        }
      }
    }
    return { present: present.map((l) => l.c), drawn: drawn.map((l) => l.c), meeting, cut };
  }, [...LAYERS]);
}

/** Focuses a control by script and presses a key on it, as a keyboard user would once there. */
async function press(page: Page, selector: string, key: string) {
  await page.locator(selector).focus();
  await page.keyboard.press(key);
}

/** Asks "What is this?" about a row by its ? key: the row may lie under the panel. */
async function ask(page: Page, path: string) {
  await press(page, `.contents-row[data-path="${path}"]`, "?");
}

/** Waits for the panel's card about `path` to hold its answer; other cards may have theirs already. */
async function answered(page: Page, path: string) {
  await page.locator(`.ai-panel .ai-card[data-path="${path}"][aria-busy=false]`).waitFor();
}

const box = (page: Page, selector: string) =>
  page.locator(selector).first().evaluate((e) => {
    const r = e.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
  });

/** Where the cards over the chart may reach up to: 8 px below the breadcrumb. */
const floor = async (page: Page) => (await box(page, ".breadcrumb")).bottom + 8;

// Runs in the page before its script: openScannedHome's hooks, written out;
// an update that installs in place; both trash dialogs switched off.
const withUpdateNoDialogs = () => {
  window.__QUILLMERE_E2E_PICK_FOLDER__ = () => "/home/user";
  window.__menus = [];
  window.__QUILLMERE_E2E_MENU__ = (path, kind, entries) => window.__menus!.push({ path, kind, entries });
  window.__QUILLMERE_E2E_UPDATE_CHECK__ = { status: "available", version: "1.2.0", current: "1.0.2", dismissed: false, in_place: true };
  localStorage.setItem("quillmere.skipTrashConfirmation", "true");
  localStorage.setItem("quillmere.skipTrashResult", "true");
};

const shot = (page: Page, name: string, o: OpenOptions) =>
  rig.screenshot(page, `floating-room-${name}-${o.locale ?? "en"}-${o.viewport!.width}x${o.viewport!.height}-${o.colorScheme ?? "light"}`);

describe("floating layers short of room", () => {
  it.each([
    ["en", "light"],
    ["en", "dark"],
    ["ar", "light"],
  ] as const)("%s, %s, 760 x 800: the cleaned-up toast shows and the update card waits while it lasts", async (locale, colorScheme) => {
    const options: OpenOptions = { locale, colorScheme, viewport: { width: 760, height: 800 }, init: withUpdateNoDialogs };
    const { page, errors } = await openScannedHome(rig, options);
    await page.locator(".update-card").waitFor({ timeout: scaled(15_000) });
    await mark(page, "/home/user/Downloads");
    // The toast's 8 s on the test's clock, so that a busy machine cannot outrun them.
    await page.clock.install();
    await press(page, ".trash-bar .btn-danger", "Enter");
    await page.locator(".cleaned-toast").waitFor({ state: "attached" });
    await holdClock(page);
    await page.mouse.move(2, 700);
    await page.clock.runFor(1000);
    const during = await layersNow(page);
    await shot(page, "cleaned", options);
    expect(during.present).toContain("update-card");
    expect(during.drawn).toContain("cleaned-toast");
    expect(during.drawn).not.toContain("update-card");
    expect(during.meeting).toEqual([]);

    // The toast goes after its 8 s, and the card comes back.
    await page.clock.runFor(8000);
    await page.locator(".cleaned-toast").waitFor({ state: "detached" });
    await expect.poll(async () => (await layersNow(page)).drawn).toContain("update-card");
    expect(errors).toEqual([]);
  });

  it.each([
    ["en", "light"],
    ["en", "dark"],
    ["ar", "light"],
  ] as const)("%s, %s, 640 x 400 (1280 x 800 at twice the size): the scan toast with its details and the open marked list cut no text", async (locale, colorScheme) => {
    const options: OpenOptions = { locale, colorScheme, viewport: { width: 640, height: 400 } };
    const { page, errors } = await openScannedHome(rig, options);
    // The finished toast stays for the two unreadable folders: open its details.
    await press(page, ".scan-toast-warn", "Enter");
    await page.locator(".scan-toast-details").waitFor();
    for (const p of ["Downloads", ".cache", "Projects"]) await mark(page, `/home/user/${p}`);
    await press(page, ".trash-bar-toggle", "Enter");
    await page.locator(".marked-row-unmark").nth(2).waitFor();
    await page.mouse.move(2, 2);
    await waitSettled(page);
    await shot(page, "list-open", options);
    const open = await layersNow(page);
    expect(open.cut).toEqual([]);
    expect(open.meeting).toEqual([]);
    expect(open.drawn).toContain("trash-bar");

    // With the list closed there is room again: the toast shows, details and all.
    await page.keyboard.press("Enter");
    await page.locator(".marked-list").waitFor({ state: "detached" });
    await waitSettled(page);
    await shot(page, "list-closed", options);
    const closed = await layersNow(page);
    expect(closed.drawn).toContain("scan-toast");
    expect(closed.cut).toEqual([]);
    expect(closed.meeting).toEqual([]);
    expect(errors).toEqual([]);
  });

  it("1920 x 1080 with six cards and a mark: the panel keeps its place below the breadcrumb and the update card", async () => {
    const options: OpenOptions = { viewport: { width: 1920, height: 1080 }, init: withUpdateNoDialogs };
    const { page, errors } = await openScannedHome(rig, options);
    await page.locator(".update-card").waitFor({ timeout: scaled(15_000) });
    await mark(page, "/home/user/Downloads");
    await explain(page, "/home/user/Videos");
    const opened = await box(page, ".ai-panel");
    for (const p of ["Projects", "Downloads", ".cache", ".local", "lost+found"]) await explain(page, `/home/user/${p}`);
    await page.locator(".ai-card").nth(5).waitFor();
    await page.waitForFunction(() => document.querySelector(".ai-panel[aria-busy=false]") !== null);
    // Shorter windows and back: each change of size is a chance to move, and
    // one too small for the panel's place must not keep it from coming back.
    for (const [width, height] of [[1920, 900], [640, 400], [1920, 1080]]) {
      await page.setViewportSize({ width, height });
      await waitSettled(page);
    }
    await page.mouse.move(700, 1000);
    await waitSettled(page);
    await shot(page, "six-cards", options);
    const panel = await box(page, ".ai-panel");
    expect([panel.left, panel.top]).toEqual([opened.left, opened.top]);
    expect(panel.top).toBeGreaterThanOrEqual(await floor(page));
    expect(panel.bottom).toBeLessThanOrEqual(1080 - 12);
    const layers = await layersNow(page);
    expect(layers.drawn).toEqual(expect.arrayContaining(["ai-panel", "update-card", "trash-bar"]));
    expect(layers.meeting).toEqual([]);
    expect(layers.cut).toEqual([]);
    expect(errors).toEqual([]);
  });

  it.each([
    [640, 320],
    [1280, 800],
  ] as const)("%i x %i: the panel's footer leaves the focused card whole, ring and all", async (width, height) => {
    const options: OpenOptions = { viewport: { width, height }, init: withUpdateNoDialogs };
    const { page, errors } = await openScannedHome(rig, options);
    // The update card, the scan toast with its details and the marked list
    // open, as in a walk over the page: what leaves the panel least room.
    await page.locator(".update-card").waitFor({ state: "attached", timeout: scaled(15_000) });
    await press(page, ".scan-toast-warn", "Enter");
    for (const p of ["Downloads", ".cache", "Projects"]) await mark(page, `/home/user/${p}`);
    await press(page, ".trash-bar-toggle", "Enter");
    const asked = ["/home/user/Videos", "/home/user/.local", "/home/user/Private"];
    for (const p of asked) await ask(page, p);
    await page.waitForFunction(() => document.querySelector(".ai-panel[aria-busy=false]") !== null);
    // Asking again about each, from its row (which the panel may cover),
    // brings the panel back with that card focused.
    for (const path of [...asked, asked[0]]) {
      await ask(page, path);
      await page.mouse.move(2, 2);
      await waitSettled(page);
      const seen = await page.evaluate(() => {
        const card = document.activeElement as HTMLElement;
        const list = document.querySelector(".ai-panel-list")!.getBoundingClientRect();
        const footer = document.querySelector(".ai-panel-footer")!.getBoundingClientRect();
        const r = card.getBoundingClientRect();
        // The lowest point of the card the list shows: above the footer where the footer stands over the list.
        const shownTo = footer.top >= list.top && footer.top < list.bottom ? footer.top : list.bottom;
        const drawn = getComputedStyle(card).visibility !== "hidden";
        return { card: card.classList.contains("ai-card") && drawn ? card.dataset.path : card.className, top: r.top >= list.top - 0.5, bottom: r.bottom <= shownTo + 0.5 };
      });
      if (!seen.bottom) await shot(page, "footer", options);
      expect(seen).toEqual({ card: path, top: true, bottom: true });
    }
    await shot(page, "footer", options);
    expect(errors).toEqual([]);
  });
});

/** Drags the sidebar's resizer by `dx` px with the pointer: down, a few moves, up. */
async function dragResizer(page: Page, dx: number) {
  const r = await box(page, ".sidebar-resize");
  const x = (r.left + r.right) / 2;
  const y = (r.top + r.bottom) / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 3; i++) await page.mouse.move(x + (dx * i) / 3, y);
  await page.mouse.up();
  await waitSettled(page);
}

describe("the explanation panel and the marked-items bar", () => {
  // Three items marked, then "What is this?" about Projects from its row.
  // Where the panel's header and the card fit above the bar, both are
  // drawn; where they do not, the bar steps aside and the panel takes the
  // room it leaves, so that the focused card shows whole, its buttons and all.
  it.each([
    { width: 640, height: 400, scale: 1, drag: 0, colorScheme: "light", locale: "en", openFrom: null },
    { width: 640, height: 400, scale: 1, drag: 0, colorScheme: "dark", locale: "en", openFrom: null },
    { width: 640, height: 400, scale: 1, drag: 0, colorScheme: "light", locale: "ar", openFrom: null },
    { width: 640, height: 400, scale: 1, drag: -160, colorScheme: "light", locale: "en", openFrom: null },
    { width: 700, height: 560, scale: 2, drag: -200, colorScheme: "light", locale: "en", openFrom: null },
    { width: 1280, height: 800, scale: 1, drag: 0, colorScheme: "light", locale: "en", openFrom: null },
    // Open since a wider window: the panel stays over the chart, at the pane's right.
    { width: 640, height: 400, scale: 1, drag: 0, colorScheme: "light", locale: "en", openFrom: 1280 },
    { width: 640, height: 400, scale: 1, drag: 0, colorScheme: "dark", locale: "en", openFrom: 1280 },
    { width: 640, height: 400, scale: 1, drag: 0, colorScheme: "light", locale: "ar", openFrom: 1280 },
  ] as const)("$width x $height, device scale $scale, sidebar dragged by $drag px, $locale, $colorScheme, panel open since width $openFrom", async ({ width, height, scale, drag, colorScheme, locale, openFrom }) => {
    const options: OpenOptions = { viewport: { width: openFrom ?? width, height: openFrom ? 800 : height }, deviceScaleFactor: scale, colorScheme, locale };
    const { page, errors } = await openScannedHome(rig, options);
    await page.locator(".scan-toast .icon-btn").click();
    await page.locator(".scan-toast").waitFor({ state: "detached" });
    if (drag !== 0) await dragResizer(page, drag);
    for (const p of ["Downloads", ".cache", "Projects"]) await mark(page, `/home/user/${p}`);
    await page.locator(".trash-bar").waitFor();
    if (openFrom) {
      await ask(page, "/home/user/Videos");
      await answered(page, "/home/user/Videos");
      await page.setViewportSize({ width, height });
      options.viewport = { width, height };
    }
    await page.mouse.move(2, 2);
    await waitSettled(page);
    const bar = await box(page, ".trash-bar");
    await ask(page, "/home/user/Projects");
    await answered(page, "/home/user/Projects");
    await waitSettled(page);
    await shot(page, `panel-and-bar-${drag}${openFrom ? `-from-${openFrom}` : ""}`, options);
    const seen = await page.evaluate(() => {
      const card = document.activeElement as HTMLElement;
      const panel = document.querySelector<HTMLElement>(".ai-panel")!;
      const list = document.querySelector(".ai-panel-list")!.getBoundingClientRect();
      const footer = document.querySelector(".ai-panel-footer")!.getBoundingClientRect();
      const p = panel.getBoundingClientRect();
      const r = card.getBoundingClientRect();
      const shownTo = footer.top >= list.top && footer.top < list.bottom ? footer.top : list.bottom;
      const drawn = (e: Element | null) => e !== null && getComputedStyle(e).visibility !== "hidden";
      const meet = (a: DOMRect, b: DOMRect) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      const barEl = document.querySelector(".trash-bar");
      return {
        card: card.classList.contains("ai-card") && drawn(card) ? card.dataset.path : card.className,
        whole: r.top >= list.top - 0.5 && r.bottom <= shownTo + 0.5,
        panelDrawn: drawn(panel),
        barDrawn: drawn(barEl),
        meet: drawn(barEl) && meet(p, barEl!.getBoundingClientRect()),
        panel: { top: p.top, bottom: p.bottom, left: p.left, right: p.right },
        // What the panel needs for the card whole: its header and the card.
        need: p.height - list.height + r.height,
      };
    });
    expect(seen).toMatchObject({ card: "/home/user/Projects", whole: true, panelDrawn: true, meet: false });
    if (openFrom) expect(seen.panel.left).toBeGreaterThanOrEqual((await box(page, ".chart-pane")).left);
    // Both drawn where the panel's column misses the bar, or its header and
    // the card fit above the bar (the panel never sits higher than it does now).
    const column = seen.panel.left < bar.right && bar.left < seen.panel.right;
    expect(seen.barDrawn).toBe(!column || seen.need <= bar.top - 8 - seen.panel.top + 0.5);
    // Where the bar stepped aside, the panel took its room.
    if (!seen.barDrawn) expect(seen.panel.bottom).toBeGreaterThan(bar.top);
    expect(errors).toEqual([]);
  });
});

describe("the contents list under a still pointer", () => {
  it("a layout change that brings an arc under the pointer does not switch the list; a move does", async () => {
    const options: OpenOptions = { viewport: { width: 1280, height: 800 } };
    const { page, errors } = await openScannedHome(rig, options);
    for (const p of ["Downloads", ".cache", "Projects"]) await mark(page, `/home/user/${p}`);
    await page.locator(".trash-bar-toggle").click();
    const unmark = page.locator(".marked-row-unmark").first();
    await unmark.waitFor();
    await page.mouse.move(2, 2);
    await waitSettled(page);
    const title = () => page.locator(".contents-title").textContent();
    expect(await title()).toBe("/home/user");
    // A click on the top row's ×: the bar loses a row, and the pointer is left over the chart.
    const at = await box(page, ".marked-row-unmark");
    const x = (at.left + at.right) / 2;
    const y = (at.top + at.bottom) / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.up();
    await expect.poll(() => page.locator(".marked-row-unmark").count()).toBe(2);
    await waitSettled(page);
    const under = await page.evaluate(([px, py]) => document.elementFromPoint(px, py)?.getAttribute("data-path") ?? null, [x, y]);
    expect(under).toMatch(/^\/home\/user\//);
    await shot(page, "still-pointer", options);
    expect(await title()).toBe("/home/user");

    // The pointer's own move previews the arc under it.
    await page.mouse.move(x + 1, y);
    await expect.poll(title).not.toBe("/home/user");
    expect(errors).toEqual([]);
  });
});
