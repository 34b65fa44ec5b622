// A screen that failed stays out of the way of the screens that work: behind
// the start screen it takes neither Tab nor a screen reader's attention,
// loading it again keeps focus on its placeholder, the settings window's
// message keeps Tab inside, a key pressed while the start screen comes acts
// on nothing, and a layer over the results fails without the others.
import type { Page, Route } from "playwright-core";
import { describe, expect, it } from "vitest";
import { basicScenario } from "../mock/scenario";
import { scaled } from "../timeScale";
import { focusNow, focusSamplerScript } from "./focusCheck";
import { mark } from "./itemMenu";
import { START_KEYS_AFTER_MS } from "../../src/scan/guardKeysUntilSeen";
import { accessibilityTree, axFindAll, holdClock, pickHomeRecordMenus, startScreenSeen, useRig, waitSettled } from "./rig";
import { hooks, MISSING_SCRIPT, others, othersThanDrawFault, pickAndScan, pickHome, RESULTS_SCRIPT, shoot, sizes, type Size } from "./screenFaults";
import { text } from "./texts";

const rig = useRig(() => ({ ...basicScenario(), pollsToComplete: 1 }));

/** Each size in one scheme; the rows with screenshots take both. */
const schemes: Record<string, "light" | "dark"> = { "1280x800": "light", "640x400-200": "dark", "760x800-ar": "dark" };

/** How the results' script is served: not found, held until released, or as it is. */
class ScriptGate {
  mode: "missing" | "held" | "served" = "missing";
  private asked: Array<() => void> = [];
  private release: () => void = () => {};
  private released = Promise.resolve();

  hold(): void {
    this.mode = "held";
    this.released = new Promise((r) => (this.release = r));
  }

  /** Settles once the page has asked for the script while it is held. */
  whenAsked(): Promise<void> {
    return new Promise((r) => this.asked.push(r));
  }

  serve(): void {
    this.mode = "served";
    this.release();
  }

  async route(route: Route): Promise<void> {
    if (this.mode === "missing") return route.fulfill({ status: 404, contentType: "text/plain", body: "not found" });
    if (this.mode === "held") {
      this.asked.splice(0).forEach((r) => r());
      await this.released;
    }
    await route.continue();
  }
}

/** Opens the main window at `size` in its scheme; the results' script goes through `gate`, and the screens in `drawFails` throw. */
async function openMain(size: Size, { gate, drawFails = [], scripts = [] }: { gate?: ScriptGate; drawFails?: string[]; scripts?: string[] } = {}) {
  return rig.open({
    viewport: size.viewport,
    deviceScaleFactor: size.deviceScaleFactor,
    locale: size.locale,
    colorScheme: schemes[size.name],
    scripts: [hooks(drawFails), ...scripts],
    beforeLoad: async (page) => {
      if (gate) await page.route(RESULTS_SCRIPT, (route) => gate.route(route));
    },
  });
}

/** Waits until focus is on the results' failure's first way on. */
async function onWayOn(page: Page): Promise<void> {
  await expect
    .poll(() => page.evaluate(() => document.activeElement?.matches('[data-failed-screen="results"] .screen-failure-retry') ?? false), { timeout: scaled(20_000) })
    .toBe(true);
}

/** Waits for `n` animation frames of the page. */
const frames = (page: Page, n: number) =>
  page.evaluate((count) => new Promise<void>((r) => {
    let seen = 0;
    const frame = () => (++seen >= count ? r() : requestAnimationFrame(frame));
    requestAnimationFrame(frame);
  }), n);

/** What focus is on: the failure's part it sits in, else the element's tag and classes, "the page" when nothing. */
const focused = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body || el === document.documentElement) return "the page";
    return `${el.tagName.toLowerCase()}${[...el.classList].map((c) => "." + c).join("")}${el.closest("[data-failed-screen]") ? " (failure)" : ""}`;
  });

