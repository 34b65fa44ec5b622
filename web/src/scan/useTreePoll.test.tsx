import { act, cleanup } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MockInstance } from "vitest";
import type { StorageReport, TreeStateJson } from "../api";
import { treeStateAnswer } from "../../test/unit/treeState";

const api = vi.hoisted(() => ({
  treeGet: vi.fn(),
  treeRescanSubtree: vi.fn(),
  storageRefresh: vi.fn(),
  treeInitialize: vi.fn(),
}));
vi.mock("../api", () => ({ backendApi: api }));

import { AnalyticsClient } from "../analytics";
import { recordScanFinished, recordScanStarted } from "./session";
import { folder } from "../core/layout/testTrees";
import {
  computingSizesAtom,
  driveKindAtom,
  rootAtom,
  scanErrorAtom,
  scanFinishedAtom,
  scanTargetAtom,
  storageReportAtom,
} from "../core/store";
import { renderInStore } from "../core/store/testStore";
import { useRescan } from "./useRescan";
import { useStorageRefresh } from "./useStorageRefresh";
import { useTreePoll } from "./useTreePoll";

const report = (used: number): StorageReport => ({
  capacity_bytes: 1000,
  free_bytes: 1000 - used,
  used_bytes: used,
  scanned_bytes: 10,
  unaccounted_bytes: used - 10,
  volume_name: "disk",
});

const answer = (over: Partial<TreeStateJson> = {}) => treeStateAnswer(folder("/r", 10), { storage_pending: true, ...over });

let track: MockInstance<typeof AnalyticsClient.track>;
const stops: Array<() => void> = [];
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance", "Date"] });
  track = vi.spyOn(AnalyticsClient, "track");
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  stops.splice(0).forEach((stop) => stop());
  recordScanFinished(true); // forget any scan a test left recorded
  vi.restoreAllMocks();
  Object.values(api).forEach((fn) => fn.mockReset());
  vi.useRealTimers();
});

const tracked = (name: string) => track.mock.calls.filter(([n]) => n === name).map(([, p]) => p);

let lastRestart: (() => () => void) | undefined;
function startPoll() {
  const rendered = renderInStore(() => useTreePoll());
  lastRestart = rendered.result.current;
  act(() => {
    stops.push(rendered.result.current());
  });
  return rendered;
}

