// A screen whose script does not arrive, or that throws while drawing, takes
// only itself down: its place says so in the user's language, focus is on the
// way on, loading it again or going back to the start works, and the page's
// error reporting hears of it.
import type { Page, Route } from "playwright-core";
import { describe, expect, it } from "vitest";
import { basicScenario } from "../mock/scenario";
import { scaled } from "../timeScale";
import { focusNow } from "./focusCheck";
import { hooks, MISSING_SCRIPT, others, othersThanDrawFault, pickAndScan, RESULTS_SCRIPT, shoot, sizes, type Size } from "./screenFaults";
import { useRig, type OpenOptions } from "./rig";
import { text } from "./texts";

const rig = useRig(() => ({ ...basicScenario(), pollsToComplete: 1 }));

async function exceptions(page: Page): Promise<Record<string, unknown>[]> {
  return page.evaluate(() => (window.__events ?? []).filter((e) => e.name === "exception").map((e) => e.properties));
}

/** Focus is on the failed screen's way on, and it is a control the user can reach. */
async function expectFocusOnWayOn(page: Page, screen: string): Promise<void> {
  await expect
    .poll(() => page.evaluate(() => document.activeElement?.closest("[data-failed-screen]")?.getAttribute("data-failed-screen") ?? document.activeElement?.className ?? "nothing"), {
      timeout: scaled(10_000),
    })
    .toBe(screen);
  expect(await page.evaluate(() => document.activeElement?.classList.contains("screen-failure-retry"))).toBe(true);
  const verdict = await focusNow(page);
  expect(verdict.problems, verdict.at).toEqual([]);
}

type Failing = "404 from the start" | "aborted after Scan";

/**
 * Opens the page with the results' script failing as `how` says; answers a
 * switch that serves it from then on, and, for "aborted after Scan", the
 * release of the held requests once Scan was pressed.
 */
async function openFailing(size: Size, how: Failing, extra: OpenOptions = {}) {
  let serving = false;
  let scanPressed: () => void = () => {};
  const pressed = new Promise<void>((r) => (scanPressed = r));
  const opened = await rig.open({
    viewport: size.viewport,
    deviceScaleFactor: size.deviceScaleFactor,
    locale: size.locale,
    scripts: [hooks([])],
    beforeLoad: async (page) => {
      await page.route(RESULTS_SCRIPT, async (route: Route) => {
        if (serving) return route.continue();
        if (how === "404 from the start") return route.fulfill({ status: 404, contentType: "text/plain", body: "not found" });
        await pressed;
        await route.abort("failed");
      });
    },
    ...extra,
  });
  return { ...opened, serve: () => void (serving = true), scanPressed };
}

describe("a screen whose script does not arrive", () => {
  const rows = sizes.flatMap((size) => (["404 from the start", "aborted after Scan"] as const).map((how) => ({ size, how, label: `${how}, ${size.name}` })));

  it.each(rows)("$label: says so, focus on the way on, reported; loading it again draws the results", async ({ size, how }) => {
    const { page, errors, serve, scanPressed } = await openFailing(size, how);
    await pickAndScan(page);
    scanPressed();

    const failure = page.locator('[data-failed-screen="results"]');
    await failure.waitFor({ timeout: scaled(20_000) });
    await expect.poll(() => failure.locator("h2").textContent()).toBe(text(size.locale, "errors.screen.loadTitle"));
    await expectFocusOnWayOn(page, "results");
    expect(await page.locator(".screen-failure-retry").textContent()).toBe(text(size.locale, "errors.screen.loadAgain"));
    expect(await page.locator(".screen-failure-back").textContent()).toBe(text(size.locale, "errors.screen.backToStart"));
    if (how === "404 from the start") await shoot(rig, page, `load-${size.name}`);

    // The page's own reporting has it, as a handled error of the page.
    await expect.poll(() => exceptions(page), { timeout: scaled(10_000) }).toContainEqual(
      expect.objectContaining({ source: "webview", handled: true, message: expect.stringMatching(/Failed to fetch dynamically imported module/) }),
    );

    // The script serves again: Enter on the way on loads it afresh and the results draw, focus on a control.
    serve();
    await page.keyboard.press("Enter");
    await page.locator('.contents-row[data-path="/home/user/Downloads"]').waitFor({ timeout: scaled(20_000) });
    expect(await failure.count()).toBe(0);
    await expect.poll(async () => (await focusNow(page)).problems, { timeout: scaled(10_000) }).toEqual([]);
    expect(others(errors, MISSING_SCRIPT)).toEqual([]);
  });

  it.each(sizes)("$name: Back to start opens the start screen, focus in it, and the next scan draws the results", async (size) => {
    const { page, errors, serve } = await openFailing(size, "404 from the start");
    await pickAndScan(page);
    await expectFocusOnWayOn(page, "results");

    // Tab reaches Back to start; the script serves again meanwhile.
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.classList.contains("screen-failure-back"))).toBe(true);
    serve();
    await page.keyboard.press("Enter");
    await page.locator(".start-screen").waitFor({ timeout: scaled(10_000) });
    await expect.poll(() => page.evaluate(() => document.activeElement?.closest(".start-screen") !== null)).toBe(true);
    expect((await focusNow(page)).lost).toBe(false);

    await pickAndScan(page);
    await page.locator('.contents-row[data-path="/home/user/Downloads"]').waitFor({ timeout: scaled(20_000) });
    expect(await page.locator("[data-failed-screen]").count()).toBe(0);
    expect(others(errors, MISSING_SCRIPT)).toEqual([]);
  });
});

