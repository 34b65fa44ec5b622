// What the page does and logs when a screen fails, in the test build: the
// hooks that make a screen fail, the steps and sizes the rows share.
import type { Page } from "playwright-core";
import { expect } from "vitest";
import { scaled } from "../timeScale";
import { waitSettled, type Rig } from "./rig";

/** React's development build (the test build) names on the console each error a screen caught. */
const CAUGHT = /^The above error occurred in /;
/**
 * A render that a fault cut short leaves parts that never mounted; React's
 * development build warns when something they started while drawing answers.
 */
const CUT_SHORT = /^Warning: Can't perform a React state update on a component that hasn't mounted yet/;
/** The fault a test asks for through __QUILLMERE_E2E_DRAW_FAILS__. */
const ASKED_DRAW_FAULT = /failed to draw \(asked by the test\)/;

/** The errors the rig counted but for those `expected` and React's naming of them. */
export const others = (errors: string[], expected: RegExp) => errors.filter((e) => !CAUGHT.test(e) && !expected.test(e));
/** The errors the rig counted but for a draw fault the test asked for and what it leaves behind. */
export const othersThanDrawFault = (errors: string[]) => others(errors, ASKED_DRAW_FAULT).filter((e) => !CUT_SHORT.test(e));

export interface Size {
  name: string;
  viewport: { width: number; height: number };
  deviceScaleFactor?: number;
  locale: string;
}

/** The three windows a failure is tried in: wide, small at 200 %, and right to left. */
export const sizes: Size[] = [
  { name: "1280x800", viewport: { width: 1280, height: 800 }, locale: "en-US" },
  { name: "640x400-200", viewport: { width: 640, height: 400 }, deviceScaleFactor: 2, locale: "en-US" },
  { name: "760x800-ar", viewport: { width: 760, height: 800 }, locale: "ar" },
];

declare global {
  interface Window {
    __events?: { name: string; properties: Record<string, unknown> }[];
    __drawFails?: string[];
  }
}

/** Before the page's script: the folder pick answers /home/user, usage events are kept, and a screen named in `__drawFails` throws as it draws. */
export const hooks = (drawFails: string[]) => `
  window.__QUILLMERE_E2E_PICK_FOLDER__ = () => "/home/user";
  window.__events = [];
  window.__QUILLMERE_E2E_ANALYTICS__ = (e) => window.__events.push(e);
  window.__drawFails = ${JSON.stringify(drawFails)};
  window.__QUILLMERE_E2E_DRAW_FAILS__ = (screen) => window.__drawFails.includes(screen);
`;

/** The results' script, the bundler's preload of it and a try asked for again alike. */
export const RESULTS_SCRIPT = /\/assets\/resultsScreens-[^/]*\.js(\?.*)?$/;

/** What the rig counts as the page's errors that a script that did not arrive explains. */
export const MISSING_SCRIPT = /resultsScreens-[^/]*\.js|Failed to fetch dynamically imported module|net::ERR_FAILED/;

/** Picks /home/user on the start screen; by class, so that it reads in every language. */
export async function pickHome(page: Page): Promise<void> {
  const other = page.locator(".start-screen .target-option").last();
  await other.click();
  await expect.poll(() => other.getAttribute("aria-pressed"), { timeout: scaled(10_000) }).toBe("true");
}

/** Picks /home/user on the start screen and presses Scan. */
export async function pickAndScan(page: Page): Promise<void> {
  await pickHome(page);
  await page.locator(".start-screen .btn-primary").click();
}

/** The light theme's page colour. */
const LIGHT_PAGE = "rgb(243, 244, 246)";

/** Switches the page to `scheme` and waits until its colours have finished changing. */
async function scheme(page: Page, to: "light" | "dark"): Promise<void> {
  await page.emulateMedia({ colorScheme: to });
  await page.waitForFunction(([light, page]) => (getComputedStyle(document.body).backgroundColor === page) === light, [to === "light", LIGHT_PAGE] as const);
  await waitSettled(page);
}

/** Screenshots of the page as it is, light and then dark; the page is left light. */
export async function shoot(rig: Rig, page: Page, name: string): Promise<void> {
  await scheme(page, "light");
  await rig.screenshot(page, `${name}-light`);
  await scheme(page, "dark");
  await rig.screenshot(page, `${name}-dark`);
  await scheme(page, "light");
}
