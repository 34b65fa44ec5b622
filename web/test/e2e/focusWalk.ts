// A seeded random walk over the results view: keys and mouse clicks mixed,
// each chosen among what the page draws at that moment, and what else moves
// the floating layers (the sidebar's resizer, by keys and by drag, and the
// window taking another of the walk's sizes), while the mock back end answers
// every call after a random wait. After every step, and at every
// animation frame between steps, focus must be on a drawn, enabled,
// uncovered control; on the page itself for no more than one frame. Each
// size has its own test file (so that they run side by side) and its own
// fixed seed; QUILLMERE_WALK_SEED replays another one, QUILLMERE_WALK_STEPS
// changes the length.
//
// A seed replays the same path: each step is drawn from the seed and the
// step's number, among the controls drawn at that moment in document order;
// the replies' waits, the page's longer timers and its reading of the time
// run on the walk's own clock (walkClock.ts), which moves by a drawn pause
// between steps; and before each step the page is at rest, every call it
// has open held on that clock. Only style animations keep the real clock,
// and the walk waits until they are over.
import { mkdirSync, writeFileSync } from "node:fs";
import { resolve } from "node:path";
import type { CDPSession, Page } from "playwright-core";
import { describe, it } from "vitest";
import { seedOf, seededRandom } from "../mock/random";
import { aiScenario, type Scenario } from "../mock/scenario";
import { dir, file } from "../mock/tree";
import { focusSamplerScript, type FocusVerdict, type FrameFault } from "./focusCheck";
import { outRoot } from "./paths";
import { scaled } from "../timeScale";
import { pickHomeRecordMenus, useRig, type Rig } from "./rig";
import { advanceTo, holdCalls, pageClockScript, settle, watchRequests, type HeldCalls, type Requests } from "./walkClock";

export interface WalkSize {
  /** Names the size in the test's title, its screenshots and its default seed. */
  name: string;
  width: number;
  height: number;
  locale: string;
  colorScheme: "light" | "dark";
  deviceScaleFactor?: number;
}

/** A window the walk may change to: CSS pixels and device pixels per CSS pixel. */
interface WalkWindow {
  name: string;
  width: number;
  height: number;
  scale: number;
}

/** The walk's three windows; a walk moves among them in its own language and colours. */
const WINDOWS: readonly WalkWindow[] = [
  { name: "1280x800", width: 1280, height: 800, scale: 1 },
  { name: "760x800", width: 760, height: 800, scale: 1 },
  { name: "640x400 at 200 %", width: 640, height: 400, scale: 2 },
];

const STEPS = Number(process.env.QUILLMERE_WALK_STEPS ?? 300);
/**
 * A whole walk's time limit, the opening included: 3 s a step and at least
 * 15 minutes on a quiet machine, stretched by the tests' time scale. CTest
 * gives the entry the same and a little more (ctest.cmake), so that a walk
 * that runs out reports where it got to.
 */
export function walkLimitMs(steps: number): number {
  return scaled(Math.max(900_000, steps * 3000));
}
/** Time to write the report and take the screenshot once the walk ran out of time, on a quiet machine. */
const REPORT_MS = 60_000;
/** Longest wait of a reply to a call, in ms of the walk's clock. */
const MAX_REPLY_MS = 1500;
/** The least time between two steps on the walk's clock: the user's own, to see and press. */
const STEP_MS = 100;
/** How far the walk's clock moves at a time while the page opens and scans. */
const OPENING_MS = 200;
/** Steps shown before a fault in the report. */
const CONTEXT_STEPS = 6;
/** Faults shown with their steps; the rest are only counted. */
const SHOWN_FAULTS = 12;

const MiB = 1024 ** 2;

/**
 * The usual home tree and a dozen more items, so that marking, moving and
 * hiding have plenty to take; a rescan brings back what was moved. The AI
 * service is there: the Suggestions tab, "?" and the explanation panel.
 */
export function walkScenario(): Scenario {
  const scenario: Scenario = { ...aiScenario(), scannedAtStart: null, pollsToComplete: 1, rescanRestores: true };
  scenario.tree.children.push(
    dir("Music", [dir("albums", [file("live.flac", 300 * MiB), file("demo.flac", 90 * MiB)]), file("mix.mp3", 12 * MiB)]),
    dir("Documents", [file("thesis.pdf", 25 * MiB), file("scan.tiff", 140 * MiB), dir("old", [file("draft.odt", 2 * MiB)])]),
    dir("Pictures", [dir("2023", [file("a.jpg", 8 * MiB), file("b.jpg", 7 * MiB)]), dir("2024", [file("c.jpg", 9 * MiB)])]),
    dir("Games", [dir("saves", [file("slot1.sav", 60 * MiB)]), file("game.bin", 1200 * MiB)]),
    dir("Empty", []),
    file("backup.tar", 650 * MiB),
    file("notes.txt", 1 * MiB),
  );
  return scenario;
}

