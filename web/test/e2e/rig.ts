// The browser test rig: the mock back end serving the built test page, and
// headless Chromium driving it. A test file calls useRig() once at the top.
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, inject } from "vitest";
import type { Scenario } from "../mock/scenario";
import { isCommandPath, startMockServer, type MockServer } from "../mock/server";
import { screenshotDir } from "./paths";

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

/** Headless Chromium with a fresh profile, no network beyond loopback needed. */
export function launchChromium(): Promise<Browser> {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
}

export interface OpenOptions {
  /** Path and query on the mock, "/" by default ("/?settings" for the settings page). */
  path?: string;
  viewport?: { width: number; height: number };
  colorScheme?: "light" | "dark";
  /** Browser language, e.g. "ar" for right to left. */
  locale?: string;
  /**
   * Runs in the page before its own script: set window hooks here, e.g.
   * `() => { window.__QUILLMERE_E2E_PICK_FOLDER__ = () => "/home/user"; }`.
   */
  init?: () => void;
}

export interface OpenedPage {
  page: Page;
  /** Uncaught errors, console errors and page files that failed to load, so far. */
  errors: string[];
}

export interface Rig {
  /** The running mock; reset to the test file's scenario before each test. */
  readonly mock: MockServer;
  readonly browser: Browser;
  /** A new page in its own context (own storage), loaded from the mock. */
  open(options?: OpenOptions): Promise<OpenedPage>;
  /** Saves a PNG under the run's screenshot folder; answers its path. */
  screenshot(page: Page, name: string): Promise<string>;
}

/**
 * Starts the mock (on a free port, serving the run's test page) and Chromium
 * for this test file; closes the pages after each test and everything after
 * the file. `scenario` is called afresh before each test.
 */
export function useRig(scenario?: () => Scenario): Rig {
  let mock: MockServer | undefined;
  let browser: Browser | undefined;
  const contexts: BrowserContext[] = [];

  beforeAll(async () => {
    mock = await startMockServer({ port: 0, dist: inject("pageDir"), scenario: scenario?.() });
    browser = await launchChromium();
  });
  afterEach(async () => {
    await Promise.all(contexts.splice(0).map((c) => c.close()));
    if (scenario) mock?.setScenario(scenario());
    else mock?.clearLog();
  });
  afterAll(async () => {
    await browser?.close();
    await mock?.close();
  });

  return {
    get mock() {
      if (!mock) throw new Error("the rig starts in beforeAll");
      return mock;
    },
    get browser() {
      if (!browser) throw new Error("the rig starts in beforeAll");
      return browser;
    },
    async open(options = {}) {
      const context = await this.browser.newContext({
        viewport: options.viewport ?? { width: 1100, height: 720 },
        colorScheme: options.colorScheme ?? "light",
        locale: options.locale ?? "en-US",
      });
      contexts.push(context);
      if (options.init) await context.addInitScript(options.init);
      const page = await context.newPage();
      const errors: string[] = [];
      page.on("pageerror", (e) => errors.push(String(e)));
      // Failed facade calls are the scenario's business; a page file that
      // fails to load is an error (the browser's own console line has no address).
      page.on("console", (m) => {
        if (m.type() === "error" && !m.text().startsWith("Failed to load resource")) errors.push(m.text());
      });
      page.on("response", (r) => {
        const { pathname } = new URL(r.url());
        if (r.status() >= 400 && !isCommandPath(pathname)) errors.push(`${r.status()} ${pathname}`);
      });
      await page.goto(this.mock.url + (options.path ?? "/"));
      return { page, errors };
    },
    async screenshot(page, name) {
      mkdirSync(screenshotDir, { recursive: true });
      const file = resolve(screenshotDir, `${name}.png`);
      await page.screenshot({ path: file, fullPage: true });
      return file;
    },
  };
}