describe("the tree poll", () => {
  it("copies each answer into the store and ends when complete with storage measured", async () => {
    api.treeGet
      .mockResolvedValueOnce(answer({ storage: null, storage_pending: true }))
      .mockResolvedValueOnce(answer({ completed: true, storage_pending: true, storage: null }))
      .mockResolvedValueOnce(answer({ completed: true, storage_pending: false, storage: report(600), drive_kind: "hdd" }));
    const { store } = startPoll();
    store.set(storageReportAtom, report(100));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(store.get(rootAtom)?.name).toBe("/r");
    expect(store.get(computingSizesAtom)).toBe(true);
    expect(store.get(storageReportAtom)).toEqual(report(100)); // still measuring: the old figures stay
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(store.get(computingSizesAtom)).toBe(false);
    expect(api.treeGet).toHaveBeenCalledTimes(2); // complete, but the storage is pending: poll on
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(store.get(storageReportAtom)).toEqual(report(600));
    expect(store.get(driveKindAtom)).toBe("hdd");
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(api.treeGet).toHaveBeenCalledTimes(3);
  });

  it("clears the storage report when the probe ended without figures", async () => {
    api.treeGet.mockResolvedValue(answer({ completed: true, storage: null, storage_pending: false }));
    const { result, store } = renderInStore(() => useTreePoll(), [[storageReportAtom, report(100)]]);
    act(() => {
      stops.push(result.current());
    });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(store.get(storageReportAtom)).toBeNull();
  });

  it("keeps polling while the back end has no scan", async () => {
    api.treeGet.mockResolvedValue(null);
    const { store } = startPoll();
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(api.treeGet).toHaveBeenCalledTimes(4);
    expect(store.get(rootAtom)).toBeNull();
  });

  it.each([
    { error: null, reason: null, code: null, status: "success", failure: undefined },
    { error: "couldn't read /r: permission denied", reason: "permission_denied", code: 13, status: "failed", failure: "permission_denied" },
    { error: "scan thread panicked", reason: null, code: null, status: "failed", failure: "other" },
  ])("reports a recorded scan finished once: $status $failure", async ({ error, reason, code, status, failure }) => {
    recordScanStarted("initial", "/r");
    vi.setSystemTime(1_700_000_000_000);
    api.treeGet.mockResolvedValue(
      answer({ completed: true, storage_pending: false, error, error_reason: reason, error_os_code: code }),
    );
    const { store } = startPoll();
    await act(() => vi.advanceTimersByTimeAsync(2500));
    // A second poll of the same finished scan reports nothing more.
    act(() => {
      stops.push(startPollAgain());
    });
    await act(() => vi.advanceTimersByTimeAsync(0));
    const finished = tracked("scan_finished");
    expect(finished).toHaveLength(1);
    expect(finished[0]).toMatchObject({ kind: "initial", status });
    expect(finished[0]?.failure_reason).toBe(failure);
    if (code !== null) expect(finished[0]?.os_error_code).toBe(code);
    expect(store.get(scanFinishedAtom)).toEqual({ seconds: expect.any(Number), id: 1_700_000_000_000 });
    expect(store.get(scanErrorAtom)).toBe(error);

    function startPollAgain() {
      return lastRestart!();
    }
  });

  it("the third failed read in a row sets the error, and reports the scan unreadable once", async () => {
    recordScanStarted("initial", "/r");
    api.treeGet.mockRejectedValue(new Error("socket closed"));
    const { store } = startPoll();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(api.treeGet).toHaveBeenCalledTimes(2);
    expect(store.get(scanErrorAtom)).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(store.get(scanErrorAtom)).toBe("socket closed");
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(api.treeGet).toHaveBeenCalledTimes(5);
    expect(tracked("scan_finished")).toEqual([
      expect.objectContaining({ status: "failed", failure_reason: "results_unreadable" }),
    ]);
  });

  it("a good read resets the failure count", async () => {
    api.treeGet
      .mockRejectedValueOnce("busy")
      .mockRejectedValueOnce("busy")
      .mockResolvedValueOnce(answer())
      .mockRejectedValueOnce("busy")
      .mockRejectedValueOnce("busy")
      .mockResolvedValue(answer());
    const { store } = startPoll();
    await act(() => vi.advanceTimersByTimeAsync(4000));
    expect(api.treeGet).toHaveBeenCalledTimes(5);
    expect(store.get(scanErrorAtom)).toBeNull();
  });

  it("a restart leaves one poll, clears the error, and drops the old poll's late answer", async () => {
    let lateAnswer: (a: TreeStateJson) => void = () => {};
    api.treeGet.mockReturnValueOnce(new Promise((resolve) => (lateAnswer = resolve)));
    api.treeGet.mockResolvedValue(answer({ tree: folder("/new", 5) as TreeStateJson["tree"] }));
    const { result, store } = startPoll();
    store.set(scanErrorAtom, "old failure");
    act(() => {
      stops.push(result.current());
    });
    expect(store.get(scanErrorAtom)).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(store.get(rootAtom)?.name).toBe("/new");
    lateAnswer(answer({ tree: folder("/old", 5) as TreeStateJson["tree"] }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(store.get(rootAtom)?.name).toBe("/new");
    const before = api.treeGet.mock.calls.length;
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(api.treeGet.mock.calls.length - before).toBe(5); // one call a second, not two
    expect(result.current).toBe(lastRestart);
  });
});

describe("rescanning", () => {
  function rescanHook() {
    return renderInStore(() => useRescan(), [[rootAtom, folder("/r", 10, [folder("a", 5)])]]);
  }

  it.each([
    { path: "/r", sent: "/r", target: { path: "/r", whole: true } },
    { path: null, sent: null, target: { path: "/r", whole: true } },
    { path: "/r/a", sent: "/r/a", target: { path: "/r/a", whole: false } },
  ])("$path rescans $target.path", async ({ path, sent, target }) => {
    api.treeRescanSubtree.mockResolvedValue(null);
    api.treeGet.mockResolvedValue(answer());
    const { result, store } = rescanHook();
    await act(() => result.current(path));
    expect(api.treeRescanSubtree).toHaveBeenCalledWith(sent);
    expect(store.get(scanTargetAtom)).toEqual(target);
    expect(store.get(computingSizesAtom)).toBe(true);
    expect(tracked("action_clicked")).toEqual([{ screen: "results", action: "rescan" }]);
    expect(tracked("scan_started")).toEqual([{ kind: "rescan" }]);
    expect(api.treeGet).toHaveBeenCalledTimes(1); // the poll restarted
  });

  it("a refused rescan leaves its error for the toast and polls nothing", async () => {
    api.treeRescanSubtree.mockRejectedValue("wait until the scan finishes");
    const { result, store } = rescanHook();
    await act(() => result.current("/r/a"));
    expect(store.get(scanErrorAtom)).toBe("wait until the scan finishes");
    expect(store.get(computingSizesAtom)).toBe(false);
    expect(tracked("scan_finished")).toEqual([expect.objectContaining({ status: "failed", failure_reason: "start_failed" })]);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(api.treeGet).not.toHaveBeenCalled();
  });
});

describe("refreshing the storage figures", () => {
  it("copies only the new figures, leaving the tree and the scan's state alone", async () => {
    const held = folder("/r", 10);
    api.storageRefresh.mockResolvedValue(null);
    api.treeGet
      .mockResolvedValueOnce(answer({ completed: true, storage: null, storage_pending: true, tree: folder("/r", 11) as TreeStateJson["tree"] }))
      .mockResolvedValue(answer({ completed: true, storage: report(600), storage_pending: false, tree: folder("/r", 12) as TreeStateJson["tree"] }));
    recordScanStarted("initial", "/r"); // a record that a tree answer would end
    const { result, store } = renderInStore(() => useStorageRefresh(), [
      [rootAtom, held],
      [storageReportAtom, report(100)],
      [scanErrorAtom, "kept"],
    ]);
    await act(() => result.current());
    expect(store.get(storageReportAtom)).toEqual(report(100)); // still measuring
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(store.get(storageReportAtom)).toEqual(report(600));
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(api.treeGet).toHaveBeenCalledTimes(2); // done once the figures are in
    expect(store.get(rootAtom)).toBe(held);
    expect(store.get(scanErrorAtom)).toBe("kept");
    expect(store.get(scanFinishedAtom)).toBeNull();
    expect(tracked("scan_finished")).toEqual([]);
  });

  it("leaves a running tree poll to bring the figures", async () => {
    api.storageRefresh.mockResolvedValue(null);
    api.treeGet.mockResolvedValue(answer({ completed: false, tree: folder("/r", 20) as TreeStateJson["tree"] }));
    const { store } = startPoll();
    const refresh = renderInStore(() => useStorageRefresh()).result;
    await act(() => refresh.current());
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(api.treeGet).toHaveBeenCalledTimes(4); // one poll, one call a second
    expect(store.get(rootAtom)?.total_size).toBe(20);
  });

  it("gives up quietly after three failed reads", async () => {
    api.storageRefresh.mockResolvedValue(null);
    api.treeGet.mockRejectedValue(new Error("socket closed"));
    const { result, store } = renderInStore(() => useStorageRefresh(), [[storageReportAtom, report(100)]]);
    await act(() => result.current());
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(api.treeGet).toHaveBeenCalledTimes(3);
    expect(store.get(storageReportAtom)).toEqual(report(100));
    expect(store.get(scanErrorAtom)).toBeNull();
  });


  it("polls after the refresh, and not after a failed one", async () => {
    api.treeGet.mockResolvedValue(answer({ completed: true, storage_pending: false }));
    api.storageRefresh.mockResolvedValueOnce(null).mockRejectedValueOnce(new Error("no volume"));
    const { result } = renderInStore(() => useStorageRefresh());
    await act(() => result.current());
    expect(api.treeGet).toHaveBeenCalledTimes(1);
    await act(() => expect(result.current()).rejects.toThrow("no volume"));
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(api.treeGet).toHaveBeenCalledTimes(1);
  });
});
