import { describe, expect, it, vi } from "vitest";
import { untilRemoved } from "./event";

describe("untilRemoved", () => {
  it.each([
    { when: "removed once in place", removeFirst: false },
    { when: "removed while still being set up", removeFirst: true },
  ])("undoes the subscription exactly once when $when", async ({ removeFirst }) => {
    const unlisten = vi.fn();
    let settle!: (un: () => void) => void;
    const remove = untilRemoved(new Promise((r) => (settle = r)), vi.fn());
    if (removeFirst) remove();
    settle(unlisten);
    await Promise.resolve();
    expect(unlisten).toHaveBeenCalledTimes(removeFirst ? 1 : 0);
    remove();
    remove();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it("hands a failed subscription to its error handler, and removing then does nothing", async () => {
    const onError = vi.fn();
    const remove = untilRemoved(Promise.reject(new Error("no shell")), onError);
    await vi.waitFor(() => expect(onError).toHaveBeenCalledWith(new Error("no shell")));
    expect(() => remove()).not.toThrow();
  });
});