/** Tab from `selector` until focus is back there; answers each stop on the way. */
async function tabRound(page: Page, selector: string, key = "Tab"): Promise<string[]> {
  await page.locator(selector).focus();
  const stops: string[] = [];
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press(key);
    if (await page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector)) return stops;
    stops.push(await focused(page));
  }
  throw new Error(`${key} never came back to ${selector}: ${stops.slice(-6).join(", ")}`);
}

/**
 * The results' failure is there behind the start screen, and the user meets
 * nothing of it: it is inert, Tab round the start screen from Scan never
 * stops in it, and no node of it is in the accessibility tree.
 */
async function expectOutOfTheWay(page: Page, locale: string, title: string): Promise<void> {
  const failure = page.locator('[data-failed-screen="results"]');
  await failure.waitFor({ state: "attached", timeout: scaled(20_000) });
  await page.locator(".start-screen").waitFor();
  await waitSettled(page);
  expect(await failure.evaluate((f) => f.closest("[inert]") !== null)).toBe(true);
  const stops = await tabRound(page, ".start-screen .btn-primary");
  expect(stops.filter((s) => s.endsWith("(failure)") || s === "the page")).toEqual([]);
  const names = new Set([text(locale, title), text(locale, "errors.screen.loadAgain"), text(locale, "errors.screen.tryAgain"), text(locale, "errors.screen.backToStart")]);
  const read = axFindAll(await accessibilityTree(page), (n) => names.has(n.name.trim())).map((n) => `${n.role} "${n.name}"`);
  expect(read).toEqual([]);
}

describe("a failed screen behind the start screen", () => {
  const rows = sizes.flatMap((size) => (["404 from the start", "drawing fails"] as const).map((how) => ({ size, how, label: `${how}, ${size.name}` })));

  it.each(rows)("$label: inert and unread, at first and after Back to start while it still fails", async ({ size, how }) => {
    const gate = new ScriptGate();
    if (how === "drawing fails") gate.mode = "served";
    const { page, errors } = await openMain(size, { gate, drawFails: how === "drawing fails" ? ["results"] : [] });
    const title = how === "drawing fails" ? "errors.screen.drawTitle" : "errors.screen.loadTitle";
    await pickHome(page);
    await expectOutOfTheWay(page, size.locale, title);
    await shoot(rig, page, `behind-start-${how === "drawing fails" ? "draw" : "load"}-${size.name}`);

    // Scan shows the failure; Back to start while it still fails hides it again.
    await page.emulateMedia({ colorScheme: schemes[size.name] });
    await page.locator(".start-screen .btn-primary").click();
    await onWayOn(page);
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await expectOutOfTheWay(page, size.locale, title);
    expect(othersThanDrawFault(others(errors, MISSING_SCRIPT))).toEqual([]);
  });
});

describe("loading the results again", () => {
  it.each(sizes)("$name: focus stays on the placeholder until the script arrives, a Tab meanwhile included", async (size) => {
    const gate = new ScriptGate();
    const { page, errors } = await openMain(size, { gate, scripts: [focusSamplerScript] });
    await pickAndScan(page);
    await onWayOn(page);

    gate.hold();
    const asked = gate.whenAsked();
    await page.evaluate(() => window.__focusSampler!.start());
    await page.keyboard.press("Enter");
    await asked;
    await frames(page, 10);
    expect(await focused(page)).toBe("div.results-arriving");
    await page.keyboard.press("Tab");
    await frames(page, 10);
    expect(await focused(page)).toBe("div.results-arriving");

    gate.serve();
    await page.locator('.contents-row[data-path="/home/user/Downloads"]').waitFor({ timeout: scaled(20_000) });
    await waitSettled(page);
    const verdict = await focusNow(page);
    expect(verdict.problems, verdict.at).toEqual([]);
    expect(await page.evaluate(() => window.__focusSampler!.take())).toEqual([]);
    expect(others(errors, MISSING_SCRIPT)).toEqual([]);
  });
});

