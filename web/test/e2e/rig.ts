// The browser test rig: the mock back end serving the built test page, and
// headless Chromium driving it. A test file calls useRig() once at the top.
import { mkdirSync } from "node:fs";
import { basename, resolve } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect, inject } from "vitest";
import type { Scenario } from "../mock/scenario";
import { isCommandPath, startMockServer, type MockServer } from "../mock/server";
import { launchChromium, launchLimitMs, newContext } from "./chromium";
import { screenshotDir } from "./paths";
import { scaled } from "../timeScale";
import { START_KEYS_AFTER_MS } from "../../src/scan/guardKeysUntilSeen";

export { CHROMIUM, CHROMIUM_ARGS, launchChromium, newContext } from "./chromium";

export interface OpenOptions {
  /** Path and query on the mock, "/" by default ("/?settings" for the settings page). */
  path?: string;
  viewport?: { width: number; height: number };
  /** Device pixels per CSS pixel: 2 for a window at 200 % zoom. */
  deviceScaleFactor?: number;
  colorScheme?: "light" | "dark";
  /** Browser language, e.g. "ar" for right to left. */
  locale?: string;
  /**
   * Runs in the page before its own script: set window hooks here, e.g.
   * `() => { window.__QUILLMERE_E2E_PICK_FOLDER__ = () => "/home/user"; }`.
   */
  init?: () => void;
  /** More scripts to run before the page's own, after `init`, as source text. */
  scripts?: string[];
  /**
   * Called with the new page before it loads, e.g. to follow its requests
   * from the first, and with its `errors` as they come: a page that never
   * finishes loading is still there to report on.
   */
  beforeLoad?: (page: Page, errors: string[]) => void | Promise<void>;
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
  /** How long Chromium took to start, in ms: with the page's opening, what the time scale must cover. */
  readonly launchMs: number;
  /**
   * Chromium's start failed: why, and the time it was given (launchMs is
   * how long it was tried). Only a rig whose tests report it themselves
   * goes on to them; null when it started.
   */
  readonly launchFailure: { error: unknown; limitMs: number } | null;
  /** A new page in its own context (own storage), loaded from the mock. */
  open(options?: OpenOptions): Promise<OpenedPage>;
  /** Saves a PNG in the test file's folder under the run's screenshot folder; answers its path. */
  screenshot(page: Page, name: string): Promise<string>;
}

export interface RigOptions {
  /** A Chromium that does not start fails no hook: the tests find it in launchFailure and report it (the focus walk). */
  reportsLaunch?: boolean;
}

/**
 * Starts the mock (on a free port, serving the run's test page) and Chromium
 * for this test file; closes the pages after each test and everything after
 * the file. `scenario` is called afresh before each test.
 */