declare global {
  interface Window {
    /** Where focus was before the step, to tell whether the step moved it. */
    __walkFocusBefore?: Element | null;
    /** What the page shows now (sceneScript). */
    __walkScene?: () => Scene;
  }
}

/** What the page shows that the walk's paths are told by: the open dialog, the start screen, the marked-items bar. */
interface Scene {
  /** The open dialog's title id; null with none. */
  dialog: string | null;
  start: boolean;
  bar: boolean;
}

/** Runs in the page: window.__walkScene, read before and after each step. */
function installScene(): void {
  window.__walkScene = () => {
    const bar = document.querySelector(".trash-bar");
    return {
      dialog: document.querySelector(".dialog-panel")?.getAttribute("aria-labelledby") ?? null,
      start: document.querySelector(".start-screen") !== null,
      bar: bar !== null && getComputedStyle(bar).visibility !== "hidden",
    };
  };
}

const sceneScript = `(${installScene.toString()})();`;

/** What the mouse can reach now: one point on each control drawn and not covered there. */
interface Target {
  group: string;
  what: string;
  x: number;
  y: number;
}

interface Survey {
  targets: Target[];
  /** A point on the sidebar's resizer, when it is drawn, reachable and not inert. */
  resizer: { x: number; y: number } | null;
  /** The entries of the item menu opened last, null where disabled. */
  entries: Array<string | null>;
  /** Item menus opened so far (the test hook keeps each one). */
  menus: number;
  /** The focused element's kind, for keys that mean something only there. */
  focusOn: string;
  /** What the frame sampler saw since it was last asked. */
  faults: FrameFault[];
  scene: Scene;
}

/** Runs in the page: the controls the mouse can reach, numbered into step `step`. */
function survey(step: number): Survey {
  const sampler = window.__focusSampler!;
  const faults = sampler.take();
  sampler.step = step;
  window.__walkFocusBefore = document.activeElement;
  const groups: Array<[string, string]> = [
    ["start", ".start-screen"],
    ["dialog", ".dialog-panel"],
    ["panel", ".ai-panel"],
    ["bar", ".trash-bar"],
    ["toast", ".scan-toast, .cleaned-toast"],
    ["row button", ".row-action"],
    ["row", ".contents-row"],
    ["tab", ".sidebar-tab"],
    ["crumb", ".breadcrumb"],
    ["arc", "path.arc"],
    ["suggestion", ".ai-suggestions"],
    ["hidden", ".c-excluded-items"],
    ["storage", ".storage-panel"],
    ["nav", ".contents-nav"],
  ];
  const controls = "button, input, select, a[href], [tabindex], path.arc";
  const name = (e: Element) => {
    const h = e as HTMLElement;
    const label = h.getAttribute("aria-label") ?? h.dataset.path ?? h.textContent?.trim().slice(0, 30) ?? "";
    const classes = (h.getAttribute("class") ?? "").trim().split(/\s+/).filter(Boolean);
    return `${e.tagName.toLowerCase()}${classes.map((c) => "." + c).join("")} ${label}`.trim();
  };
  // The innermost control at a point must be the element itself: a row's centre may be one of its buttons.
  const reaches = (e: Element, x: number, y: number) => {
    const hit = document.elementFromPoint(x, y);
    return hit !== null && (hit === e || (e.contains(hit) && hit.closest(controls) === e));
  };
  const spot = (e: Element): { x: number; y: number } | null => {
    const box = e.getBoundingClientRect();
    const l = Math.max(box.left, 0);
    const t = Math.max(box.top, 0);
    const r = Math.min(box.right, innerWidth);
    const b = Math.min(box.bottom, innerHeight);
    if (r - l < 1 || b - t < 1) return null;
    const tries: Array<[number, number]> = [[0.5, 0.5]];
    for (const fy of [0.1, 0.3, 0.5, 0.7, 0.9]) for (const fx of [0.1, 0.3, 0.5, 0.7, 0.9]) tries.push([fx, fy]);
    for (const [fx, fy] of tries) {
      const x = l + fx * (r - l);
      const y = t + fy * (b - t);
      if (reaches(e, x, y)) return { x, y };
    }
    return null;
  };
  const targets: Target[] = [];
  // The resizer is dragged or stepped by keys, not clicked: a click there does nothing.
  const handle = document.querySelector(".sidebar-resize");
  const resizer = handle && !handle.closest("[inert]") ? spot(handle) : null;
  for (const e of document.querySelectorAll(controls)) {
    if (e.closest("[inert]") || e.classList.contains("sidebar-resize")) continue;
    const at = spot(e);
    if (!at) continue;
    const group = groups.find(([, s]) => e.closest(s) !== null)?.[0] ?? "other";
    targets.push({ group, what: name(e), ...at });
  }
  // Beside an open dialog: the overlay, which closes it.
  const overlay = document.querySelector(".dialog-overlay");
  if (overlay) {
    for (const [x, y] of [[4, 4], [innerWidth - 4, innerHeight - 4]]) {
      if (document.elementFromPoint(x, y) === overlay) {
        targets.push({ group: "overlay", what: "the dialog's overlay", x, y });
        break;
      }
    }
  }
  const f = document.activeElement;
  const focusOn =
    !f || f === document.body
      ? "page"
      : f.matches(".contents-row")
        ? "row"
        : f.matches(".marked-row-unmark")
          ? "marked"
          : f.matches(".sidebar-resize")
            ? "resizer"
            : "other";
  const entries = window.__menus?.at(-1)?.entries.map((e) => (e.enabled ? e.text : null)) ?? [];
  return { targets, resizer, entries, menus: window.__menus?.length ?? 0, focusOn, faults, scene: window.__walkScene!() };
}

