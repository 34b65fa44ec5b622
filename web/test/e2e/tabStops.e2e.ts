// Every Tab stop is a control with a name, in the states that overflow in a
// 640 × 400 window at 200 %. Chromium makes a scroller that overflows and
// holds no control a Tab stop of its own; each such stop must say what it is
// (a role and a name, as Chromium's accessibility tree gives them to a
// screen reader) and scroll by keys. The second row checks the whole class:
// every scroller of the page, met in some state, is named, and takes Tab
// itself wherever it overflows with nothing inside it to take Tab.
import { readdirSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { aiScenario } from "../mock/scenario";
import { cloneNode, snapshot } from "../mock/tree";
import { treeStateAnswer } from "../unit/treeState";
import { explain, mark } from "./itemMenu";
import { accessibilityTree, axFindAll, openScannedHome, useRig, waitSettled } from "./rig";
import { othersThanDrawFault } from "./screenFaults";
import { text } from "./texts";
import { webRoot } from "./paths";

const rig = useRig(() => ({ ...aiScenario(), scannedAtStart: null, pollsToComplete: 1 }));

const HOME = "/home/user";
const small = { viewport: { width: 640, height: 400 }, deviceScaleFactor: 2 };
const LOCALES = ["en", "ar"] as const;

/** Roles that say nothing of what a stop is. */
const ANONYMOUS = new Set(["", "generic", "none", "StaticText", "RootWebArea"]);

interface Stop {
  at: string;
  role: string;
  name: string;
}

/** The focused element as Chromium's accessibility tree has it, with its tag and classes. */
async function focusedStop(page: Page): Promise<Stop> {
  const tree = await accessibilityTree(page);
  const node = axFindAll(tree, (n) => n.props.focused === true && n.role !== "RootWebArea").at(-1);
  const at = await page.evaluate(() => {
    const e = document.activeElement as HTMLElement | null;
    return e ? `${e.tagName.toLowerCase()}.${[...e.classList].join(".")}` : "nothing";
  });
  return { at, role: node?.role ?? "", name: node?.name.trim() ?? "" };
}

/** Tab from the element of `selector` round the view until focus is back there; answers each stop. */
async function tabRound(page: Page, selector: string): Promise<Stop[]> {
  await page.locator(selector).focus();
  const start = await page.locator(selector).elementHandle();
  const stops: Stop[] = [];
  for (let i = 0; i < 80; i++) {
    await page.keyboard.press("Tab");
    if (await page.evaluate((s) => document.activeElement === s, start)) return stops;
    stops.push(await focusedStop(page));
  }
  throw new Error(`Tab never came back to ${selector}: ${JSON.stringify(stops.slice(-5))}`);
}

const unnamed = (stops: Stop[]) => stops.filter((s) => ANONYMOUS.has(s.role) || s.name === "");

/** Into the unreadable lost+found, then a rescan of it whose first poll is held: its one control is disabled meanwhile. */
async function unreadableDuringRescan(page: Page): Promise<void> {
  await page.locator(`.contents-row[data-path="${HOME}/lost+found"]`).click();
  await page.locator(".nav-back").waitFor();
  await waitSettled(page);
  rig.mock.script("tree_get", { delayMs: 60_000 });
  await page.locator(".nav-button-end").click();
  await page.waitForFunction(() => document.querySelector(".sidebar-body button:disabled") !== null);
  await waitSettled(page);
}

describe("every Tab stop is a named control at 640 × 400, 200 %", () => {
  for (const locale of LOCALES) {
    it(`inside the unreadable folder during a rescan, and on the Hidden tab (${locale})`, async () => {
      const { page, errors } = await openScannedHome(rig, { ...small, locale });
      await unreadableDuringRescan(page);
      const during = await tabRound(page, ".nav-back");
      expect(unnamed(during)).toEqual([]);
      // The panel holds nothing that takes Tab and overflows: it is a stop
      // of its own, named after its tab, and scrolls by keys.
      const body = page.locator(".sidebar-body");
      expect(await body.evaluate((b) => b.scrollHeight > b.clientHeight)).toBe(true);
      expect(during).toContainEqual({ at: "div.sidebar-body", role: "region", name: text(locale, "tabs.contents") });
      await body.focus();
      await page.keyboard.press("End");
      await expect.poll(() => body.evaluate((b) => b.scrollTop)).toBeGreaterThan(0);
      await rig.screenshot(page, `unreadable-rescan-${locale}`);

      // The Hidden tab with nothing hidden: its help is text only.
      await page.locator(".sidebar-tab").last().click();
      await waitSettled(page);
      expect(unnamed(await tabRound(page, ".sidebar-tab-open"))).toEqual([]);
      expect(errors).toEqual([]);
    });
  }
});

/** The classes of the page's own style rules that make a box scroll. */
function scrollingClasses(): string[] {
  const files = (dir: string): string[] =>
    readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? files(resolve(dir, e.name)) : e.name.endsWith(".css") ? [resolve(dir, e.name)] : []));
  const found = new Set<string>();
  for (const file of files(resolve(webRoot, "src"))) {
    const css = readFileSync(file, "utf8").replace(/\/\*[\s\S]*?\*\//g, "");
    for (const [, selectors, body] of css.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
      if (!/(^|[\s;])overflow(-[xy])?\s*:\s*[^;]*\b(auto|scroll)\b/.test(body)) continue;
      for (const selector of selectors.split(",")) {
        const last = selector.trim().split(/[\s>+~]+/).at(-1) ?? "";
        const cls = last.match(/\.([\w-]+)/)?.[1];
        if (cls) found.add(cls);
      }
    }
  }
  return [...found].sort();
}

