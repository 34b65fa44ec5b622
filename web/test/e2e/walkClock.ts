// The focus walk's own clock. The page's longer timers (polls, toasts, time
// limits) and the mock's held replies (ReplyClock) both wait on it, and it
// moves only when the walk moves it, between steps. Short timers (a task
// put off to the next turn, an animation's sleep) and animation frames keep
// the real clock, and the walk waits until the page has come to rest after
// each move. So which reply or timer lands between which two steps depends
// on the seed alone, not on how fast a loaded machine runs the page.
import type { Page } from "playwright-core";
import type { ReplyClock } from "../mock/server";

/** Timers of up to this many ms keep the real clock; the walk waits until they have run. */
export const SHORT_MS = 100;

/** The browser keeps this many calls open to one server at most; more wait in the browser, unseen by the mock. */
const OPEN_CALLS = 6;

export interface PageClock {
  /** When the timer due first on this clock is due; null when none is set. */
  nextDue(): number | null;
  /** Runs, in due order, every timer due by `to` and moves the clock there. */
  advance(to: number): void;
  /** Short timers set and not yet run. */
  short(): number;
  /** Calls to the back end sent and not yet answered, by method and address. */
  calls(): string[];
}

declare global {
  interface Window {
    __walkClock?: PageClock;
  }
}

/** Runs in the page before its own script: its timers and calls go through the clock. */
function installPageClock(shortMs: number): void {
  const real = {
    setTimeout: window.setTimeout.bind(window),
    clearTimeout: window.clearTimeout.bind(window),
    setInterval: window.setInterval.bind(window),
    clearInterval: window.clearInterval.bind(window),
    fetch: window.fetch.bind(window),
  };
  interface Timer {
    run: () => void;
    delay: number;
    repeat: boolean;
    /** When it is due on the walk's clock. */
    due: number;
    order: number;
    realId: number | null;
  }
  const timers = new Map<number, Timer>();
  const shortOnes = new Set<number>();
  let ids = 0;
  let order = 0;
  let now = 0;
  const calls: string[] = [];

  const call = (id: number, t: Timer) => {
    shortOnes.delete(id);
    if (!t.repeat) timers.delete(id);
    try {
      t.run();
    } catch (e) {
      // Thrown where a timer's error goes: to the page's error handlers.
      real.setTimeout(() => {
        throw e;
      }, 0);
    }
  };
  const startReal = (id: number, t: Timer) => {
    if (!t.repeat) {
      if (t.delay <= shortMs) shortOnes.add(id);
      t.realId = real.setTimeout(() => call(id, t), t.delay);
    } else {
      t.realId = real.setInterval(() => call(id, t), t.delay);
    }
  };
  const add = (handler: unknown, delay: unknown, args: unknown[], repeat: boolean): number => {
    const id = ++ids;
    const fn = typeof handler === "function" ? (handler as (...a: unknown[]) => void) : () => {};
    const d = Math.max(0, Number(delay) || 0);
    const t: Timer = { run: () => fn(...args), delay: d, repeat, due: now + d, order: order++, realId: null };
    timers.set(id, t);
    if (d <= shortMs) startReal(id, t);
    return id;
  };
  const clear = (id: unknown) => {
    const t = timers.get(id as number);
    if (!t) return;
    timers.delete(id as number);
    shortOnes.delete(id as number);
    if (t.realId !== null) (t.repeat ? real.clearInterval : real.clearTimeout)(t.realId);
  };
  window.setTimeout = ((handler: unknown, delay?: unknown, ...args: unknown[]) => add(handler, delay, args, false)) as unknown as typeof window.setTimeout;
  window.setInterval = ((handler: unknown, delay?: unknown, ...args: unknown[]) => add(handler, delay, args, true)) as unknown as typeof window.setInterval;
  window.clearTimeout = clear as typeof window.clearTimeout;
  window.clearInterval = clear as typeof window.clearInterval;
  window.fetch = (...a: Parameters<typeof fetch>) => {
    const method = (a[0] instanceof Request ? a[0].method : a[1]?.method) ?? "GET";
    const address = `${method.toUpperCase()} ${String(a[0] instanceof Request ? a[0].url : a[0])}`;
    calls.push(address);
    return real.fetch(...a).finally(() => {
      calls.splice(calls.indexOf(address), 1);
    });
  };

  const onClock = () => [...timers].filter(([, t]) => t.realId === null);
  window.__walkClock = {
    nextDue() {
      const due = onClock().map(([, t]) => t.due);
      return due.length === 0 ? null : Math.min(...due);
    },
    advance(to) {
      for (;;) {
        const next = onClock()
          .filter(([, t]) => t.due <= to)
          .sort(([, a], [, b]) => a.due - b.due || a.order - b.order)[0];
        if (!next) break;
        const [id, t] = next;
        now = Math.max(now, t.due);
        if (t.repeat) t.due += Math.max(t.delay, 1);
        call(id, t);
      }
      now = Math.max(now, to);
    },
    short: () => shortOnes.size,
    calls: () => [...calls],
  };
}

