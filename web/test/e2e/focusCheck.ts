// What "focus is where the user can see it" means for the browser tests:
// on a control (not the page), enabled, not inert, drawn inside the window,
// not covered by anything else at its centre or some other part of it, and,
// when the last thing the user did was a key, with its focus ring drawn
// (unless it is a part that only holds the focus, such as a dialog).
// Judged in the page, once after a step or at every animation frame.
import type { Page } from "playwright-core";

export interface FocusVerdict {
  /** Nothing but the page itself (the body, or nothing) holds the focus. */
  lost: boolean;
  /** The focused element: tag, classes and label or path. */
  at: string;
  /** What is wrong with it; empty when focus is where it should be. */
  problems: string[];
}

/**
 * Judges the focused element. Runs in the page (self-contained, so that it
 * can be written into an init script as text). `ring`: also ask for a drawn
 * focus ring, as after a key press.
 */
export function focusVerdict(ring = false): FocusVerdict {
  const name = (e: Element | null): string => {
    if (!e) return "nothing";
    const h = e as HTMLElement;
    const label = h.getAttribute("aria-label") ?? h.dataset?.path ?? h.textContent?.trim().slice(0, 40) ?? "";
    const classes = typeof h.className === "string" ? h.className.trim().split(/\s+/).filter(Boolean) : [];
    return `${e.tagName.toLowerCase()}${classes.map((c) => "." + c).join("")} ${label}`.trim();
  };
  const el = document.activeElement as HTMLElement | null;
  if (!el || el === document.body || el === document.documentElement) return { lost: true, at: "the page", problems: ["on the page"] };
  const problems: string[] = [];
  if (!el.matches("button, input, select, textarea, a[href], summary, [tabindex], [contenteditable=true]")) problems.push("not a control");
  if (el.matches(":disabled")) problems.push("disabled");
  if (el.closest("[inert]")) problems.push("inert");
  const box = el.getBoundingClientRect();
  const l = Math.max(box.left, 0);
  const t = Math.max(box.top, 0);
  const r = Math.min(box.right, innerWidth);
  const b = Math.min(box.bottom, innerHeight);
  if (!(r > l && b > t && el.checkVisibility({ visibilityProperty: true }))) {
    problems.push("not drawn");
  } else {
    // The centre first, then points across the part inside the window.
    const spots = [[0.5, 0.5], [0.25, 0.5], [0.75, 0.5], [0.5, 0.25], [0.5, 0.75], [0.1, 0.5], [0.9, 0.5], [0.1, 0.1], [0.9, 0.9]];
    const hits = spots.map(([fx, fy]) => document.elementFromPoint(l + fx * (r - l), t + fy * (b - t)));
    if (!hits.some((h) => h !== null && (h === el || el.contains(h)))) problems.push(`covered by ${name(hits[0])}`);
  }
  // A part that holds focus for want of a control (a dialog with nothing to
  // press, a panel, a screen) is drawn without a ring by design; controls and
  // rows are not.
  const holder = el.getAttribute("tabindex") === "-1" && !el.matches("button, input, select, textarea, a[href], [role=row]");
  if (ring && !holder) {
    const style = getComputedStyle(el);
    const outline = style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0;
    if (!el.matches(":focus-visible") || (!outline && style.boxShadow === "none")) problems.push("no focus ring");
  }
  return { lost: false, at: name(el), problems };
}

/** Where focus is now, judged as above. */
export function focusNow(page: Page, ring = false): Promise<FocusVerdict> {
  return page.evaluate(focusVerdict, ring);
}

/** One stretch of animation frames in which focus was wrong the same way. */
export interface FrameFault {
  /** The walk's step the page was in at its first and last frame (set by the test), -1 before the first. */
  step: number;
  lastStep: number;
  problem: string;
  at: string;
  /** performance.now() of the first and last frame seen so. */
  from: number;
  to: number;
  frames: number;
  /** Keys the user pressed while it lasted (a modifier alone is not a press). */
  keys: number;
}

export interface FocusSampler {
  /** Judges every frame from now on; `step` numbers what follows. */
  start(): void;
  stop(): void;
  step: number;
  /** The faults seen since the last call. */
  take(): FrameFault[];
  /** The judgement itself (focusVerdict), for a test's own scripts in the page. */
  judge(ring?: boolean): FocusVerdict;
}

declare global {
  interface Window {
    __focusSampler?: FocusSampler;
  }
}

/**
 * Runs in the page: judges the focus at every animation frame while
 * started. Focus on the page itself is a fault from its second frame on (a
 * control that goes may leave it there for the frame in which it goes); any
 * other problem is a fault at once. A fault that lasts is one record.
 */
function installFocusSampler(judge: (ring?: boolean) => FocusVerdict): void {
  const faults: FrameFault[] = [];
  let on = false;
  let lostFrames = 0;
  let lostSince = 0;
  /** Keys pressed since the page got the focus, before that counted as a fault. */
  let lostKeys = 0;
  let open: FrameFault | null = null;
  const sampler: FocusSampler = {
    start() {
      on = true;
    },
    stop() {
      on = false;
      open = null;
    },
    step: -1,
    take: () => faults.splice(0),
    judge,
  };
  const note = (problem: string, at: string, now: number, since: number) => {
    if (open && open.problem === problem && open.at === at) {
      open.to = now;
      open.frames += 1;
      open.lastStep = sampler.step;
      return;
    }
    open = { step: sampler.step, lastStep: sampler.step, problem, at, from: since, to: now, frames: 1, keys: problem === "on the page" ? lostKeys : 0 };
    faults.push(open);
  };
  // Each key pressed while a fault lasts acted where the user could not see
  // it, or on nothing: the fault's length as the user meets it.
  window.addEventListener(
    "keydown",
    (e) => {
      if (!on || ["Shift", "Control", "Alt", "Meta"].includes(e.key)) return;
      if (open) open.keys += 1;
      else if (lostFrames > 0) lostKeys += 1;
    },
    true,
  );
  const frame = (now: number) => {
    if (on) {
      const v = judge(false);
      if (v.lost) {
        if (lostFrames === 0) {
          lostSince = now;
          lostKeys = 0;
        }
        lostFrames += 1;
        if (lostFrames >= 2) note("on the page", v.at, now, lostSince);
      } else {
        lostFrames = 0;
        if (v.problems.length > 0) note(v.problems.join(", "), v.at, now, now);
        else open = null;
      }
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  window.__focusSampler = sampler;
}

/** The init script that puts the sampler into a page (`OpenOptions.scripts`). */
export const focusSamplerScript = `(${installFocusSampler.toString()})(${focusVerdict.toString()});`;
