// A polling loop that never overlaps its own attempts, drops answers that
// arrive after a time-out or a stop, backs off for a slow back end, and polls
// at once when the page becomes visible again or a trigger fires. A trigger
// during an attempt also makes that attempt's answer stale: it was asked
// before the event, so applying it would only delay the answer that follows.

/** Answers whether the attempt that received it is still current. */
export type IsCurrent = () => boolean;
/** Resolves: the work is finished, stop. Rejects: poll again. */
export type Attempt = (isCurrent: IsCurrent) => Promise<unknown>;
/** Given a callback asking for an immediate attempt, returns its unsubscribe. */
export type Subscribe = (trigger: () => void) => () => void;

export const DEFAULT_ATTEMPT_TIMEOUT_MS = 15_000;
/** A slow answer doubles the gap, up to this. */
export const MAX_BACKOFF_MS = 5_000;

/** The gap before the next attempt, given the last attempt's duration. */
export function nextGap(interval: number, attemptMs: number): number {
  return Math.max(interval, Math.min(MAX_BACKOFF_MS, 2 * attemptMs));
}

const TIMED_OUT = Symbol("timed out");

/** Starts polling at once; returns the function that stops it for good. */
export function TreePoller(
  attempt: Attempt,
  interval: number,
  subscribe?: Subscribe,
  timeout: number = DEFAULT_ATTEMPT_TIMEOUT_MS,
): () => void {
  let stopped = false;
  let inFlight = false;
  let followUp = false;
  let generation = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let unsubscribe: (() => void) | undefined;

  const cancelTimer = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };

  const stop = () => {
    stopped = true;
    cancelTimer();
    document.removeEventListener("visibilitychange", onVisibility);
    const un = unsubscribe;
    unsubscribe = undefined;
    un?.();
  };

  const run = async () => {
    if (stopped || inFlight) return;
    inFlight = true;
    generation += 1;
    const mine = generation;
    const started = performance.now();
    const isCurrent = () => !stopped && generation === mine;

    let timeoutTimer: ReturnType<typeof setTimeout> | undefined;
    const timedOut = new Promise<typeof TIMED_OUT>((resolve) => {
      timeoutTimer = setTimeout(() => resolve(TIMED_OUT), timeout);
    });
    let outcome: "finished" | "retry" | typeof TIMED_OUT;
    try {
      let answer: Promise<unknown>;
      try {
        answer = Promise.resolve(attempt(isCurrent));
      } catch (e) {
        answer = Promise.reject(e);
      }
      const call = answer.then(
          () => "finished" as const,
          () => "retry" as const,
        );
      outcome = await Promise.race([call, timedOut]);
    } finally {
      clearTimeout(timeoutTimer);
    }
    const superseded = generation !== mine;
    if (outcome === TIMED_OUT) generation += 1; // the late answer is stale
    inFlight = false;
    const duration = performance.now() - started;

    if (stopped || (outcome === "finished" && !superseded)) {
      stop();
      return;
    }
    if (followUp) {
      followUp = false;
      void run();
      return;
    }
    cancelTimer();
    timer = setTimeout(() => {
      timer = undefined;
      void run();
    }, nextGap(interval, duration));
  };

  const now = () => {
    if (stopped) return;
    if (inFlight) {
      followUp = true;
      generation += 1;
      return;
    }
    cancelTimer();
    void run();
  };

  function onVisibility() {
    if (stopped || document.visibilityState !== "visible") return;
    if (inFlight) return; // it schedules its own successor
    cancelTimer();
    void run();
  }

  document.addEventListener("visibilitychange", onVisibility);
  if (subscribe) {
    try {
      unsubscribe = subscribe(now);
    } catch (e) {
      // The timer and visibility still drive the poll.
      console.warn("listening for the end of the scan failed", e);
    }
  }
  void run();
  return stop;
}
