// Headless Chromium as the browser suite and the page benchmarks start it.
import { chromium, type Browser, type BrowserContext, type BrowserContextOptions } from "playwright-core";
import { scaled } from "../timeScale";

export const CHROMIUM = process.env.QUILLMERE_CHROMIUM ?? "/usr/bin/chromium";

export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/** Playwright's own limit for a start, a load or an action, on a quiet machine. */
const PLAYWRIGHT_LIMIT_MS = 30_000;

/** How long Chromium is given to start, stretched by the time scale as it is now. */
export function launchLimitMs(): number {
  return scaled(PLAYWRIGHT_LIMIT_MS);
}

/** Headless Chromium with a fresh profile, no network beyond loopback needed. */
export function launchChromium(): Promise<Browser> {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS, timeout: launchLimitMs() });
}

/** A new context whose pages' loads and actions wait as long as the tests' time scale allows. */
export async function newContext(browser: Browser, options?: BrowserContextOptions): Promise<BrowserContext> {
  const context = await browser.newContext(options);
  context.setDefaultTimeout(scaled(PLAYWRIGHT_LIMIT_MS));
  return context;
}
