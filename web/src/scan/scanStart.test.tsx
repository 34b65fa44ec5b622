// Starting a scan while the page still polls the previous one: the rescan,
// a first scan of a new root and the administrator re-measure.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MockInstance } from "vitest";

const api = vi.hoisted(() => ({
  treeGet: vi.fn(),
  treeRescanSubtree: vi.fn(),
  treeInitialize: vi.fn(),
  measureAdminOnly: vi.fn(),
  isSandboxed: vi.fn(),
  scanProgressBytes: vi.fn(),
}));
vi.mock("../api", () => ({ backendApi: api }));

import { RecoilRoot, useRecoilCallback, useRecoilValue } from "recoil";
import type { RecoilState, RecoilValue } from "recoil";
import "../i18n";
import { AnalyticsClient } from "../analytics";
import { recordScanFinished } from "./session";
import type { TreeStateJson } from "../api";
import { treeStateAnswer } from "../../test/unit/treeState";
import { buildProcessedTree } from "../core/layout";
import { folder } from "../core/layout/testTrees";
import { insightsHoveredPath } from "../ai";
import {
  computingSizesAtom,
  hoveredPathAtom,
  lookAlikeNoticeAtom,
  rootAtom,
  rowHoveredPathAtom,
  scanFinishedAtom,
  scanProgressBytesAtom,
  stackAtom,
} from "../core/store";
import { UnreadableAccessActions } from "./access/UnreadableAccessActions";
import { SCAN_TOTALS_KEY } from "./session/scanTotals";
import { useFoundBytesPoll } from "./toast/useFoundBytesPoll";
import { useRescan } from "./useRescan";
import { useStartScan } from "./useStartScan";
import { stopTreePoll, useTreePoll } from "./useTreePoll";

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const oldTree = folder("/r", 10, [folder("lock", 0, [], { unreadable: true, unreadable_count: 1 }), folder("a", 5)]);
const lockNode = buildProcessedTree(oldTree, {
  ignored: [],
  marked: [],
  labels: { files: "Other files", items: "Smaller items" },
}).nodesByKey.get("/r/lock")!;

const answer = (over: Partial<TreeStateJson> = {}) => treeStateAnswer(oldTree, over);

const hooks: {
  restart?: () => () => void;
  rescan?: (path: string | null) => Promise<void>;
  start?: (path?: string) => Promise<void>;
  read?: <T>(v: RecoilValue<T>) => T;
  write?: <T>(s: RecoilState<T>, v: T) => void;
} = {};

function Harness() {
  hooks.restart = useTreePoll();
  hooks.rescan = useRescan();
  hooks.start = useStartScan();
  useFoundBytesPoll(useRecoilValue(computingSizesAtom), null);
  hooks.read = useRecoilCallback(({ snapshot }) => (v: RecoilValue<unknown>) => snapshot.getLoadable(v).getValue(), []) as <
    T,
  >(
    v: RecoilValue<T>,
  ) => T;
  hooks.write = useRecoilCallback(({ set }) => (s: RecoilState<unknown>, v: unknown) => set(s, v), []) as <T>(
    s: RecoilState<T>,
    v: T,
  ) => void;
  return <UnreadableAccessActions node={lockNode} />;
}

function renderHarness(init: Array<[RecoilState<any>, unknown]> = []) { // eslint-disable-line @typescript-eslint/no-explicit-any
  render(
    <RecoilRoot
      initializeState={({ set }) => {
        set(rootAtom, oldTree);
        init.forEach(([s, v]) => set(s, v));
      }}
    >
      <Harness />
    </RecoilRoot>,
  );
}

const read = <T,>(v: RecoilValue<T>): T => hooks.read!(v);
const flush = () => act(() => vi.advanceTimersByTimeAsync(0));

let track: MockInstance<typeof AnalyticsClient.track>;
const tracked = (name: string) => track.mock.calls.filter(([n]) => n === name).map(([, p]) => p);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "performance", "Date"] });
  track = vi.spyOn(AnalyticsClient, "track");
  api.isSandboxed.mockResolvedValue(false);
  api.scanProgressBytes.mockResolvedValue(0);
});
afterEach(() => {
  cleanup();
  stopTreePoll();
  recordScanFinished(true);
  localStorage.clear();
  vi.restoreAllMocks();
  Object.values(api).forEach((fn) => fn.mockReset());
  vi.useRealTimers();
});