interface Scroller {
  classes: string[];
  tabindex: string | null;
  overflows: boolean;
  holdsStop: boolean;
  role: string;
  name: string;
}

/** Every box drawn now that scrolls its content, with how Chromium names it. */
async function scrollers(page: Page): Promise<Scroller[]> {
  const found = await page.evaluate(() => {
    const scrolls = (o: string) => o === "auto" || o === "scroll";
    const out: Array<Omit<Scroller, "role" | "name">> = [];
    for (const el of document.querySelectorAll<HTMLElement>("body *")) {
      const style = getComputedStyle(el);
      if (!scrolls(style.overflowX) && !scrolls(style.overflowY)) continue;
      // Behind a modal dialog nothing takes Tab, and nothing is read out.
      if (!el.checkVisibility() || el.closest("[inert]") !== null) continue;
      el.setAttribute("data-probe-scroller", String(out.length));
      const stops = [...el.querySelectorAll<HTMLElement>("button, input, select, textarea, a[href], summary, [tabindex]")].filter(
        (c) => c.tabIndex >= 0 && !c.matches(":disabled") && c.closest("[inert]") === null && c.checkVisibility({ visibilityProperty: true }),
      );
      out.push({
        classes: [...el.classList],
        tabindex: el.getAttribute("tabindex"),
        overflows: (scrolls(style.overflowY) && el.scrollHeight > el.clientHeight) || (scrolls(style.overflowX) && el.scrollWidth > el.clientWidth),
        holdsStop: stops.length > 0,
      });
    }
    return out;
  });
  const session = await page.context().newCDPSession(page);
  try {
    const { root } = await session.send("DOM.getDocument", { depth: 0 });
    const { nodeIds } = await session.send("DOM.querySelectorAll", { nodeId: root.nodeId, selector: "[data-probe-scroller]" });
    const named = await Promise.all(
      nodeIds.map(async (nodeId) => {
        const { nodes } = await session.send("Accessibility.getPartialAXTree", { nodeId, fetchRelatives: false });
        const n = nodes[0];
        return { role: String(n?.role?.value ?? ""), name: String(n?.name?.value ?? "").trim() };
      }),
    );
    return found.map((s, i) => ({ ...s, ...named[i] }));
  } finally {
    await page.evaluate(() => document.querySelectorAll("[data-probe-scroller]").forEach((e) => e.removeAttribute("data-probe-scroller")));
    await session.detach();
  }
}

/**
 * What is wrong with a scroller: one held out of the Tab order on purpose
 * (tabindex -1, a screen that holds focus as it opens) never becomes a stop;
 * any other must be named, and must take Tab itself wherever it overflows
 * with nothing in it that does.
 */
function faults(s: Scroller): string[] {
  if (s.tabindex === "-1") return [];
  const out: string[] = [];
  if (ANONYMOUS.has(s.role) || s.name === "") out.push(`unnamed (${s.role || "no role"}, "${s.name}")`);
  if (s.overflows && !s.holdsStop && s.tabindex !== "0") out.push("overflows with no stop, yet takes no Tab");
  return out.map((f) => `.${s.classes.join(".")}: ${f}`);
}