interface Judged {
  /** The page's clock (the walk's, as the page reads it). */
  now: number;
  verdict: FocusVerdict;
  /** Item menus opened so far (the test hook keeps each one). */
  menus: number;
  scene: Scene;
}

/**
 * Runs in the page once it is at rest after a step: where focus is. The
 * frames judge all but the ring, which a key asks for when it moved focus.
 */
function judge(key: boolean): Judged {
  const moved = document.activeElement !== window.__walkFocusBefore;
  return { now: performance.now(), verdict: window.__focusSampler!.judge(key && moved), menus: window.__menus?.length ?? 0, scene: window.__walkScene!() };
}

/** How often each kind of click is chosen, against the others drawn at the time. */
const CLICK_WEIGHTS: Record<string, number> = {
  row: 6,
  "row button": 5,
  arc: 4,
  dialog: 5,
  bar: 4,
  panel: 3,
  start: 3,
  tab: 2,
  nav: 2,
  crumb: 2,
  toast: 2,
  suggestion: 2,
  hidden: 2,
  storage: 1,
  overlay: 1,
  other: 1,
};

/**
 * A group's weight in this scene. The marks stay with the user on the start
 * screen: New scan is pressed more often while the bar shows, and there the
 * bar more often than the screen's own controls, so that a walk moves items
 * to the trash from the start screen too.
 */
function clickWeight(group: string, scene: Scene): number {
  if (scene.bar && group === "bar" && scene.start) return 12;
  if (scene.bar && group === "storage") return 6;
  return CLICK_WEIGHTS[group] ?? 1;
}

const KEY_WEIGHTS: Array<[string, number]> = [
  ["Tab", 12],
  ["Shift+Tab", 8],
  ["ArrowDown", 8],
  ["ArrowUp", 6],
  ["ArrowRight", 4],
  ["ArrowLeft", 4],
  ["Enter", 9],
  [" ", 4],
  ["Escape", 5],
  ["Home", 2],
  ["End", 2],
  ["?", 3],
  ["ContextMenu", 1],
  ["Shift+F10", 1],
];

/** The keys the sidebar's resizer takes: a step each way, and a longer one with Shift. */
const RESIZER_KEYS: Array<[string, number]> = [
  ["ArrowLeft", 4],
  ["ArrowRight", 4],
  ["Shift+ArrowLeft", 2],
  ["Shift+ArrowRight", 2],
];

/** Tab presses that reach the resizer from anywhere in the view. */
const MOST_TABS = 40;

type Step =
  | { kind: "key"; key: string }
  | { kind: "click" | "right-click" | "hover"; target: Target }
  | { kind: "away" }
  | { kind: "menu entry"; index: number; text: string }
  | { kind: "menu closed" }
  /** Tab until the resizer has the focus (`tabs`, once done), then `key` `times` times. */
  | { kind: "resizer keys"; key: string; times: number; tabs?: number }
  /** The resizer dragged `by` CSS pixels across, in `moves` pointer moves. */
  | { kind: "resizer drag"; from: { x: number; y: number }; by: number; moves: number }
  | { kind: "window"; to: WalkWindow };

function describeStep(step: Step): string {
  switch (step.kind) {
    case "key":
      return `key ${step.key === " " ? "Space" : step.key}`;
    case "resizer keys":
      return `Tab ×${step.tabs ?? "?"} to the resizer, then ${step.key} ×${step.times}`;
    case "resizer drag":
      return `resizer dragged ${step.by > 0 ? "+" : ""}${step.by} px in ${step.moves} moves`;
    case "window":
      return `window now ${step.to.name}`;
    case "click":
    case "right-click":
    case "hover":
      return `${step.kind} ${step.target.group}: ${step.target.what}`;
    case "away":
      return "pointer moved off the page's controls";
    case "menu entry":
      return `menu entry "${step.text}"`;
    case "menu closed":
      return "menu closed without a choice";
  }
}

