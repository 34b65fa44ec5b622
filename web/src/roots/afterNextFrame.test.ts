import { afterEach, describe, expect, it, vi } from "vitest";
import { afterNextFrame } from "./afterNextFrame";

describe("afterNextFrame", () => {
  let frames: FrameRequestCallback[] = [];
  const paintFrame = () => {
    for (const cb of frames.splice(0)) cb(performance.now());
  };
  const settled = (p: Promise<void>) => {
    let done = false;
    void p.then(() => (done = true));
    return async () => {
      await Promise.resolve();
      return done;
    };
  };

  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    frames = [];
  });

  it("settles once the frame after the call has been painted, not before", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    const done = settled(afterNextFrame(250));
    expect(await done()).toBe(false);
    paintFrame(); // its callbacks run before the frame is painted
    expect(await done()).toBe(false);
    paintFrame(); // the next frame's, once it has been
    expect(await done()).toBe(true);
  });

  it("settles after the fallback in a page that paints no frames", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    const done = settled(afterNextFrame(250));
    vi.advanceTimersByTime(249);
    expect(await done()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(await done()).toBe(true);
  });
});
