import { act, cleanup, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const api = vi.hoisted(() => ({ scanProgressBytes: vi.fn() }));
vi.mock("../../api", () => ({ backendApi: api }));
const poll = vi.hoisted(() => ({ restartTreePoll: vi.fn() }));
vi.mock("../session/poller", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../session/poller")>()),
  ...poll,
}));
const notify = vi.hoisted(() => ({
  getNotificationPermission: vi.fn(),
  requestNotificationPermission: vi.fn(),
  openNotificationSettings: vi.fn(),
  notifyScanFinished: vi.fn(),
  setTaskbarProgress: vi.fn(),
}));
vi.mock("../../notifications", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../notifications")>()),
  ...notify,
}));

import type { StorageReport } from "../../api";
import { type Init, read, renderInRoot, write } from "../../../test/unit/store";
import "../../i18n";
import { folder } from "../../core/layout/testTrees";
import {
  adminScanningAtom,
  computingSizesAtom,
  driveKindAtom,
  rootAtom,
  scanErrorAtom,
  scanFinishedAtom,
  scanProgressBytesAtom,
  scanTargetAtom,
  storageReportAtom,
  trashBarHeightAtom,
} from "../../core/store";
import { formatBytes } from "../../ui/formatBytes";
import { SCAN_TOTALS_KEY } from "../session/scanTotals";
import { scanName } from "../session";
import { ScanToast } from "./ScanToast";
import { isolateName } from "../../ui/bidi";
import { landingProps } from "../../ui/focusLanding";
import { useState } from "react";

const GB = 1e9;
const report = (over: Partial<StorageReport> = {}): StorageReport => ({
  capacity_bytes: 500 * GB,
  free_bytes: 300 * GB,
  used_bytes: 200 * GB,
  scanned_bytes: 0,
  unaccounted_bytes: 0,
  volume_name: "",
  ...over,
});

function renderToast(init: Init = []) {
  return renderInRoot(<ScanToast />, init);
}

const running = (path: string, whole = true): Init => [
  [computingSizesAtom, true],
  [scanTargetAtom, { path, whole }],
];
const toast = () => screen.getByRole("status");

beforeEach(() => {
  notify.getNotificationPermission.mockResolvedValue("granted");
  notify.requestNotificationPermission.mockResolvedValue("granted");
  notify.notifyScanFinished.mockResolvedValue(undefined);
});
afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.useRealTimers();
  vi.clearAllMocks();
});

describe("scanName", () => {
  it.each([
    [report({ volume_name: "Data" }), { path: "/mnt/data", whole: true }, "Data"],
    [null, { path: "/home/user/Projects/", whole: false }, "Projects"],
    [null, { path: "/", whole: true }, "/"],
    [null, null, ""],
  ])("%#: %s", (r, target, name) => {
    expect(scanName(r, target, "/")).toBe(name);
  });
});