/**
 * The path through the trash's dialogs that a step took, told by what the
 * page showed before and after it; null for any other step. The report
 * counts them, so that a walk shows which of these it went through.
 */
function trashPath(step: Step, before: Scene, after: Scene): string | null {
  // A click by what it hit (the tag and classes, not the label, which differs by language).
  const how = step.kind === "click" ? `click ${step.target.group === "overlay" ? "the overlay" : step.target.what.split(" ")[0]}` : describeStep(step);
  const over = before.start ? " over the start screen" : "";
  if (before.dialog === null && after.dialog === "trash-confirm-title") return `Move to Trash${over}, by ${how}`;
  if (before.dialog === "trash-confirm-title" && after.dialog === null) return `confirmation cancelled${over}, by ${how}`;
  if (before.dialog === "trash-result-title" && after.dialog === null) return `result dialog closed${over}, by ${how}`;
  return null;
}

/** One step's choices, drawn from its own seed. */
class Walker {
  private readonly random: () => number;

  constructor(seed: number) {
    this.random = seededRandom(seed);
  }

  chance(p: number): boolean {
    return this.random() < p;
  }

  pick<T>(items: readonly T[]): T {
    return items[Math.floor(this.random() * items.length)];
  }

  weighted<T>(items: ReadonlyArray<readonly [T, number]>): T {
    const total = items.reduce((sum, [, w]) => sum + w, 0);
    let r = this.random() * total;
    for (const [item, w] of items) {
      r -= w;
      if (r < 0) return item;
    }
    return items[items.length - 1][0];
  }

  /** The next step among those the page allows now (`now`), in window `current`. */
  next(now: Survey, menuOpen: boolean, current: WalkWindow): Step {
    if (menuOpen) {
      // A native menu holds the keys and the pointer until it closes.
      const enabled = now.entries.flatMap((text, i) => (text === null ? [] : [{ text, i }]));
      if (enabled.length === 0 || this.chance(0.15)) return { kind: "menu closed" };
      const { text, i } = this.pick(enabled);
      return { kind: "menu entry", index: i, text };
    }
    const kind = this.weighted<"key" | "click" | "right-click" | "hover" | "away" | "resizer keys" | "resizer drag" | "window">([
      ["key", 50],
      ["click", 38],
      ["right-click", 5],
      ["hover", 5],
      ["away", 2],
      ["resizer keys", 3],
      ["resizer drag", 3],
      ["window", 1.5],
    ]);
    if (kind === "away") return { kind };
    if (kind === "window") return { kind, to: this.pick(WINDOWS.filter((w) => w !== current)) };
    if (kind === "resizer keys" && now.resizer) return { kind, key: this.weighted(RESIZER_KEYS), times: this.pick([1, 1, 1, 2, 3]) };
    if (kind === "resizer drag" && now.resizer) {
      const by = this.pick([-400, -150, -60, -20, 20, 60, 150, 400]);
      return { kind, from: now.resizer, by, moves: this.pick([2, 3, 5]) };
    }
    if (kind === "click" || kind === "right-click" || kind === "hover") {
      const allowed = kind === "right-click" ? now.targets.filter((t) => t.group === "row" || t.group === "arc") : now.targets;
      if (allowed.length > 0) {
        const groups = [...new Set(allowed.map((t) => t.group))];
        const group = this.weighted(groups.map((g) => [g, clickWeight(g, now.scene)] as const));
        return { kind, target: this.pick(allowed.filter((t) => t.group === group)) };
      }
    }
    // Delete means something only where an item is: the page may or may not act on it.
    const keys =
      now.focusOn === "row" || now.focusOn === "marked"
        ? [...KEY_WEIGHTS, ["Delete", 2] as [string, number]]
        : now.focusOn === "resizer"
          ? [...KEY_WEIGHTS, ...RESIZER_KEYS]
          : KEY_WEIGHTS;
    return { kind: "key", key: this.weighted(keys) };
  }

  /** How long the user waits before the next step, on the walk's clock: mostly not long enough for the replies. */
  pause(): number {
    return STEP_MS + this.pick([0, 0, 0, 30, 80, 150, 300, 600, 1200]);
  }
}

/** What a step acts through: the page, and what tells when it is at rest. */
interface Walking {
  page: Page;
  calls: HeldCalls;
  requests: Requests;
  /** Chromium's own session on the page, for what Playwright cannot change once open (the device scale). */
  session: CDPSession;
}