describe("every scroller of the page is named, and a stop where it must be", () => {
  for (const locale of LOCALES) {
    it(`in each state that shows one, at 640 × 400, 200 % (${locale})`, async () => {
      const { page, errors } = await openScannedHome(rig, { ...small, locale });
      const met = new Set<string>();
      const problems: string[] = [];
      const check = async (state: string) => {
        await waitSettled(page);
        for (const s of await scrollers(page)) {
          s.classes.forEach((c) => met.add(c));
          problems.push(...faults(s).map((f) => `${state}: ${f}`));
        }
      };
      const escape = async (selector: string) => {
        await page.keyboard.press("Escape");
        await page.locator(selector).waitFor({ state: "detached" });
      };

      await check("results");
      await page.locator(".storage-new-scan").click();
      await page.locator(".start-screen").waitFor();
      await check("the start screen");
      await page.locator(".start-screen .btn-cancel").click();
      await page.locator(".start-screen").waitFor({ state: "detached" });
      // A screen that failed to draw: its message takes the screen's place.
      const drawFails = (fails: boolean) => page.evaluate((f) => Object.assign(window, { __QUILLMERE_E2E_DRAW_FAILS__: (screen: string) => f && screen === "start" }), fails);
      await drawFails(true);
      await page.locator(".storage-new-scan").click();
      const failed = page.locator('[data-failed-screen="start"]');
      await failed.waitFor();
      await check("a screen that failed to draw");
      await drawFails(false);
      await failed.locator(".screen-failure-retry").click();
      await page.locator(".start-screen .btn-cancel").click();
      await page.locator(".start-screen").waitFor({ state: "detached" });
      await page.locator(".scan-toast-warn").click();
      await page.locator(".scan-toast-details").waitFor();
      await check("the scan toast's details");
      await page.locator(".scan-toast .icon-btn").click();
      await page.locator(".scan-toast").waitFor({ state: "detached" });

      await explain(page, `${HOME}/Videos`);
      await page.locator(".ai-panel .ai-card[aria-busy=false]").waitFor();
      await check("the explanation panel");
      await page.locator(".ai-panel-header .icon-btn").click();
      await page.locator(".ai-panel").waitFor({ state: "detached" });

      for (const name of ["Videos", "Projects", "Downloads", ".cache"]) await mark(page, `${HOME}/${name}`);
      await page.locator(".trash-bar-toggle").click();
      await page.locator(".marked-list").waitFor();
      await check("the marked list");
      await page.locator(".trash-bar .btn-danger").click();
      await page.locator(".dialog-panel .trash-path-list").waitFor();
      await check("the confirmation of a move");
      await escape(".dialog-panel");

      await page.locator(`.contents-row[data-path="${HOME}/Projects"]`).click({ button: "right" });
      await page.waitForFunction(() => window.__menus!.length > 0);
      await page.evaluate((label) => window.__menus!.at(-1)!.entries.find((e) => e.text === label)!.action(), text(locale, "contextMenu.exclude"));
      await page.locator(".dialog-panel .ai-hide-path").waitFor();
      await check("the question before hiding");
      await escape(".dialog-panel");

      // At a rescan's first poll each marked item comes to read like another:
      // the marks come off, and the notice's text says so for each. The
      // mock's own polls then end the rescan.
      const marked = ["Videos", "Projects", "Downloads", ".cache"];
      const twinned = aiScenario().tree;
      twinned.children.push(...twinned.children.filter((c) => marked.includes(c.name)).map(cloneNode));
      rig.mock.script("tree_get", { json: treeStateAnswer(snapshot(twinned, HOME)) });
      await page.locator(".nav-button-end").click();
      await page.locator(".dialog-panel .look-alike-body").waitFor();
      await check("the notice of marks taken off");
      await escape(".dialog-panel");
      await page.waitForFunction(() => document.querySelector(".main-window [aria-busy=true]") === null);

      await page.locator(".sidebar-tab").last().click();
      await check("the Hidden tab");
      await page.locator(".sidebar-tab").first().click();
      await unreadableDuringRescan(page);
      await check("the unreadable folder during a rescan");

      expect(problems).toEqual([]);
      // Each scroller the style sheets define was met, so none goes unchecked.
      expect(scrollingClasses().filter((c) => !met.has(c))).toEqual([]);
      expect(othersThanDrawFault(errors)).toEqual([]);
    });
  }
});
