import { act, cleanup } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MockInstance } from "vitest";
import type { TrashOutcome } from "../api";
import { markingTree as tree } from "../core/layout/testTrees";

const api = vi.hoisted(() => ({ trashItems: vi.fn() }));
vi.mock("../api", () => ({ backendApi: api }));
const poll = vi.hoisted(() => ({ restartTreePoll: vi.fn() }));
vi.mock("../scan/session/poller", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../scan/session/poller")>()),
  ...poll,
}));

import { AnalyticsClient } from "../analytics";
import { markedAtom, rootAtom, stackAtom } from "../core/store";
import { renderInStore } from "../core/store/testStore";
import { useTrashMarked } from "./useTrashMarked";

let track: MockInstance<typeof AnalyticsClient.track>;
beforeEach(() => {
  track = vi.spyOn(AnalyticsClient, "track");
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  api.trashItems.mockReset();
});

function actions(stack: string[] = [], marked: string[] = []) {
  return renderInStore(
    () => ({ trash: useTrashMarked() }),
    [
      [rootAtom, tree],
      [stackAtom, stack],
      [markedAtom, marked],
    ],
  );
}

describe("moving the marked items to the trash", () => {
  it("keeps failures marked, cuts the stack at the first moved folder, restarts the poll", async () => {
    const restart = poll.restartTreePoll;
    restart.mockClear();
    const outcome: TrashOutcome = {
      trashed: ["/r/a"],
      trashed_bytes: 200_000_500,
      failed: [{ path: "/r/x", reason: { code: "system" } }],
    };
    api.trashItems.mockResolvedValue(outcome);
    const { result: hooks, store } = actions(["/r/a", "/r/a/b"], ["/r/x", "/r/a"]);
    let answer: TrashOutcome | undefined;
    await act(async () => {
      answer = await hooks.current.trash();
    });
    expect(api.trashItems).toHaveBeenCalledWith(["/r/a", "/r/x"]);
    expect(answer).toEqual(outcome);
    expect(store.get(markedAtom)).toEqual(["/r/x"]);
    expect(store.get(stackAtom)).toEqual([]);
    expect(restart).toHaveBeenCalledTimes(1);
    expect(track).toHaveBeenCalledWith("cleanup_finished", {
      status: "partial",
      moved_count: 1,
      failed_count: 1,
      moved_bytes: 200_000_500,
    });
  });

  it.each([
    { trashed: ["/r/x"], failed: [], status: "success" },
    { trashed: [], failed: [{ path: "/r/x", reason: { code: "missing" } }], status: "failed" },
  ])("records $status", async ({ trashed, failed, status }) => {
    api.trashItems.mockResolvedValue({ trashed, trashed_bytes: 0, failed });
    const { result: hooks } = actions([], ["/r/x"]);
    await act(() => hooks.current.trash());
    expect(track).toHaveBeenCalledWith("cleanup_finished", expect.objectContaining({ status }));
  });

  it("a refused move records a failure for every marked item in the tree and changes nothing", async () => {
    const restart = poll.restartTreePoll;
    restart.mockClear();
    api.trashItems.mockRejectedValue("already moving files to the Trash");
    const { result: hooks, store } = actions(["/r/a"], ["/r/a", "/r/x", "/r/gone"]);
    await act(() => expect(hooks.current.trash()).rejects.toBe("already moving files to the Trash"));
    expect(track).toHaveBeenCalledWith("cleanup_finished", {
      status: "failed",
      moved_count: 0,
      failed_count: 2,
      moved_bytes: 0,
    });
    expect(store.get(markedAtom)).toEqual(["/r/a", "/r/x", "/r/gone"]);
    expect(store.get(stackAtom)).toEqual(["/r/a"]);
    expect(restart).not.toHaveBeenCalled();
  });
});