/** The window at `to`: its size and its device scale, as a window moved to another screen or zoom. */
async function resizeWindow({ page, session }: Walking, to: WalkWindow): Promise<void> {
  await page.setViewportSize({ width: to.width, height: to.height });
  await session.send("Emulation.setDeviceMetricsOverride", { width: to.width, height: to.height, deviceScaleFactor: to.scale, mobile: false });
  const now = await page.evaluate(() => [innerWidth, innerHeight, devicePixelRatio]);
  if (now.join() !== [to.width, to.height, to.scale].join()) throw new Error(`the window is ${now.join(" × ")}, not ${to.name}`);
}

/** Does the step; the page is at rest after each press or move of a step made of several. */
async function perform(walking: Walking, step: Step): Promise<void> {
  const { page, calls, requests } = walking;
  switch (step.kind) {
    case "key":
      await page.keyboard.press(step.key);
      return;
    case "resizer keys": {
      const onResizer = () => page.evaluate(() => document.activeElement?.matches(".sidebar-resize") ?? false);
      let tabs = 0;
      while (tabs < MOST_TABS && !(await onResizer())) {
        await page.keyboard.press("Tab");
        await settle(page, calls, requests);
        tabs += 1;
      }
      step.tabs = tabs;
      if (!(await onResizer())) return;
      for (let n = 0; n < step.times; n++) {
        if (n > 0) await settle(page, calls, requests);
        await page.keyboard.press(step.key);
      }
      return;
    }
    case "resizer drag": {
      const { x, y } = step.from;
      await page.mouse.move(x, y);
      await page.mouse.down();
      for (let n = 1; n <= step.moves; n++) {
        await settle(page, calls, requests);
        await page.mouse.move(x + (step.by * n) / step.moves, y);
      }
      await settle(page, calls, requests);
      await page.mouse.up();
      return;
    }
    case "window":
      await resizeWindow(walking, step.to);
      return;
    case "click":
      await page.mouse.click(step.target.x, step.target.y);
      return;
    case "right-click":
      await page.mouse.click(step.target.x, step.target.y, { button: "right" });
      return;
    case "hover":
      await page.mouse.move(step.target.x, step.target.y, { steps: 2 });
      return;
    case "away":
      await page.mouse.move(2, 2, { steps: 2 });
      return;
    case "menu entry":
      await page.evaluate((i) => window.__menus!.at(-1)!.entries[i].action(), step.index);
      return;
    case "menu closed":
      return;
  }
}

/** The kind of a step, as faults are counted by: the key, the group clicked, the menu entry. */
function stepKind(step: Step): string {
  switch (step.kind) {
    case "key":
      return describeStep(step);
    case "click":
    case "right-click":
    case "hover":
      return `${step.kind} ${step.target.group}`;
    case "resizer keys":
      return `resizer by ${step.key}`;
    case "resizer drag":
      return "resizer drag";
    default:
      return describeStep(step);
  }
}

interface Fault {
  step: number;
  /** When it began: on the step itself, or later while the walk waited (a reply came). */
  began: "step" | "wait";
  /** How long it lasted, or "after the step" for what is judged once the step is done. */
  lasted: string;
  problem: string;
  at: string;
}

interface Walked {
  kind: string;
  /** The path through the trash's dialogs it took, with the window it took it in (trashPath). */
  path: string | null;
  line: string;
  /** The calls the page made during the step and the wait after it. */
  calls: string[];
  /** The page's clock once it was at rest after the step. */
  settled: number;
}

function frameFault(f: FrameFault, walked: readonly Walked[]): Fault {
  const ms = Math.round(f.to - f.from);
  const frameCount = f.frames + (f.problem === "on the page" ? 1 : 0);
  const steps = f.lastStep > f.step ? `, until step ${f.lastStep}` : "";
  const settled = walked[f.step]?.settled ?? Infinity;
  const keys = `${f.keys} key press${f.keys === 1 ? "" : "es"}`;
  return { step: f.step, began: f.from > settled ? "wait" : "step", lasted: `${keys}, ${frameCount} frames, ${ms} ms${steps}`, problem: f.problem, at: f.at };
}

/** One line per cause: the problem and the kind of step (or the wait after it) it began on. */
function causes(faults: readonly Fault[], walked: readonly Walked[]): string[] {
  const counted = new Map<string, { n: number; first: number }>();
  for (const f of faults) {
    const on = walked[f.step]?.kind ?? "the start";
    const cause = `${f.problem.replace(/^covered by .*/, "covered")} ${f.began === "step" ? "on" : "while waiting after"} ${on}`;
    const c = counted.get(cause) ?? { n: 0, first: f.step };
    c.n += 1;
    counted.set(cause, c);
  }
  return [...counted].sort((a, b) => b[1].n - a[1].n).map(([cause, { n, first }]) => `  ${n} × ${cause} (first at step ${first})`);
}

