import { describe, expect, it, vi } from "vitest";
import { deferred } from "../../../test/unit/deferred";
import { EarlyRead } from "./earlyRead";

describe("EarlyRead", () => {
  it("hands the early read to its first taker only; later takers ask afresh", async () => {
    const ask = vi.fn().mockResolvedValueOnce("early").mockResolvedValue("fresh");
    const read = new EarlyRead<string>(ask);
    read.start();
    read.start(); // still waiting to be taken: not asked twice
    expect(ask).toHaveBeenCalledTimes(1);
    await expect(read.take().promise).resolves.toBe("early");
    await expect(read.take().promise).resolves.toBe("fresh");
    expect(ask).toHaveBeenCalledTimes(2);
  });

  it("asks when taken without having been started", async () => {
    const ask = vi.fn().mockResolvedValue(3);
    const read = new EarlyRead<number>(ask);
    expect(read.peek()).toBeUndefined();
    expect(ask).not.toHaveBeenCalled();
    await expect(read.take().promise).resolves.toBe(3);
    expect(ask).toHaveBeenCalledTimes(1);
  });

  it("shows an answer only once it has come, and keeps it until taken", async () => {
    const answer = deferred<string[]>();
    const read = new EarlyRead(() => answer.promise);
    read.start();
    expect(read.peek()).toBeUndefined();
    expect(read.take().answer).toBeUndefined();

    read.start();
    const list = ["/", "/home"];
    answer.resolve(list);
    await vi.waitFor(() => expect(read.peek()).toBe(list));
    expect(read.peek()).toBe(list); // peeking does not take it
    expect(read.take().answer).toEqual({ value: list });
    expect(read.peek()).toBeUndefined();
  });

  it("passes a failed read on to its taker, with no answer to peek", async () => {
    const answer = deferred<string>();
    const read = new EarlyRead(() => answer.promise);
    read.start();
    answer.reject("no shell");
    await Promise.resolve();
    expect(read.peek()).toBeUndefined();
    const asked = read.take();
    expect(asked.answer).toBeUndefined();
    await expect(asked.promise).rejects.toBe("no shell");
  });
});