describe("ScanToast while a scan runs", () => {
  it.each([
    { found: 50 * GB, percent: "50%", almost: false },
    { found: 101 * GB, percent: null, almost: true },
  ])("with a remembered total of 100 GB and $found found: $percent", async ({ found, percent, almost }) => {
    localStorage.setItem(SCAN_TOTALS_KEY, JSON.stringify({ "/home/user": 100 * GB }));
    api.scanProgressBytes.mockResolvedValue(found);
    renderToast(running("/home/user", false));
    await waitFor(() => expect(read(scanProgressBytesAtom)).toBe(found));
    expect(toast()).toHaveTextContent(`Scanning ${isolateName("user")}`);
    if (percent) {
      expect(screen.getByText(percent)).toBeInTheDocument();
      expect(screen.getByRole("progressbar", { name: "Scan progress" })).toHaveAttribute("aria-valuenow", "50");
      await waitFor(() => expect(notify.setTaskbarProgress).toHaveBeenLastCalledWith(50));
    } else {
      expect(screen.queryByRole("progressbar")).toBeNull();
      expect(notify.setTaskbarProgress).toHaveBeenLastCalledWith(null);
    }
    expect(screen.queryByText("Almost done") !== null).toBe(almost);
  });

  it("takes the used bytes of the volume as the total of a first whole-root scan", async () => {
    api.scanProgressBytes.mockResolvedValue(50 * GB);
    renderToast([...running("/"), [storageReportAtom, report({ volume_name: "System" })]]);
    await waitFor(() => expect(screen.getByText("25%")).toBeInTheDocument());
    expect(toast()).toHaveTextContent(`Scanning ${isolateName("System")}`);
  });

  it("shows the growing size and no percentage without any total", async () => {
    api.scanProgressBytes.mockResolvedValue(3 * GB);
    renderToast(running("/srv/data"));
    await waitFor(() => expect(screen.getByText(`${formatBytes(3 * GB)} found so far`)).toBeInTheDocument());
    expect(screen.queryByRole("progressbar")).toBeNull();
  });

  it("starts each scan from 0 found and skips failing answers", async () => {
    api.scanProgressBytes.mockRejectedValue(new Error("busy"));
    renderToast([...running("/srv"), [scanProgressBytesAtom, 77]]);
    await waitFor(() => expect(api.scanProgressBytes).toHaveBeenCalled());
    expect(read(scanProgressBytesAtom)).toBe(0);
  });

  it("says administrator and nothing else during the re-measure, and notes a hard drive otherwise", async () => {
    localStorage.setItem(SCAN_TOTALS_KEY, JSON.stringify({ "/home/user": 100 * GB }));
    api.scanProgressBytes.mockResolvedValue(50 * GB);
    renderToast([...running("/home/user"), [adminScanningAtom, true], [driveKindAtom, "hdd"]]);
    await waitFor(() => expect(read(scanProgressBytesAtom)).toBe(50 * GB));
    expect(toast()).toHaveTextContent("Scanning as administrator…");
    expect(screen.queryByText("50%")).toBeNull();
    expect(screen.queryByText(/hard drive/)).toBeNull();
    act(() => write(adminScanningAtom, false));
    expect(screen.getByText("50%")).toBeInTheDocument();
    expect(screen.getByText(/This is a hard drive/)).toBeInTheDocument();
  });

  it("sits 24 px above the bottom, and above a 64 px marked-items bar at 98 px", () => {
    api.scanProgressBytes.mockResolvedValue(0);
    renderToast(running("/srv"));
    expect(toast().style.bottom).toBe("24px");
    act(() => write(trashBarHeightAtom, 64));
    expect(toast().style.bottom).toBe("98px");
  });

  it.each([
    { permission: "prompt", label: "Notify me when it's done", after: "We'll let you know", settings: false },
    { permission: "denied", label: "Turn on notifications", after: "Turn on notifications", settings: true },
  ])("offers to notify with permission $permission", async ({ permission, label, after, settings }) => {
    notify.getNotificationPermission.mockResolvedValue(permission);
    api.scanProgressBytes.mockResolvedValue(0);
    renderToast(running("/srv"));
    await userEvent.click(await screen.findByRole("button", { name: label }));
    expect(notify.openNotificationSettings).toHaveBeenCalledTimes(settings ? 1 : 0);
    expect(notify.requestNotificationPermission).toHaveBeenCalledTimes(settings ? 0 : 1);
    const button = await screen.findByRole("button", { name: after });
    // Pressed, it keeps the focus and says it is unavailable.
    if (!settings) expect(button).toHaveAttribute("aria-disabled", "true");
  });

  it("offers no notify button once notifications are granted", async () => {
    api.scanProgressBytes.mockResolvedValue(0);
    renderToast(running("/srv"));
    await waitFor(() => expect(notify.getNotificationPermission).toHaveBeenCalled());
    expect(screen.queryByRole("button", { name: /Notify/ })).toBeNull();
  });
});

