import { describe, expect, it, vi } from "vitest";
import { FrameLoop, ManualClock } from "./frameLoop";

describe("frame loop", () => {
  it("runs every task in one frame callback until each answers false, then stops asking for frames", () => {
    const clock = new ManualClock();
    const loop = new FrameLoop(clock);
    const seen: string[] = [];
    let a = 0;
    loop.add((t) => {
      seen.push(`a${t}`);
      return ++a < 2;
    });
    loop.add((t) => {
      seen.push(`b${t}`);
      return false;
    });
    expect(clock.waiting).toBe(true);
    clock.step(10);
    clock.step(10);
    expect(seen).toEqual(["a10", "b10", "a20"]);
    expect(clock.waiting).toBe(false);
  });

  it("holds a task added during a frame until the next one", () => {
    const clock = new ManualClock();
    const loop = new FrameLoop(clock);
    const late = vi.fn(() => false);
    loop.add(() => {
      loop.add(late);
      return false;
    });
    clock.step();
    expect(late).not.toHaveBeenCalled();
    clock.step();
    expect(late).toHaveBeenCalledTimes(1);
  });

  it("keeps animating the other tasks when one throws", () => {
    const clock = new ManualClock();
    const loop = new FrameLoop(clock);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const steady = vi.fn(() => true);
    loop.add(() => {
      throw new Error("broken");
    });
    loop.add(steady);
    clock.step();
    clock.step();
    expect(steady).toHaveBeenCalledTimes(2);
    expect(loop.pending).toBe(1);
    expect(error).toHaveBeenCalledTimes(1);
    error.mockRestore();
  });

  it("cancels: a removed task never runs and an empty loop releases its frame", () => {
    const clock = new ManualClock();
    const loop = new FrameLoop(clock);
    const task = vi.fn(() => true);
    const cancel = loop.add(task);
    cancel();
    expect(clock.waiting).toBe(false);
    clock.step();
    expect(task).not.toHaveBeenCalled();
  });

  it("fires a delayed call on the first frame at or after its time", () => {
    const clock = new ManualClock();
    const loop = new FrameLoop(clock);
    const fn = vi.fn();
    loop.after(300, fn);
    clock.step(150);
    clock.step(149);
    expect(fn).not.toHaveBeenCalled();
    clock.step(1);
    expect(fn).toHaveBeenCalledTimes(1);
    expect(loop.pending).toBe(0);
  });
});