describe("the settings window's failure", () => {
  it.each(sizes)("$name: Tab and Shift+Tab go round its ways on, never to the page", async (size) => {
    const { page, errors } = await rig.open({
      path: "/?settings",
      viewport: size.viewport,
      deviceScaleFactor: size.deviceScaleFactor,
      locale: size.locale,
      colorScheme: schemes[size.name],
      scripts: [hooks(["settings"])],
    });
    await page.locator('[data-failed-screen="settings"] .screen-failure-retry').waitFor({ timeout: scaled(20_000) });
    const retry = '[data-failed-screen="settings"] .screen-failure-retry';
    expect(await tabRound(page, retry)).toEqual(["summary (failure)"]);
    expect(await tabRound(page, retry, "Shift+Tab")).toEqual(["summary (failure)"]);
    // The ring shows where Tab left it.
    await page.keyboard.press("Tab");
    const verdict = await focusNow(page, true);
    expect(verdict.problems, verdict.at).toEqual([]);
    await shoot(rig, page, `settings-tab-${size.name}`);
    expect(othersThanDrawFault(errors)).toEqual([]);
  });
});

/**
 * What the user does on the way onto the start screen, on the page's clock
 * (held, so that nothing moves but as far as a step runs it, frames
 * included): a key pressed ("Enter", "Space", "Escape"), one put down or let
 * go, Scan given focus, or a time in ms.
 */
type Step = "Enter" | "Space" | "Escape" | "Enter down" | "Enter up" | "focus Scan" | number;

/**
 * Each row opens the start screen by its first key, on the focused Back to
 * start of the results' failure or on New scan over drawn results. The first
 * row's second key comes before the screen's first frame; the held keys
 * repeat after the screen has been shown a while.
 */
const keyRows: { label: string; size: Size; from: "Back to start" | "New scan"; steps: Step[] }[] = [
  { label: "a second Enter before the first frame", size: sizes[0], from: "Back to start", steps: ["Enter", "Enter"] },
  { label: "two Enters 46 ms apart", size: sizes[1], from: "Back to start", steps: ["Enter", 46, "Enter"] },
  { label: "two Enters 60 ms apart", size: sizes[2], from: "Back to start", steps: ["Enter", 60, "Enter"] },
  { label: "two Enters 150 ms apart", size: sizes[0], from: "Back to start", steps: ["Enter", 150, "Enter"] },
  { label: "two Enters 248 ms apart", size: sizes[1], from: "Back to start", steps: ["Enter", 248, "Enter"] },
  { label: "three quick Enters", size: sizes[2], from: "Back to start", steps: ["Enter", 40, "Enter", 40, "Enter"] },
  { label: "Enter held", size: sizes[0], from: "Back to start", steps: ["Enter down", 100, "Enter down", START_KEYS_AFTER_MS, "Enter down", "Enter up"] },
  { label: "two Enters 80 ms apart", size: sizes[1], from: "New scan", steps: ["Enter", 80, "Enter"] },
  { label: "Escape 60 ms after", size: sizes[0], from: "New scan", steps: ["Enter", 60, "Escape"] },
  { label: "Enter on Scan", size: sizes[0], from: "New scan", steps: ["Enter", 100, "focus Scan", "Enter"] },
  { label: "Space on Scan", size: sizes[2], from: "New scan", steps: ["Enter", 100, "focus Scan", "Space"] },
  { label: "Enter held on Scan", size: sizes[1], from: "New scan", steps: ["Enter", 100, "focus Scan", "Enter down", START_KEYS_AFTER_MS, "Enter down", "Enter up"] },
];