/** The init script that puts the clock into a page (`OpenOptions.scripts`), from its first script on. */
export const pageClockScript = `(${installPageClock.toString()})(${SHORT_MS});`;

/**
 * Runs in the page: resolves once it has held still for `frames` animation
 * frames in a row (no change to the document, no finite animation running,
 * no short timer waiting), answering how many calls are still open.
 * Endless animations (spinners) do not count. Rejects after `limitMs`.
 */
function pageAtRest([frames, limitMs]: readonly [number, number]): Promise<string[]> {
  return new Promise((resolve, reject) => {
    const clock = window.__walkClock!;
    let changed = false;
    let still = 0;
    const observer = new MutationObserver(() => {
      changed = true;
    });
    observer.observe(document.documentElement, { subtree: true, attributes: true, childList: true, characterData: true });
    const moving = () => document.getAnimations().some((a) => a.playState === "running" && a.effect?.getTiming().iterations !== Infinity);
    const started = performance.now();
    const frame = () => {
      still = changed || moving() || clock.short() > 0 ? 0 : still + 1;
      changed = false;
      if (still >= frames) {
        observer.disconnect();
        resolve(clock.calls());
      } else if (performance.now() - started > limitMs) {
        observer.disconnect();
        reject(new Error(`the page kept moving for ${limitMs} ms`));
      } else {
        requestAnimationFrame(frame);
      }
    };
    requestAnimationFrame(frame);
  });
}

/** Animation frames in a row without a change that make the page at rest. */
const REST_FRAMES = 3;
const REST_LIMIT_MS = 30_000;

/**
 * Waits until the page is at rest and every call it has open is one the
 * mock holds: nothing is on its way between them, and nothing more happens
 * until the walk moves the clock or takes a step.
 */
export async function settle(page: Page, replies: ReplyClock): Promise<void> {
  for (let round = 0; ; round++) {
    const calls = await page.evaluate(pageAtRest, [REST_FRAMES, REST_LIMIT_MS] as const);
    // The browser sends a GET only once the same one open before it is answered.
    const sent = calls.filter((c, i) => !c.startsWith("GET ") || calls.indexOf(c) === i).length;
    if (sent <= replies.held) return;
    // The browser keeps the rest back until one of those open is answered.
    if (replies.held >= OPEN_CALLS) await replies.releaseFirst();
    else if (round > 100) throw new Error(`calls of the page never reached the mock: ${calls.length} open (${calls.join(", ")}), ${replies.held} held`);
  }
}

/**
 * Moves the walk's clock on to `to`: each timer of the page and each held
 * reply in turn as they fall due, the page coming to rest after each.
 */
export async function advanceTo(page: Page, replies: ReplyClock, to: number): Promise<void> {
  for (;;) {
    const pageDue = await page.evaluate(() => window.__walkClock!.nextDue());
    const replyDue = replies.nextDue();
    const next = Math.min(pageDue ?? Infinity, replyDue ?? Infinity);
    if (next > to) break;
    await page.evaluate((t) => window.__walkClock!.advance(t), next);
    await replies.advance(next);
    await settle(page, replies);
  }
  await page.evaluate((t) => window.__walkClock!.advance(t), to);
  await replies.advance(to);
}