/** One line per path through the trash's dialogs: how many steps took it. */
function paths(walked: readonly Walked[]): string[] {
  const counted = new Map<string, number>();
  for (const w of walked) if (w.path) counted.set(w.path, (counted.get(w.path) ?? 0) + 1);
  return [...counted].sort((a, b) => a[0].localeCompare(b[0])).map(([path, n]) => `  ${n} × ${path}`);
}

/** Parses a seed as written by the report: decimal or 0x hex. */
function parseSeed(text: string): number {
  const n = text.startsWith("0x") ? parseInt(text.slice(2), 16) : Number(text);
  if (!Number.isInteger(n) || n < 0) throw new Error(`QUILLMERE_WALK_SEED must be a whole number, not ${text}`);
  return n >>> 0;
}

const hex = (n: number) => `0x${n.toString(16).padStart(8, "0")}`;

/** The page being opened, from before it loads: what a walk that never got to step 0 reports on. */
interface Opening {
  page?: Page;
  errors: string[];
}

interface OpeningHooks {
  beforeLoad?: (page: Page) => Promise<void>;
  opening: Opening;
}

/**
 * Opens the page and scans /home/user from the start screen, as
 * openScannedHome does, but on the walk's clock: it moves on a little at a
 * time until the scan's results are listed and nothing is busy.
 */
async function openOnClock(rig: Rig, size: WalkSize, seed: number, { beforeLoad, opening }: OpeningHooks) {
  let followed: { calls: HeldCalls; requests: Requests } | undefined;
  const opened = await rig.open({
    beforeLoad: async (page, errors) => {
      opening.page = page;
      opening.errors = errors;
      followed = { requests: watchRequests(page), calls: await holdCalls(page, { seed, maxMs: MAX_REPLY_MS }) };
      await beforeLoad?.(page);
    },
    init: pickHomeRecordMenus,
    locale: size.locale,
    colorScheme: size.colorScheme,
    viewport: { width: size.width, height: size.height },
    deviceScaleFactor: size.deviceScaleFactor,
    scripts: [pageClockScript, focusSamplerScript, sceneScript],
  });
  const { page } = opened;
  if (!followed) throw new Error("the page's requests are not followed");
  const { calls, requests } = followed;
  let clock = 0;
  const until = async (what: string, test: () => boolean) => {
    await settle(page, calls, requests);
    while (!(await page.evaluate(test))) {
      if (clock > 120_000) throw new Error(`the page never showed ${what}`);
      clock += OPENING_MS;
      await advanceTo(page, calls, requests, clock);
    }
  };
  await until("the start screen's targets", () => document.querySelectorAll(".target-option").length > 0);
  await page.locator(".target-option").last().click();
  await until("the picked folder", () => [...document.querySelectorAll(".target-option")].at(-1)?.getAttribute("aria-pressed") === "true");
  await page.locator(".btn-primary").click();
  await page.mouse.move(2, 2);
  await until(
    "the scan's results",
    () => document.querySelector('.contents-row[data-path="/home/user/Downloads"]') !== null && document.querySelector(".main-window [aria-busy=true]") === null,
  );
  return { ...opened, calls, requests, clock };
}

/** The walk's limit passed: what was in hand is reported, not lost. */
class OutOfTime extends Error {}

/**
 * `work`, unless the walk's limit passes first: a step that hangs (a page
 * that never comes to rest) still ends in a report of the walk so far.
 */
function beforeLimit<T>(deadline: number, work: Promise<T>): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new OutOfTime()), Math.max(0, deadline - Date.now()));
  });
  return Promise.race([work, limit]).finally(() => clearTimeout(timer));
}

/** What a walk run as a test is told: its file, how many steps, and how long it may take in all. */
export interface WalkRun {
  /** The test file, named in the replay line. */
  file: string;
  steps: number;
  limitMs: number;
  /** Called with the page before it loads: a test of the walk's own limits slows its opening here. */
  beforeLoad?: (page: Page) => Promise<void>;
}

const minutes = (ms: number) => `${(ms / 60_000).toFixed(1)} min`;
const seconds = (ms: number) => `${(ms / 1000).toFixed(1)} s`;

