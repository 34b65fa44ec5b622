import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MockInstance } from "vitest";
import { treeStateAnswer } from "../../../test/unit/treeState";
import { AnalyticsClient } from "../../analytics";
import type { StorageReport } from "../../api";
import { storageReportAtom } from "../../core/store/atoms";
import { folder } from "../../core/layout/testTrees";
import { renderInStore } from "../../core/store/testStore";
import { applyTreeAnswer } from "./progress";
import { recordScanFinished, recordScanStarted } from "./scanClock";
import { useSessionStore } from "./store";

const storage = (used: number): StorageReport => ({
  capacity_bytes: 2 * used,
  free_bytes: used,
  used_bytes: used,
  scanned_bytes: 0,
  unaccounted_bytes: 0,
  volume_name: "disk",
});

let track: MockInstance<typeof AnalyticsClient.track>;
beforeEach(() => {
  track = vi.spyOn(AnalyticsClient, "track");
  // End whatever record an earlier case left open.
  recordScanFinished(true);
});
afterEach(() => vi.restoreAllMocks());

const cancelled = () => track.mock.calls.filter(([name]) => name === "scan_cancelled").map(([, props]) => props);

describe("a running scan's volume figures", () => {
  it("are this scan's own: absent while its figures are pending, though the last ones stay on show", () => {
    const { result } = renderInStore(() => useSessionStore());
    const store = result.current;

    recordScanStarted("initial", "/mnt/first");
    applyTreeAnswer(store, treeStateAnswer(folder("/mnt/first", 10), { storage: storage(900) }));

    recordScanStarted("initial", "/mnt/second");
    applyTreeAnswer(store, treeStateAnswer(folder("/mnt/second", 10), { storage: null, storage_pending: true }));
    expect(store.get(storageReportAtom)?.used_bytes).toBe(900);

    recordScanStarted("initial", "/mnt/third");
    applyTreeAnswer(store, treeStateAnswer(folder("/mnt/third", 10), { storage: null, storage_pending: true }));
    applyTreeAnswer(store, treeStateAnswer(folder("/mnt/third", 10), { storage: storage(500) }));
    recordScanStarted("initial", "/mnt/fourth");

    expect(cancelled().map((p) => p?.volume_used_bytes)).toEqual([900, undefined, 500]);
    expect(cancelled()[1]).not.toHaveProperty("volume_used_bytes");
  });
});
