// The scan session as the page drives it: one poll whichever component
// started it, a failed start that leaves the page following the scan it
// followed, and the resets that a scan's transitions make.
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const api = vi.hoisted(() => ({
  treeGet: vi.fn(),
  treeInitialize: vi.fn(),
  treeRescanSubtree: vi.fn(),
  scanProgressBytes: vi.fn(),
}));
vi.mock("../api", () => ({ backendApi: api }));
const notify = vi.hoisted(() => ({
  getNotificationPermission: vi.fn(),
  notifyScanFinished: vi.fn(),
  setTaskbarProgress: vi.fn(),
}));
vi.mock("../notifications", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../notifications")>()),
  ...notify,
}));

import type { StorageReport, TreeStateJson } from "../api";
import { treeStateAnswer } from "../../test/unit/treeState";
import { type Init, read, renderInRoot } from "../../test/unit/store";
import { i18n } from "../i18n";
import { folder } from "../core/layout/testTrees";
import {
  computingSizesAtom,
  hoveredPathAtom,
  markedAtom,
  rootAtom,
  rowHoveredPathAtom,
  scanErrorAtom,
  scanFinishedAtom,
  scanTargetAtom,
} from "../core/store";
import { ScanToast } from "./toast";
import { useRescan } from "./useRescan";
import { useStartScan } from "./useStartScan";
import { stopTreePoll, useTreePoll } from "./useTreePoll";
import { formatBytes } from "../ui/formatBytes";
import { recordScanFinished, recordScanStarted } from "./session/scanClock";

const hooks: {
  poll?: () => () => void;
  rescan?: (path: string | null) => Promise<void>;
  start?: (path?: string) => Promise<void>;
} = {};
// As the main window holds the poll and the contents list the rescan.
function MainPoll() {
  hooks.poll = useTreePoll();
  return null;
}
function RescanButton() {
  hooks.rescan = useRescan();
  return null;
}
function StartButton() {
  hooks.start = useStartScan();
  return null;
}

const answer = (name: string, over: Partial<TreeStateJson> = {}) => treeStateAnswer(folder(name, 10), over);
const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "performance", "Date"] });
  vi.spyOn(console, "error").mockImplementation(() => {});
  api.scanProgressBytes.mockResolvedValue(0);
  notify.getNotificationPermission.mockResolvedValue("granted");
  notify.notifyScanFinished.mockResolvedValue(undefined);
});
afterEach(() => {
  cleanup();
  stopTreePoll();
  recordScanFinished(true);
  vi.restoreAllMocks();
  [...Object.values(api), ...Object.values(notify)].forEach((fn) => fn.mockReset());
  vi.useRealTimers();
});

describe("the one tree poll", () => {
  // Whichever component mounted last once decided what a retry restarted,
  // and a restart of the main window's poll kept its count of failures.
  it.each([
    { label: "the rescan mounted first", parts: [RescanButton, MainPoll] },
    { label: "the rescan mounted last", parts: [MainPoll, RescanButton] },
  ])("a retry after the failure reads afresh, with $label", async ({ parts }) => {
    api.treeGet.mockRejectedValue(new Error("socket closed"));
    renderInRoot(
      <>
        {parts.map((Part) => (
          <Part key={Part.name} />
        ))}
        <ScanToast />
      </>,
    );
    act(() => void hooks.poll!());
    await flush(2000);
    expect(read(scanErrorAtom)).toBe("socket closed");

    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(read(scanErrorAtom)).toBeNull();
    await flush(1000);
    expect(api.treeGet).toHaveBeenCalledTimes(5); // one poll: one read a second
    expect(read(scanErrorAtom)).toBeNull(); // two failed reads of this poll so far
    await flush(1000);
    expect(read(scanErrorAtom)).toBe("socket closed");
  });
});

describe("a first scan the back end refuses", () => {
  it("leaves the page following the scan it followed before", async () => {
    api.treeGet.mockResolvedValue(answer("/r"));
    api.treeInitialize.mockRejectedValue("path doesn't exist");
    renderInRoot(
      <>
        <MainPoll />
        <StartButton />
      </>,
    );
    act(() => void hooks.poll!());
    await flush();
    expect(read(computingSizesAtom)).toBe(true);

    await act(() => expect(hooks.start!("/gone")).rejects.toBe("path doesn't exist"));
    const before = api.treeGet.mock.calls.length;
    await flush(3000);
    expect(api.treeGet.mock.calls.length - before).toBeGreaterThanOrEqual(3);
    expect(read(computingSizesAtom)).toBe(true); // the old scan still runs
    expect(read(rootAtom)?.name).toBe("/r");

    api.treeGet.mockResolvedValue(answer("/r", { completed: true }));
    await flush(1000);
    expect(read(computingSizesAtom)).toBe(false);
  });

  it("polls nothing when none was polled", async () => {
    api.treeInitialize.mockRejectedValue("path doesn't exist");
    renderInRoot(<StartButton />);
    await act(() => expect(hooks.start!("/gone")).rejects.toBe("path doesn't exist"));
    await flush(3000);
    expect(api.treeGet).not.toHaveBeenCalled();
  });
});

