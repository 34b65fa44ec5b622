import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TreePoller } from "./TreePoller";
import type { IsCurrent } from "./TreePoller";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance", "Date"] });
});
afterEach(() => {
  vi.useRealTimers();
});

/** An attempt whose calls the test answers by hand; it notes when each began. */
function scripted() {
  const calls: Array<{ at: number; isCurrent: IsCurrent; resolve: () => void; reject: () => void }> = [];
  const attempt = vi.fn(
    (isCurrent: IsCurrent) =>
      new Promise<void>((resolve, reject) => {
        calls.push({ at: performance.now(), isCurrent, resolve, reject: () => reject(new Error("not yet")) });
      }),
  );
  return { attempt, calls };
}

/** An attempt that answers "not yet" after a fixed time. */
function slowRetry(ms: number) {
  const starts: number[] = [];
  const attempt = vi.fn(() => {
    starts.push(performance.now());
    return new Promise<void>((_, reject) => setTimeout(() => reject(new Error("not yet")), ms));
  });
  return { attempt, starts };
}

function setVisibility(state: "visible" | "hidden") {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
  document.dispatchEvent(new Event("visibilitychange"));
}

describe("the gap between attempts", () => {
  it.each([
    { answerMs: 0, gap: 1000 },
    { answerMs: 200, gap: 1000 },
    { answerMs: 500, gap: 1000 },
    { answerMs: 1200, gap: 2400 },
    { answerMs: 2400, gap: 4800 },
    { answerMs: 3200, gap: 5000 },
    { answerMs: 14_000, gap: 5000 },
  ])("an answer after $answerMs ms waits $gap ms", async ({ answerMs, gap }) => {
    const { attempt, starts } = slowRetry(answerMs);
    const stop = TreePoller(attempt, 1000);
    await vi.advanceTimersByTimeAsync(answerMs + gap - 1);
    expect(starts).toEqual([0]);
    await vi.advanceTimersByTimeAsync(1);
    expect(starts).toEqual([0, answerMs + gap]);
    stop();
  });

  it("a fast answer after a slow one brings the gap back to the interval", async () => {
    const { attempt, calls } = scripted();
    const stop = TreePoller(attempt, 1000);
    await vi.advanceTimersByTimeAsync(1500);
    calls[0].reject();
    await vi.advanceTimersByTimeAsync(3000);
    expect(calls.map((c) => c.at)).toEqual([0, 4500]);
    calls[1].reject();
    await vi.advanceTimersByTimeAsync(999);
    expect(calls).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.map((c) => c.at)).toEqual([0, 4500, 5500]);
    stop();
  });

  it("an interval longer than the back-off cap still holds", async () => {
    const { attempt, starts } = slowRetry(4000);
    const stop = TreePoller(attempt, 7000);
    await vi.advanceTimersByTimeAsync(4000 + 7000);
    expect(starts).toEqual([0, 11_000]);
    stop();
  });
});

describe("time-out", () => {
  it("abandons an attempt after 15 s, drops its late answer, and waits 5 s", async () => {
    const { attempt, calls } = scripted();
    const stop = TreePoller(attempt, 1000);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(calls).toHaveLength(1);
    expect(calls[0].isCurrent()).toBe(false);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.map((c) => c.at)).toEqual([0, 20_000]);
    expect(calls[1].isCurrent()).toBe(true);
    // The late answer of the first attempt arrives: it neither stops the loop nor schedules one more.
    calls[0].resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls[1].isCurrent()).toBe(true);
    calls[1].reject();
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toHaveLength(3);
    stop();
  });

  it("honours a shorter time-out given by the caller", async () => {
    const { attempt, calls } = scripted();
    const stop = TreePoller(attempt, 1000, undefined, 300);
    await vi.advanceTimersByTimeAsync(300);
    expect(calls[0].isCurrent()).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toHaveLength(2);
    stop();
  });
});