describe("a screen that throws while drawing", () => {
  const rows = [
    { screen: "results", size: sizes[0] },
    { screen: "results", size: sizes[2] },
    { screen: "start", size: sizes[1] },
    { screen: "settings", size: sizes[0] },
  ];

  it.each(rows)("$screen at $size.name: says so, focus on the way on, reported; trying again draws it", async ({ screen, size }) => {
    const { page, errors } = await rig.open({
      viewport: size.viewport,
      deviceScaleFactor: size.deviceScaleFactor,
      locale: size.locale,
      path: screen === "settings" ? "/?settings" : "/",
      scripts: [hooks([screen])],
    });
    if (screen === "results") await pickAndScan(page);
    const failure = page.locator(`[data-failed-screen="${screen}"]`);
    await failure.waitFor({ timeout: scaled(20_000) });
    expect(await failure.locator("h2").textContent()).toBe(text(size.locale, "errors.screen.drawTitle"));
    await expectFocusOnWayOn(page, screen);
    expect(await page.locator(".screen-failure-back").count()).toBe(screen === "results" ? 1 : 0);
    if (screen !== "settings") await shoot(rig, page, `draw-${screen}-${size.name}`);
    await expect.poll(() => exceptions(page), { timeout: scaled(10_000) }).toContainEqual(
      expect.objectContaining({ source: "webview", handled: true, message: `${screen} failed to draw (asked by the test)` }),
    );

    // The fault passes: Try again draws the screen.
    await page.evaluate(() => (window.__drawFails = []));
    await page.keyboard.press("Enter");
    const drawn = { results: '.contents-row[data-path="/home/user/Downloads"]', start: ".start-screen .target-option", settings: ".settings-window" }[screen]!;
    await page.locator(drawn).first().waitFor({ timeout: scaled(20_000) });
    expect(await failure.count()).toBe(0);
    await expect.poll(async () => (await focusNow(page)).lost, { timeout: scaled(10_000) }).toBe(false);
    expect(othersThanDrawFault(errors)).toEqual([]);
  });

  it("a layer over the results: a card says so while the start screen and the scan go on", async () => {
    const { page, errors } = await rig.open({ viewport: sizes[0].viewport, locale: "en-US", scripts: [hooks(["updateCard"])] });
    const card = page.locator('[data-failed-screen="updateCard"]');
    // A floating card: it steps aside while the start screen, which it would cover, holds focus.
    await card.waitFor({ state: "attached", timeout: scaled(20_000) });
    expect(await card.locator("h2").textContent()).toBe(text("en", "errors.screen.panelTitle"));
    // Focus stays on the start screen, which keeps working.
    expect(await page.evaluate(() => document.activeElement?.closest(".start-screen") !== null)).toBe(true);
    await pickAndScan(page);
    await page.locator('.contents-row[data-path="/home/user/Downloads"]').waitFor({ timeout: scaled(20_000) });
    // It gives way to the scan's toast, which comes before it, where they meet; closed, the card shows.
    await page.locator(".scan-toast:not(.scan-toast-running) .icon-btn").click();
    await card.waitFor({ timeout: scaled(20_000) });
    await rig.screenshot(page, "draw-layer-1280x800");

    await page.evaluate(() => (window.__drawFails = []));
    await card.locator(".screen-failure-retry").click();
    expect(await card.count()).toBe(0);
    expect(othersThanDrawFault(errors)).toEqual([]);
  });
});