export function useRig(scenario?: () => Scenario, { reportsLaunch = false }: RigOptions = {}): Rig {
  let mock: MockServer | undefined;
  let browser: Browser | undefined;
  let launchMs = 0;
  let launchFailure: Rig["launchFailure"] = null;
  const contexts: BrowserContext[] = [];

  beforeAll(async () => {
    mock = await startMockServer({ port: 0, dist: inject("pageDir"), scenario: scenario?.() });
    const launching = Date.now();
    const limitMs = launchLimitMs();
    try {
      browser = await launchChromium();
    } catch (error) {
      if (!reportsLaunch) throw error;
      launchFailure = { error, limitMs };
    } finally {
      launchMs = Date.now() - launching;
    }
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
    get launchMs() {
      return launchMs;
    },
    get launchFailure() {
      return launchFailure;
    },
    async open(options = {}) {
      const context = await newContext(this.browser, {
        viewport: options.viewport ?? { width: 1100, height: 720 },
        deviceScaleFactor: options.deviceScaleFactor,
        colorScheme: options.colorScheme ?? "light",
        locale: options.locale ?? "en-US",
      });
      contexts.push(context);
      if (options.init) await context.addInitScript(options.init);
      for (const content of options.scripts ?? []) await context.addInitScript({ content });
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
      await options.beforeLoad?.(page, errors);
      await page.goto(this.mock.url + (options.path ?? "/"));
      return { page, errors };
    },
    async screenshot(page, name) {
      // A folder per test file: files run side by side and may pick the same names.
      const folder = resolve(screenshotDir, basename(expect.getState().testPath ?? "", ".e2e.ts"));
      mkdirSync(folder, { recursive: true });
      const file = resolve(folder, `${name}.png`);
      await page.screenshot({ path: file, fullPage: true });
      return file;
    },
  };
}

declare global {
  interface Window {
    __menus?: Array<{ path: string; kind: string; entries: Array<{ text: string; enabled: boolean; action: () => void }> }>;
  }
}

/**
 * Runs in the page before its script: the folder pick answers /home/user,
 * and every item menu the page builds is kept in `window.__menus`.
 */
export const pickHomeRecordMenus = () => {
  window.__QUILLMERE_E2E_PICK_FOLDER__ = () => "/home/user";
  window.__menus = [];
  window.__QUILLMERE_E2E_MENU__ = (path, kind, entries) => window.__menus!.push({ path, kind, entries });
};

/**
 * Opens the page with pickHomeRecordMenus, scans /home/user from the start
 * screen and waits until its contents are listed (the row of `listed`) and
 * nothing is busy. By class, not by text: the same steps serve every
 * language.
 */
export async function openScannedHome(rig: Rig, options: OpenOptions = {}, listed = "/home/user/Downloads"): Promise<OpenedPage> {
  const opened = await rig.open({ init: pickHomeRecordMenus, ...options });
  const { page } = opened;
  await page.locator(".target-option").last().click();
  await expect.poll(() => page.getByRole("button", { name: /\/home\/user/ }).getAttribute("aria-pressed"), { timeout: scaled(10_000) }).toBe("true");
  await page.locator(".btn-primary").click();
  await page.mouse.move(2, 2);
  await page.locator(`.contents-row[data-path="${listed}"]`).waitFor({ timeout: scaled(20_000) });
  await page.waitForFunction(() => document.querySelector(".main-window [aria-busy=true]") === null);
  return opened;
}

/**
 * Presses "?" on the focused contents row once the page offers it there:
 * after a scan the page asks the back end whether the AI service is
 * configured, and until the answer comes the key does nothing (the row then
 * holds its "What is this?" button, which a narrow window does not show).
 */
export async function pressWhatIsThis(page: Page): Promise<void> {
  await page.locator('.contents-row:focus [data-focus-kind="explain"]').waitFor({ state: "attached", timeout: scaled(10_000) });
  await page.keyboard.press("?");
}

/**
 * Waits until the page holds still: no finite animation or transition runs
 * and nothing in the document changed for `quietFrames` frames in a row
 * (chart morphs and fades change attributes every frame). Endless ones,
 * such as spinners, do not count. Fails after `limitMs` of motion, stretched
 * by the tests' time scale.
 */
export async function waitSettled(page: Page, quietFrames = 6, limitMs = 10_000): Promise<void> {
  await page.evaluate(
    ([quiet, limit]) =>
      new Promise<void>((resolve, reject) => {
        let changed = false;
        let still = 0;
        const observer = new MutationObserver(() => {
          changed = true;
        });
        observer.observe(document.documentElement, { subtree: true, attributes: true, childList: true, characterData: true });
        const moving = () =>
          document.getAnimations().some((a) => a.playState === "running" && a.effect?.getTiming().iterations !== Infinity);
        const started = performance.now();
        const frame = () => {
          still = changed || moving() ? 0 : still + 1;
          changed = false;
          if (still >= quiet) {
            observer.disconnect();
            resolve();
          } else if (performance.now() - started > limit) {
            observer.disconnect();
            reject(new Error(`the page kept moving for ${limit} ms`));
          } else {
            requestAnimationFrame(frame);
          }
        };
        requestAnimationFrame(frame);
      }),
    [quietFrames, scaled(limitMs)] as const,
  );
}

/**
 * Stops the page's installed clock a second ahead of its own now. On a busy
 * machine that second can pass between reading the page's time and pausing,
 * and the clock cannot go back: read it again and pause a second past that.
 */
export async function holdClock(page: Page): Promise<void> {
  for (let attempt = 1; ; attempt++) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + 1000);
      return;
    } catch (error) {
      if (attempt >= 5 || !String(error).includes("fast-forward to the past")) throw error;
    }
  }
}

