// The focus walk's own clock. The page's longer timers (polls, toasts, time
// limits), its reading of the time, and the replies to its calls (held on
// their way to the mock) all wait on it, and it moves only when the walk
// moves it, between steps. Short timers (a task put off to the next turn, an
// animation's sleep), the messages the page posts itself (React's scheduler
// renders in such a task) and the frames themselves keep the real clock, and
// the walk waits until the page has come to rest after each move. So which
// reply or timer lands between which two steps depends on the seed alone,
// not on how fast a loaded machine runs the page.
import type { Page, Request, Route } from "playwright-core";
import { isCommandPath, replyWaits, type ReplyDelays } from "../mock/server";
import { scaled } from "../timeScale";

/** Timers of up to this many ms keep the real clock; the walk waits until they have run. */
export const SHORT_MS = 100;

/** The header that numbers each call the page makes, so that the walk knows which of them it holds. */
const CALL_HEADER = "x-walk-call";

export interface PageClock {
  /** When the timer due first on this clock is due; null when none is set. */
  nextDue(): number | null;
  /** Runs, in due order, every timer due by `to` and moves the clock there. */
  advance(to: number): void;
  /** Short timers set and not yet run, and messages posted through a channel and not yet taken. */
  short(): number;
  /** The numbers of the calls (fetch) sent and not yet answered whole. */
  fetching(): string[];
  /** How many calls have been answered whole so far. */
  answered(): number;
  /** The calls made since last asked, in the page's order: its number, the command and what it sent. */
  takeCalls(): string[];
}

declare global {
  interface Window {
    __walkClock?: PageClock;
  }
}

/** Runs in the page before its own script: its timers and calls go through the clock. */
function installPageClock(shortMs: number, callHeader: string): void {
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
  let calls = 0;
  let answered = 0;
  const fetching = new Set<string>();
  let made: string[] = [];
  let messages = 0;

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
  // The page's own reading of the time, and the time its frames are given,
  // are the walk's too: what it measures (a slow reply's wait, an
  // animation's progress) comes out the same in every run. Between moves of
  // the clock, time stands still for them; the frames go on.
  const origin = performance.now();
  const frame = window.requestAnimationFrame.bind(window);
  performance.now = () => origin + now;
  window.requestAnimationFrame = (callback: FrameRequestCallback) => frame(() => callback(origin + now));
  // Each call is numbered, so that the walk tells one the browser has not yet
  // handed to it from one it holds; and it counts as open until its reply
  // is here whole, so that no part of a reply arrives after the page came to rest.
  // The page then reads the reply from the bytes already here, at once: the
  // browser's own reading of a body, even one held in memory, answers in a
  // task of its own, which may come after the frame that found the page at
  // rest, and what the reply sets off (an item's menu) with it.
  window.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
    const id = String(++calls);
    const url = new URL(input instanceof Request ? input.url : String(input), location.href);
    const sent = typeof init?.body === "string" ? ` ${init.body}` : "";
    made.push(`${id} ${url.pathname.slice(1)}${url.search}${sent}`);
    fetching.add(id);
    try {
      const headers = new Headers(init?.headers ?? (input instanceof Request ? input.headers : undefined));
      headers.set(callHeader, id);
      const reply = await real.fetch(input, { ...init, headers });
      const empty = [101, 204, 205, 304].includes(reply.status);
      const bytes = empty ? new ArrayBuffer(0) : await reply.arrayBuffer();
      const taken = new Response(empty ? null : bytes, { status: reply.status, statusText: reply.statusText, headers: reply.headers });
      let used = false;
      const read =
        <T,>(as: (b: ArrayBuffer) => T) =>
        async (): Promise<T> => {
          if (used) throw new TypeError("the body of this reply has already been read");
          used = true;
          return as(bytes);
        };
      const text = (b: ArrayBuffer) => new TextDecoder().decode(b);
      Object.defineProperties(taken, {
        bodyUsed: { get: () => used },
        arrayBuffer: { value: read((b) => b.slice(0)) },
        text: { value: read(text) },
        json: { value: read((b) => JSON.parse(text(b)) as unknown) },
        blob: { value: read((b) => new Blob([b], { type: reply.headers.get("content-type") ?? "" })) },
      });
      return taken;
    } finally {
      fetching.delete(id);
      answered += 1;
    }
  };
  // A message the page posts to itself through a channel runs in a task of
  // its own, as a short timer does: React's scheduler renders so. It counts
  // until the port it was sent to has taken it; the clock's listener, added
  // before the page's own, notes that in the task that runs the page's.
  const RealChannel = window.MessageChannel;
  function Channel(): MessageChannel {
    const channel = new RealChannel();
    for (const [from, to] of [
      [channel.port1, channel.port2],
      [channel.port2, channel.port1],
    ] as const) {
      const post = from.postMessage.bind(from) as (...a: unknown[]) => void;
      from.postMessage = ((...a: unknown[]) => {
        post(...a);
        messages += 1;
      }) as typeof from.postMessage;
      to.addEventListener("message", () => void (messages -= 1));
    }
    return channel;
  }
  Channel.prototype = RealChannel.prototype;
  window.MessageChannel = Channel as unknown as typeof MessageChannel;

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
    short: () => shortOnes.size + messages,
    fetching: () => [...fetching],
    answered: () => answered,
    takeCalls() {
      const taken = made;
      made = [];
      return taken;
    },
  };
}