const starts = [
  { label: "a rescan of the root", command: api.treeRescanSubtree, start: () => void hooks.rescan!(null) },
  {
    label: "a first scan of another root",
    command: api.treeInitialize,   // The start screen restarts the poll once the start succeeded.
    start: () => void hooks.start!("/new").then(() => void hooks.restart!()),
  },
  {
    label: "the administrator re-measure",
    command: api.measureAdminOnly,
    start: () => fireEvent.click(screen.getByRole("button", { name: "Scan as administrator" })),
  },
];

describe("a scan started while the previous one is still polled", () => {
  it.each(starts)("$label ignores the old scan's late answer", async ({ command, start }) => {
    const oldAnswer = deferred<TreeStateJson>();
    const started = deferred<void>();
    api.treeGet.mockReturnValueOnce(oldAnswer.promise);
    command.mockReturnValueOnce(started.promise);
    renderHarness();
    await flush(); // the sandbox answer shows the re-measure button
    act(() => void hooks.restart!()); // e.g. waiting for the storage figures of the last scan
    expect(api.treeGet).toHaveBeenCalledTimes(1);

    act(() => start());
    expect(read(computingSizesAtom)).toBe(true);
    // Served before the back end took the new scan: the old scan, complete.
    oldAnswer.resolve(answer({ completed: true, scan_measurements: { scanned_bytes: 999 } as TreeStateJson["scan_measurements"] }));
    await flush();
    expect(read(computingSizesAtom)).toBe(true);
    expect(read(scanFinishedAtom)).toBeNull();
    expect(tracked("scan_finished")).toEqual([]);
    expect(localStorage.getItem(SCAN_TOTALS_KEY)).toBeNull();

    // Once the back end has switched, the restarted poll follows the new scan.
    api.treeGet.mockResolvedValue(answer({ completed: false, tree: folder("/new", 0) as TreeStateJson["tree"] }));
    started.resolve();
    await flush();
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(read(computingSizesAtom)).toBe(true);
    expect(tracked("scan_finished")).toEqual([]);
  });
});

describe("the bytes found by a scan just started", () => {
  it.each(starts)("$label reads no figure before the back end took the scan", async ({ command, start }) => {
    const started = deferred<void>();
    command.mockReturnValueOnce(started.promise);
    api.treeGet.mockResolvedValue(answer({ completed: false }));
    api.scanProgressBytes.mockResolvedValue(500); // the previous scan's final count
    renderHarness([[scanProgressBytesAtom, 500]]);
    await flush();
    act(() => start());
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(read(scanProgressBytesAtom)).toBe(0);

    api.scanProgressBytes.mockResolvedValue(7);
    started.resolve();
    await act(() => vi.advanceTimersByTimeAsync(600));
    expect(read(scanProgressBytesAtom)).toBe(7);
  });
});

describe("the zoom, hover and look-alike notice of a first scan", () => {
  // The view went back from a folder of the old tree that came to read like another.
  const notice = { back: "/r/a", unmarked: [], alike: true };
  it.each([
    { label: "another root starts at its own top", root: "/new", stack: [], hovered: null, kept: null },
    { label: "the loaded root again keeps the place", root: "/r", stack: ["/r/a"], hovered: "/r/a", kept: notice },
  ])("$label", async ({ root, stack, hovered, kept }) => {
    api.treeInitialize.mockResolvedValue(undefined);
    renderHarness([
      [stackAtom, ["/r/a"]],
      [hoveredPathAtom, "/r/a"],
      [rowHoveredPathAtom, "/r/a"],
      [insightsHoveredPath, "/r/a"],
      [lookAlikeNoticeAtom, notice],
    ]);
    await act(() => hooks.start!(root));
    expect(api.treeInitialize).toHaveBeenCalledWith(root);
    expect(read(stackAtom)).toEqual(stack);
    expect([read(hoveredPathAtom), read(rowHoveredPathAtom), read(insightsHoveredPath)]).toEqual([hovered, hovered, hovered]);
    expect(read(lookAlikeNoticeAtom)).toEqual(kept);
  });
});