describe("keys pressed while the start screen comes", () => {
  it.each(keyRows)("$from, $label ($size.name): no scan starts and the screen stays; once it has been shown a while, Enter starts", async ({ size, from, steps }) => {
    const onFailure = from === "Back to start";
    const { page, errors } = await openMain(size, onFailure ? { gate: new ScriptGate() } : {});
    await pickAndScan(page);
    if (onFailure) {
      await onWayOn(page);
      await page.keyboard.press("Tab");
    } else {
      const newScan = page.locator(".storage-new-scan");
      await expect.poll(() => newScan.isEnabled(), { timeout: scaled(20_000) }).toBe(true);
      await newScan.focus();
    }
    const scans = () => rig.mock.requests("tree_initialize").length;
    expect(scans()).toBe(1);

    await page.clock.install();
    await holdClock(page);
    for (const step of steps) {
      if (typeof step === "number") await page.clock.runFor(step);
      else if (step === "focus Scan") await page.locator(".start-screen .btn-primary").focus();
      else if (step === "Enter down") await page.keyboard.down("Enter");
      else if (step === "Enter up") await page.keyboard.up("Enter");
      else await page.keyboard.press(step);
    }
    // Proves that nothing follows: a start would have reached the mock by now.
    await page.waitForTimeout(scaled(300));
    expect({ scans: scans(), start: await page.locator(".start-screen").count() }).toEqual({ scans: 1, start: 1 });

    // The held clock's frames come every 16 ms: the screen's first, then the while.
    await page.clock.runFor(16 + START_KEYS_AFTER_MS);
    await page.keyboard.press("Enter");
    await expect.poll(scans).toBe(2);
    expect(rig.mock.requests("tree_initialize")[1].body).toBe("/home/user");
    await page.locator(".start-screen").waitFor({ state: "detached" });
    expect(others(errors, MISSING_SCRIPT)).toEqual([]);
  });
});

/**
 * Picks /home/user and starts its scan from the keyboard: a failed layer's
 * card stands at the window's lower corner, over the start screen's lower
 * targets in a small window, where a pointer cannot reach them.
 */
async function scanByKeys(page: Page): Promise<void> {
  const other = page.locator(".start-screen .target-option").last();
  await startScreenSeen(page);
  await other.focus();
  await page.keyboard.press("Enter");
  await expect.poll(() => other.getAttribute("aria-pressed"), { timeout: scaled(10_000) }).toBe("true");
  await page.locator(".start-screen .btn-primary").focus();
  await page.keyboard.press("Enter");
  await page.locator('.contents-row[data-path="/home/user/Downloads"]').waitFor({ timeout: scaled(20_000) });
}

describe("a layer over the results that fails", () => {
  const rows = [
    { size: sizes[0], failing: "explainPanel" },
    { size: sizes[1], failing: "hideDialog" },
    { size: sizes[2], failing: "updateCard" },
  ];

  it.each(rows)("$failing at $size.name: its card says so, and the trash bar works", async ({ size, failing }) => {
    const { page, errors } = await rig.open({
      viewport: size.viewport,
      deviceScaleFactor: size.deviceScaleFactor,
      locale: size.locale,
      colorScheme: schemes[size.name],
      init: pickHomeRecordMenus,
      scripts: [hooks([failing])],
    });
    await scanByKeys(page);
    await mark(page, "/home/user/Downloads");
    await page.locator(".trash-bar-toggle").click();
    await page.locator(".marked-list").waitFor();
    const card = page.locator(`[data-failed-screen="${failing}"]`);
    expect(await card.locator("h2").textContent()).toBe(text(size.locale, "errors.screen.panelTitle"));
    await rig.screenshot(page, `layer-${failing}-${size.name}`);
    expect(othersThanDrawFault(errors)).toEqual([]);
  });

  it("the trash bar at 1280x800: its card says so, and Hide still asks", async () => {
    const { page, errors } = await rig.open({ viewport: sizes[0].viewport, locale: "en-US", init: pickHomeRecordMenus, scripts: [hooks(["trashBar"])] });
    await scanByKeys(page);
    await page.locator('.contents-row[data-path="/home/user/Projects"]').click({ button: "right" });
    await page.waitForFunction(() => window.__menus!.length > 0);
    await page.evaluate((label) => window.__menus!.at(-1)!.entries.find((e) => e.text === label)!.action(), text("en", "contextMenu.exclude"));
    await page.locator(".dialog-panel .ai-hide-path").waitFor();
    expect(await page.locator('[data-failed-screen="trashBar"]').count()).toBe(1);
    expect(othersThanDrawFault(errors)).toEqual([]);
  });
});