// Names that are not UTF-8 read U+FFFD: a rescan of a folder that reads
// like another is refused with a code the page says in the user's words,
// and Retry asks for the rescan again rather than only reading the result.
describe("a rescan the back end refuses", () => {
  it.each([
    { code: "same_name", key: "fileActions.sameName" },
    { code: "same_name_folder", key: "fileActions.sameNameFolder" },
  ])("$code is said in the user's words and retried as a rescan", async ({ code, key }) => {
    const shown = "/r/cam\uFFFD/shot";
    api.treeRescanSubtree.mockRejectedValueOnce(code).mockResolvedValueOnce(null);
    api.treeGet.mockResolvedValue(answer("/r"));
    renderInRoot(
      <>
        <RescanButton />
        <ScanToast />
      </>,
    );
    await act(() => hooks.rescan!(shown));
    const alert = screen.getByRole("alert");
    expect(alert).toHaveTextContent(i18n.t(key));
    expect(alert).not.toHaveTextContent(code);

    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await flush();
    expect(api.treeRescanSubtree.mock.calls).toEqual([[shown], [shown]]);
    expect(read(scanErrorAtom)).toBeNull();
    expect(api.treeGet).toHaveBeenCalled();
  });
});

describe("the resets of a scan's transitions", () => {
  it("empties the marks when the scan root changes, not when the same root is polled again", async () => {
    const init: Init = [[rootAtom, folder("/home/u", 10)], [markedAtom, ["/home/u/cache"]]];
    api.treeGet.mockResolvedValueOnce(answer("/home/u")).mockResolvedValue(answer("/srv"));
    renderInRoot(<MainPoll />, init);
    act(() => void hooks.poll!());
    await flush();
    expect(read(markedAtom)).toEqual(["/home/u/cache"]);
    await flush(1000);
    expect(read(rootAtom)?.name).toBe("/srv");
    expect(read(markedAtom)).toEqual([]);
  });

  it.each([
    {
      label: "a rescan",
      begin: () => void hooks.rescan!(null),
    },
    {
      label: "a scan the poll finds running",
      begin: () => void hooks.poll!(),
    },
  ])("$label forgets the hovered arc and row", async ({ begin }) => {
    api.treeRescanSubtree.mockResolvedValue(null);
    api.treeGet.mockResolvedValue(answer("/srv"));
    renderInRoot(
      <>
        <MainPoll />
        <RescanButton />
      </>,
      [
        [rootAtom, folder("/srv", 5)],
        [hoveredPathAtom, "/srv"],
        [rowHoveredPathAtom, "/srv"],
      ],
    );
    act(begin);
    await flush();
    expect(read(computingSizesAtom)).toBe(true);
    expect([read(hoveredPathAtom), read(rowHoveredPathAtom)]).toEqual([null, null]);
  });
});

describe("the notification of a finished scan", () => {
  const GB = 1e9;
  const data: StorageReport = {
    capacity_bytes: 500 * GB,
    free_bytes: 300 * GB,
    used_bytes: 200 * GB,
    scanned_bytes: 0,
    unaccounted_bytes: 0,
    volume_name: "Data",
  };

  it.each([
    ["granted", 1],
    ["unknown", 1],
    ["denied", 0],
    ["prompt", 0],
  ])("is sent once for a new finish with permission %s: %i", async (permission, sent) => {
    notify.getNotificationPermission.mockResolvedValue(permission);
    api.treeGet
      .mockResolvedValueOnce(answer("/srv", { storage: data }))
      .mockResolvedValue(treeStateAnswer(folder("/srv", 5 * GB), { completed: true, storage: data }));
    renderInRoot(<MainPoll />, [[scanTargetAtom, { path: "/srv", whole: true }]]);
    recordScanStarted("initial", "/srv");
    act(() => void hooks.poll!());
    await flush(2000);
    expect(read(scanFinishedAtom)?.seconds).toBe(1);
    act(() => void hooks.poll!()); // the same finish read again
    await flush(1000);
    expect(notify.notifyScanFinished).toHaveBeenCalledTimes(sent);
    if (sent) {
      expect(notify.notifyScanFinished).toHaveBeenCalledWith("Scan of Data finished", `${formatBytes(5 * GB)} in 1 second. Click to see what's using it.`);
    }
  });
});