describe("ScanToast after a scan", () => {
  const tree = folder("/srv", 5 * GB);
  const treeWithUnreadable = folder("/srv", 5 * GB, [folder("a", 0, [], { unreadable: true, unreadable_count: 1 }), folder("b", 0, [], { unreadable: true, unreadable_count: 1 }), folder("c", 0, [], { unreadable: true, unreadable_count: 1 })]);

  it("shows the finished note for 6 s without unreadable folders", () => {
    vi.useFakeTimers();
    renderToast([[rootAtom, tree], [scanFinishedAtom, { seconds: 4.3, id: 1 }]]);
    expect(toast()).toHaveTextContent("Scan finished in 4.3 seconds");
    act(() => void vi.advanceTimersByTime(5_900));
    expect(screen.queryByRole("status")).not.toBeNull();
    act(() => void vi.advanceTimersByTime(200));
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("stays with 3 unreadable folders until closed, and tells their number", async () => {
    vi.useFakeTimers();
    renderToast([[rootAtom, treeWithUnreadable], [scanFinishedAtom, { seconds: 12, id: 1 }]]);
    act(() => void vi.advanceTimersByTime(60_000));
    vi.useRealTimers();
    await userEvent.click(screen.getByRole("button", { name: "Some folders couldn't be read" }));
    expect(screen.getByText("3 folders couldn't be read, so their size isn't included.")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("status")).toBeNull();
  });

  describe("Dismiss hands focus back", () => {
    let dropBefore: () => void = () => {};
    function Page() {
      const [before, setBefore] = useState(true);
      dropBefore = () => setBefore(false);
      return (
        <>
          {before && <button type="button">before</button>}
          <ScanToast />
          <button type="button" {...landingProps("breadcrumb")}>
            crumb
          </button>
        </>
      );
    }

    it.each([
      { from: "before", gone: false, lands: "before" },
      { from: "before", gone: true, lands: "crumb" },
      { from: "nowhere", gone: false, lands: "crumb" },
    ])("focus from $from (gone: $gone) returns to $lands", async ({ from, gone, lands }) => {
      renderInRoot(<Page />, [[rootAtom, treeWithUnreadable], [scanFinishedAtom, { seconds: 12, id: 1 }]]);
      if (from === "before") act(() => screen.getByRole("button", { name: "before" }).focus());
      act(() => screen.getByRole("button", { name: "Dismiss" }).focus());
      if (gone) act(() => dropBefore());
      await userEvent.keyboard("{Enter}");
      expect(screen.queryByRole("status")).toBeNull();
      expect(screen.getByRole("button", { name: lands })).toHaveFocus();
    });
  });

  it("replaces the finished note with the running toast at once, and never shows that finish again", async () => {
    api.scanProgressBytes.mockResolvedValue(0);
    renderToast([[rootAtom, treeWithUnreadable], [scanFinishedAtom, { seconds: 12, id: 1 }]]);
    expect(toast()).toHaveTextContent("Scan finished");
    act(() => {
      write(scanTargetAtom, { path: "/srv", whole: true });
      write(computingSizesAtom, true);
    });
    expect(toast()).toHaveTextContent(`Scanning ${isolateName("srv")}`);
    act(() => write(computingSizesAtom, false));
    expect(screen.queryByRole("status")).toBeNull();
    act(() => write(scanFinishedAtom, { seconds: 2, id: 2 }));
    expect(toast()).toHaveTextContent("Scan finished in 2 seconds");
  });

  it("shows a failure until retried; the retry only reads the result again", async () => {
    renderToast([[scanErrorAtom, "cannot read folder: Permission denied (os error 13)"]]);
    const alert = screen.getByRole("alert");
    expect(alert).toHaveTextContent("Scan failed");
    expect(alert).toHaveTextContent("Permission denied (os error 13)");
    await userEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(poll.restartTreePoll).toHaveBeenCalledTimes(1);
  });

  it("clears the taskbar progress when it goes away", () => {
    renderToast().unmount();
    expect(notify.setTaskbarProgress).toHaveBeenLastCalledWith(null);
  });
});