/**
 * Waits until the start screen takes keys: it is drawn, and has been shown
 * for START_KEYS_AFTER_MS by the page's clock, counted from a frame after
 * the screen's first. The page's clock must be running.
 */
export async function startScreenSeen(page: Page): Promise<void> {
  await page.locator(".start-screen").waitFor();
  await page.evaluate(
    (ms) =>
      new Promise<void>((resolve) => {
        requestAnimationFrame(() => {
          const from = performance.now();
          const frame = () => (performance.now() - from >= ms ? resolve() : requestAnimationFrame(frame));
          requestAnimationFrame(frame);
        });
      }),
    START_KEYS_AFTER_MS,
  );
}

/** Page coordinates of the middle of an arc's stroke: the end of its first segment. */
export async function arcStrokePoint(page: Page, path: string): Promise<{ x: number; y: number }> {
  return page.evaluate((p) => {
    const arc = [...document.querySelectorAll<SVGPathElement>("path.arc")].find((e) => e.dataset.path === p);
    if (!arc) throw new Error(`no arc ${p}`);
    const m = /A[\d.]+,[\d.]+ 0 0 [01] (-?[\d.]+),(-?[\d.]+)/.exec(arc.getAttribute("d")!)!;
    const pt = new DOMPoint(Number(m[1]), Number(m[2])).matrixTransform(arc.getScreenCTM()!);
    return { x: pt.x, y: pt.y };
  }, path);
}

/**
 * A node of Chromium's accessibility tree as assistive technology gets it:
 * ignored nodes are left out and their children lifted into their place.
 */
export interface AxNode {
  role: string;
  name: string;
  description: string;
  /** Chromium's states and properties (focusable, checked, live, …) by name. */
  props: Record<string, unknown>;
  /** The DOM node it stands for, the same from one reading of the tree to the next. */
  domId: number | undefined;
  children: AxNode[];
}

/** Chromium's own accessibility tree of the page, read through the DevTools protocol. */
export async function accessibilityTree(page: Page): Promise<AxNode> {
  const session = await page.context().newCDPSession(page);
  try {
    const { nodes } = await session.send("Accessibility.getFullAXTree");
    const byId = new Map(nodes.map((n) => [n.nodeId, n]));
    const lift = (id: string): AxNode[] => {
      const n = byId.get(id);
      if (!n) return [];
      const children = (n.childIds ?? []).flatMap(lift);
      if (n.ignored) return children;
      const props = Object.fromEntries((n.properties ?? []).map((p) => [p.name, p.value.value]));
      return [
        {
          role: String(n.role?.value ?? ""),
          name: String(n.name?.value ?? ""),
          description: String(n.description?.value ?? ""),
          props,
          domId: n.backendDOMNodeId,
          children,
        },
      ];
    };
    const [root] = lift(nodes[0].nodeId);
    return root;
  } finally {
    await session.detach();
  }
}

/** Every node under `node` (itself included) that `test` accepts, in document order. */
export function axFindAll(node: AxNode, test: (n: AxNode) => boolean): AxNode[] {
  return [...(test(node) ? [node] : []), ...node.children.flatMap((c) => axFindAll(c, test))];
}

/** The text a node holds, as a screen reader reads it out of its descendants. */
export function axText(node: AxNode): string {
  return node.role === "StaticText" ? node.name : node.children.map(axText).join("");
}