describe("the trigger", () => {
  it.each([
    { answer: "not yet", settle: (c: { reject: () => void }) => c.reject() },
    // Asked before the event, so it cannot be the answer the event promised.
    { answer: "finished", settle: (c: { resolve: () => void }) => c.resolve() },
  ])(
    "during an attempt makes its answer ($answer) stale and the next one start right after it, never alongside it",
    async ({ settle }) => {
      const { attempt, calls } = scripted();
      let trigger = () => {};
      const stop = TreePoller(attempt, 1000, (cb) => {
        trigger = cb;
        return () => {};
      });
      await vi.advanceTimersByTimeAsync(300);
      expect(calls[0].isCurrent()).toBe(true);
      trigger();
      trigger();
      expect(calls).toHaveLength(1);
      expect(calls[0].isCurrent()).toBe(false);
      settle(calls[0]);
      await vi.advanceTimersByTimeAsync(0);
      expect(calls.map((c) => c.at)).toEqual([0, 300]);
      expect(calls[1].isCurrent()).toBe(true);
      // The follow-up's own answer ends the poll as usual.
      calls[1].resolve();
      await vi.advanceTimersByTimeAsync(5_000);
      expect(calls).toHaveLength(2);
      stop();
    },
  );

  it("between attempts polls at once and cancels the pending timer", async () => {
    const { attempt, calls } = scripted();
    let trigger = () => {};
    const stop = TreePoller(attempt, 1000, (cb) => {
      trigger = cb;
      return () => {};
    });
    calls[0].reject();
    await vi.advanceTimersByTimeAsync(400);
    trigger();
    expect(calls.map((c) => c.at)).toEqual([0, 400]);
    await vi.advanceTimersByTimeAsync(600);
    expect(calls).toHaveLength(2); // the old timer did not fire too
    stop();
  });

  it("a poll still runs on its timer when subscribing fails", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { attempt, calls } = scripted();
    const stop = TreePoller(attempt, 1000, () => {
      throw new Error("no events");
    });
    calls[0].reject();
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toHaveLength(2);
    stop();
  });
});

describe("visibility", () => {
  it("polls at once when the page becomes visible, not while an attempt runs", async () => {
    const { attempt, calls } = scripted();
    const stop = TreePoller(attempt, 1000);
    setVisibility("visible");
    expect(calls).toHaveLength(1);
    calls[0].reject();
    await vi.advanceTimersByTimeAsync(200);
    setVisibility("hidden");
    expect(calls).toHaveLength(1);
    setVisibility("visible");
    expect(calls.map((c) => c.at)).toEqual([0, 200]);
    stop();
  });
});

describe("ending", () => {
  it("a finished attempt ends the poll for good and unsubscribes the trigger", async () => {
    const { attempt, calls } = scripted();
    let trigger = () => {};
    const unsubscribe = vi.fn();
    TreePoller(attempt, 1000, (cb) => {
      trigger = cb;
      return unsubscribe;
    });
    calls[0].resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(unsubscribe).toHaveBeenCalledTimes(1);
    trigger();
    setVisibility("visible");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls).toHaveLength(1);
  });

  it("stopping during an attempt makes it stale and schedules nothing", async () => {
    const { attempt, calls } = scripted();
    const unsubscribe = vi.fn();
    const stop = TreePoller(attempt, 1000, () => unsubscribe);
    stop();
    expect(calls[0].isCurrent()).toBe(false);
    expect(unsubscribe).toHaveBeenCalledTimes(1);
    calls[0].reject();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls).toHaveLength(1);
    expect(unsubscribe).toHaveBeenCalledTimes(1);
  });

  it("an attempt that throws at once counts as not yet", async () => {
    const starts: number[] = [];
    const stop = TreePoller(() => {
      starts.push(performance.now());
      throw new Error("boom");
    }, 1000);
    await vi.advanceTimersByTimeAsync(1000);
    expect(starts).toEqual([0, 1000]);
    stop();
  });
});