/** The page as it was when the walk stopped, if it still answers; the file's name. */
async function lastScreenshot(rig: Rig, page: Page, name: string): Promise<string | null> {
  return beforeLimit(Date.now() + scaled(REPORT_MS) / 2, rig.screenshot(page, name)).then(
    (path) => path.replace(/.*\//, ""),
    () => null,
  );
}

export async function walk(rig: Rig, size: WalkSize, seed: number, { file, steps, limitMs, beforeLoad }: WalkRun): Promise<void> {
  const started = Date.now();
  const deadline = started + limitMs;
  const replay = `replay: QUILLMERE_WALK_SEED=${hex(seed)} npx vitest run --config test/e2e/vitest.config.ts test/e2e/${file}`;
  const reportFile = resolve(outRoot, `focus-walk-${size.name}-${hex(seed)}.txt`);
  const pageOpening: Opening = { errors: [] };
  const firstLine = (e: unknown) => (e instanceof Error ? e.message.split("\n")[0] : String(e));
  let opening: Awaited<ReturnType<typeof openOnClock>>;
  try {
    if (rig.launchFailure) throw rig.launchFailure.error;
    opening = await beforeLimit(deadline, openOnClock(rig, size, seed, { beforeLoad, opening: pageOpening }));
  } catch (e) {
    const stoppedAt = Date.now();
    const launch = rig.launchFailure;
    // Reported as a step that runs out of time is: what happened, the page as it was, the report's file.
    const outcome = launch
      ? `Chromium did not start, before step 0 of ${steps}: ${firstLine(launch.error)}`
      : e instanceof OutOfTime
        ? `ran out of time (${minutes(limitMs)}) while opening the page, before step 0 of ${steps}`
        : `the page did not open, before step 0 of ${steps}: ${firstLine(e)}`;
    const name = `focus-walk-${size.name}-${hex(seed)}-opening-stopped`;
    const lastShot = pageOpening.page ? await lastScreenshot(rig, pageOpening.page, name) : null;
    const lines = [
      `focus walk at ${size.name}, seed ${hex(seed)}: ${outcome}`,
      replay,
      launch
        ? `Chromium was given ${seconds(launch.limitMs)} to start and was waited for ${seconds(rig.launchMs)}; the walk opened no page`
        : `Chromium took ${seconds(rig.launchMs)} to start; the walk took ${seconds(stoppedAt - started)} opening the page`,
      ...(lastShot ? [`screenshot when the opening stopped: ${lastShot}`] : []),
      ...pageOpening.errors.map((error) => `page error: ${error}`),
    ];
    mkdirSync(outRoot, { recursive: true });
    writeFileSync(reportFile, [...lines, "", "steps:", ""].join("\n"));
    const report = [...lines, `every fault and step: ${reportFile}`].join("\n");
    console.log(report);
    throw new Error(report, { cause: e });
  }
  const openedAt = Date.now();
  const { page, errors, calls, requests, clock: opened } = opening;
  const walking: Walking = { page, calls, requests, session: await page.context().newCDPSession(page) };
  const first = WINDOWS.find((w) => w.width === size.width && w.height === size.height && w.scale === (size.deviceScaleFactor ?? 1));
  if (!first) throw new Error(`${size.name} is none of the walk's windows`);
  let current = first;
  let clock = opened;
  const walked: Walked[] = [];
  const faults: Fault[] = [];
  /** Set once the walk's limit passed: a step still under way then adds nothing to the report. */
  let over = false;
  const sampled = (seen: FrameFault[]) => {
    if (!over) faults.push(...seen.map((f) => frameFault(f, walked)));
  };
  let menus = await page.evaluate(() => window.__menus!.length);
  let menuOpen = false;
  let shot: string | null = null;
  await page.evaluate(() => window.__focusSampler!.start());
  // The path's calls are counted from its first step.
  await page.evaluate(() => window.__walkClock!.takeCalls());

  /** The step the walk was on when its limit passed; null if it walked them all. */
  let reached: number | null = null;
  const takeStep = async (i: number) => {
    // Each step draws from its own numbers: a step that finds the page otherwise leaves the others as they were.
    const walker = new Walker(seedOf(seed, "step", i));
    const now = await page.evaluate(survey, i);
    sampled(now.faults);
    if (faults.length > 0 && shot === null) shot = (await rig.screenshot(page, `focus-walk-${size.name}-${hex(seed)}-step-${i}`)).replace(/.*\//, "");
    // A menu opens when its item's state has come, which may be long after the click.
    menuOpen ||= now.menus > menus;
    menus = now.menus;
    const step = walker.next(now, menuOpen, current);
    if (step.kind === "menu entry" || step.kind === "menu closed") menuOpen = false;
    if (step.kind === "window") current = step.to;
    await perform(walking, step);
    await settle(page, calls, requests);
    const after = await page.evaluate(judge, step.kind === "key" || step.kind === "resizer keys");
    const { verdict } = after;
    const path = trashPath(step, now.scene, after.scene);
    const done: Walked = { kind: stepKind(step), path: path && `${path} (${current.name})`, line: `${i} ${describeStep(step)} → ${verdict.at}`, calls: [], settled: after.now };
    if (over) return;
    walked.push(done);
    if (verdict.problems.includes("no focus ring")) faults.push({ step: i, began: "step", lasted: "after the step", problem: "no focus ring", at: verdict.at });
    menuOpen ||= after.menus > menus;
    menus = after.menus;
    clock += walker.pause();
    await advanceTo(page, calls, requests, clock);
    const made = await page.evaluate(() => window.__walkClock!.takeCalls());
    if (!over) done.calls = made;
  };
  let lastShot: string | null = null;
  let stoppedAt: number;
  try {
    for (let i = 0; i < steps; i++) {
      if (Date.now() >= deadline) throw new OutOfTime();
      reached = i;
      await beforeLimit(deadline, takeStep(i));
    }
    reached = null;
    stoppedAt = Date.now();
    sampled(await beforeLimit(deadline, page.evaluate(() => window.__focusSampler!.take())));
    await beforeLimit(deadline, page.evaluate(() => window.__focusSampler!.stop()));
  } catch (e) {
    if (!(e instanceof OutOfTime)) throw e;
    over = true;
    stoppedAt = Date.now();
    // The step under way may have done its part and been waiting for the page.
    const cut = walked[reached ?? -1];
    if (cut) cut.line += " (cut short: time ran out)";
    // The page as it was when time ran out; a page that no longer answers has none.
    lastShot = await lastScreenshot(rig, page, `focus-walk-${size.name}-${hex(seed)}-out-of-time-step-${reached}`);
  }

  faults.sort((a, b) => a.step - b.step);
  const outcome =
    reached === null
      ? `${faults.length} faults in ${steps} steps`
      : `ran out of time (${minutes(limitMs)}) at step ${reached} of ${steps}; ${faults.length} faults so far`;
  const lines = [
    `focus walk at ${size.name}, seed ${hex(seed)}: ${outcome}`,
    replay,
    // The figures the time scale is chosen by (the top README's rule).
    `Chromium took ${seconds(rig.launchMs)} to start; the walk took ${seconds(openedAt - started)} opening the page, then ${seconds(stoppedAt - openedAt)} for ${walked.length} steps` +
      (walked.length > 0 ? ` (${seconds((stoppedAt - openedAt) / walked.length)} a step)` : ""),
    ...(shot ? [`screenshot after the first fault's step: ${shot}`] : []),
    ...(lastShot ? [`screenshot when time ran out: ${lastShot}`] : []),
    ...errors.map((e) => `page error: ${e}`),
    "causes:",
    ...causes(faults, walked),
    "paths through the trash's dialogs:",
    ...paths(walked),
  ];
  const shown = (f: Fault) => [
    "",
    `step ${f.step}${f.began === "wait" ? ", after it" : ""} (${f.lasted}): ${f.problem}: ${f.at}`,
    ...walked.slice(Math.max(0, f.step - CONTEXT_STEPS + 1), f.step + 1).map((w) => `    ${w.line}`),
  ];
  // The whole of it, every fault and every step, goes to a file beside the
  // screenshots, whatever the outcome: two runs of a seed compare line by line.
  mkdirSync(outRoot, { recursive: true });
  const made = walked.flatMap((w, i) => w.calls.map((c) => `    ${i}: ${c}`));
  writeFileSync(reportFile, [...lines, ...faults.flatMap(shown), "", "steps:", ...walked.map((w) => `    ${w.line}`), "", "calls, by the step they came in:", ...made, ""].join("\n"));
  if (reached === null && faults.length === 0 && errors.length === 0) return;
  lines.push(`every fault and step: ${reportFile}`, ...faults.slice(0, SHOWN_FAULTS).flatMap(shown));
  if (faults.length > SHOWN_FAULTS) lines.push("", `… and ${faults.length - SHOWN_FAULTS} more`);
  const report = lines.join("\n");
  console.log(report);
  throw new Error(report);
}

/** The walk at one size, in the test file that calls it (named as `file`). */
export function walkAtSize(size: WalkSize, file: string): void {
  const rig = useRig(walkScenario, { reportsLaunch: true });
  const seed = process.env.QUILLMERE_WALK_SEED ? parseSeed(process.env.QUILLMERE_WALK_SEED) : seedOf("focus walk", size.name);
  describe(`focus walk at ${size.name}`, () => {
    const limitMs = walkLimitMs(STEPS);
    it(
      `seed ${hex(seed)}: focus stays on a drawn, enabled, uncovered control through ${STEPS} keys and clicks`,
      () => walk(rig, size, seed, { file, steps: STEPS, limitMs }),
      limitMs + scaled(REPORT_MS),
    );
  });
}
