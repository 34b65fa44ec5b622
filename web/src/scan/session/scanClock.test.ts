import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AnalyticsClient } from "../../analytics";
import { recordScanFinished, recordScanProgress, recordScanStarted, scanFailureReason } from "./scanClock";

let clock = 0;
let track: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  clock = 1000;
  vi.spyOn(performance, "now").mockImplementation(() => clock);
  track = vi.spyOn(AnalyticsClient, "track");
  // End whatever record an earlier case left open.
  recordScanFinished(true);
  track.mockClear();
});

afterEach(() => vi.restoreAllMocks());

describe("the scan record", () => {
  it("answers nothing while no scan is recorded or the scan has not completed", () => {
    expect(recordScanFinished(true)).toBeNull();
    recordScanStarted("initial", "/home");
    expect(recordScanFinished(false)).toBeNull();
    expect(track).toHaveBeenCalledTimes(1);
  });

  it("a finished scan answers its duration in seconds and ends the record", () => {
    recordScanStarted("rescan", "/home");
    clock += 2500;
    expect(recordScanFinished(true, null, { scanned_bytes: 7 })).toBe(2.5);
    expect(track).toHaveBeenLastCalledWith("scan_finished", {
      scanned_bytes: 7,
      kind: "rescan",
      status: "success",
      duration_ms: 2500,
    });
    expect(recordScanFinished(true)).toBeNull();
  });

  it("a failed scan carries its reason and operating-system code", () => {
    recordScanStarted();
    clock += 10;
    recordScanFinished(true, { reason: "not_found", os_error_code: 2 });
    expect(track).toHaveBeenLastCalledWith("scan_finished", {
      kind: "initial",
      status: "failed",
      duration_ms: 10,
      failure_reason: "not_found",
      os_error_code: 2,
    });
  });

  it("a new scan over a running one reports the first as cancelled with its known figures", () => {
    recordScanStarted("initial", "/");
    recordScanProgress({ scanned_bytes: 100 });
    recordScanProgress({ volume_used_bytes: 900, scanned_bytes: null });
    clock += 40;
    recordScanStarted("rescan", "/home");
    expect(track.mock.calls.slice(-2)).toEqual([
      ["scan_cancelled", { reason: "new_scan", kind: "initial", duration_ms: 40, scanned_bytes: 100, volume_used_bytes: 900 }],
      ["scan_started", { kind: "rescan" }],
    ]);
  });
});

describe("scanFailureReason", () => {
  it.each([
    ["path doesn't exist", "not_found"],
    [new Error("tree_initialize: path doesn't exist: /x"), "not_found"],
    ["permission denied", "start_failed"],
    [undefined, "start_failed"],
  ])("%s → %s", (error, reason) => {
    expect(scanFailureReason(error)).toEqual({ reason });
  });
});