/** The init script that puts the clock into a page (`OpenOptions.scripts`), from its first script on. */
export const pageClockScript = `(${installPageClock.toString()})(${SHORT_MS}, ${JSON.stringify(CALL_HEADER)});`;

/**
 * Runs in the page: resolves once it has held still for `frames` animation
 * frames in a row (no change to the document, no finite animation running, no scroll,
 * no short timer or message waiting, no font loading, no reply taken in),
 * answering the numbers of the calls it has open. Endless animations (spinners) do not count, nor does an attribute or text
 * written again as it was (an animation whose time stands still).
 * Rejects after `limitMs`.
 */
function pageAtRest([frames, limitMs]: readonly [number, number]): Promise<string[]> {
  return new Promise((resolve, reject) => {
    const clock = window.__walkClock!;
    let changed = false;
    let still = 0;
    let answered = clock.answered();
    const changes = (r: MutationRecord) =>
      r.type === "childList" ||
      (r.type === "attributes" ? (r.target as Element).getAttribute(r.attributeName!) !== r.oldValue : (r.target as CharacterData).data !== r.oldValue);
    const observer = new MutationObserver((records) => {
      changed ||= records.some(changes);
    });
    observer.observe(document.documentElement, {
      subtree: true,
      attributes: true,
      attributeOldValue: true,
      childList: true,
      characterData: true,
      characterDataOldValue: true,
    });
    // A scroll the browser animates on its own (keys scroll smoothly) is
    // no animation of the document's, and changes nothing in it: its
    // events tell that it goes on.
    const scrolled = () => void (changed = true);
    document.addEventListener("scroll", scrolled, { capture: true, passive: true });
    const stop = () => {
      observer.disconnect();
      document.removeEventListener("scroll", scrolled, { capture: true });
    };
    const moving = () => document.getAnimations().some((a) => a.playState === "running" && a.effect?.getTiming().iterations !== Infinity);
    // The real clock: the page's own stands still between moves.
    const started = Date.now();
    const frame = () => {
      // A reply taken in counts as a change: what it sets off may change nothing in the document (a menu).
      const replied = clock.answered() !== answered;
      answered = clock.answered();
      still = changed || replied || moving() || clock.short() > 0 || document.fonts.status === "loading" ? 0 : still + 1;
      changed = false;
      if (still >= frames) {
        stop();
        resolve(clock.fetching());
      } else if (Date.now() - started > limitMs) {
        stop();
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
/** How long the page may keep moving before a wait fails, on a quiet machine (stretched by the time scale). */
const REST_LIMIT_MS = 30_000;

/** What the page has asked of the network, other than its calls, and not yet received whole: scripts, style sheets, fonts. */
export interface Requests {
  open(): string[];
}

/** Follows the page's requests but its calls (the clock counts those) from now on, as the browser reports them. */
export function watchRequests(page: Page): Requests {
  const open = new Map<Request, string>();
  page.on("request", (r) => {
    if (!isCommandPath(new URL(r.url()).pathname)) open.set(r, `${r.method()} ${r.url()}`);
  });
  page.on("requestfinished", (r) => open.delete(r));
  page.on("requestfailed", (r) => open.delete(r));
  return { open: () => [...open.values()] };
}

/**
 * The page's calls to the back end, each held for its wait (ReplyDelays)
 * on the walk's clock before it goes on to the mock, which answers it from
 * its state at that moment. A call arriving at time t goes on once the
 * clock reaches t + its wait, one at a time (see advanceTo). Held in the
 * browser, before it is sent: it keeps none of the few connections the
 * browser opens to one server.
 */
export interface HeldCalls {
  /** How many calls are held now. */
  readonly held: number;
  /** Whether the call of this number (the page's) is held now. */
  holds(id: string): boolean;
  /** When the held call due first is due; null when none is held. */
  nextDue(): number | null;
  /** Moves the clock on to `to` (never back). */
  moveTo(to: number): void;
  /**
   * Moves the clock on to `to` and lets the first call due by then go on
   * (by due time, then in the order the page made them); answers whether one went.
   */
  release(to: number): Promise<boolean>;
}

interface Held {
  /** The page's number for the call: the order it made them in, for calls due at the same time. */
  id: string;
  due: number;
  route: Route;
}

/** Holds the page's calls from now on (before it loads, to hold them all). */
export async function holdCalls(page: Page, delays: ReplyDelays): Promise<HeldCalls> {
  const waitOf = replyWaits(delays);
  let now = 0;
  let waiting: Held[] = [];
  await page.route(
    (url) => isCommandPath(url.pathname),
    (route) => {
      const request = route.request();
      const due = now + waitOf(new URL(request.url()).pathname.slice(1), request.postData());
      // Held even when due now: it goes when the walk moves the clock, alone.
      waiting.push({ id: request.headers()[CALL_HEADER] ?? "", due, route });
    },
  );
  return {
    get held() {
      return waiting.length;
    },
    holds: (id) => waiting.some((h) => h.id === id),
    nextDue: () => waiting.reduce<number | null>((first, h) => (first === null || h.due < first ? h.due : first), null),
    moveTo(to) {
      now = Math.max(now, to);
    },
    async release(to) {
      now = Math.max(now, to);
      const [first] = waiting.filter((h) => h.due <= now).sort((a, b) => a.due - b.due || Number(a.id) - Number(b.id));
      if (!first) return false;
      waiting = waiting.filter((h) => h !== first);
      await first.route.continue();
      return true;
    },
  };
}

/**
 * Waits until the page is at rest and everything it has asked of the
 * network is a call held on the walk's clock: nothing is on its way (a
 * reply, a script loaded late), and nothing more happens until the walk
 * moves the clock or takes a step.
 */
export async function settle(page: Page, calls: HeldCalls, requests: Requests): Promise<void> {
  for (let round = 0; ; round++) {
    const fetching = await page.evaluate(pageAtRest, [REST_FRAMES, scaled(REST_LIMIT_MS)] as const);
    const open = requests.open();
    // The page numbers its calls at once; the browser hands them to the walk a
    // little later, and by how much depends on the machine's load. Counting
    // alone would take a new call not yet handed over for one already held,
    // which would then be held from a later time.
    const onTheirWay = fetching.filter((id) => !calls.holds(id));
    if (onTheirWay.length === 0 && open.length === 0) return;
    if (round > 100) throw new Error(`requests of the page never came back: calls ${onTheirWay.join(", ")} not held, requests open: ${open.join(", ")}`);
  }
}

/**
 * Moves the walk's clock on to `to`: the held calls and the page's timers
 * in turn as they fall due, the page coming to rest after each. One call
 * goes at a time, its reply taken in before the next goes: two replies on
 * their way at once would reach the mock, and the page, in an order of the
 * machine's making. At the same time, calls go first, and the clock has
 * moved for both before a timer runs, so that a call a timer makes waits
 * from the timer's time.
 */
export async function advanceTo(page: Page, calls: HeldCalls, requests: Requests, to: number): Promise<void> {
  for (;;) {
    const pageDue = await page.evaluate(() => window.__walkClock!.nextDue());
    const callDue = calls.nextDue();
    const next = Math.min(pageDue ?? Infinity, callDue ?? Infinity);
    if (next > to) break;
    if (callDue === next) {
      await calls.release(next);
      await settle(page, calls, requests);
      continue;
    }
    calls.moveTo(next);
    await page.evaluate((t) => window.__walkClock!.advance(t), next);
    await settle(page, calls, requests);
  }
  calls.moveTo(to);
  // Time itself moves what the page animates by it.
  await page.evaluate((t) => window.__walkClock!.advance(t), to);
  await settle(page, calls, requests);
}
