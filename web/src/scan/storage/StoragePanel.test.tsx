import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const api = vi.hoisted(() => ({ storageRefresh: vi.fn(), treeGet: vi.fn() }));
vi.mock("../../api", () => ({ backendApi: api }));

import { AnalyticsClient } from "../../analytics";
import type { StorageReport } from "../../api";
import { type Init, read, renderInRoot, write } from "../../../test/unit/store";
import "../../i18n";
import { folder } from "../../core/layout/testTrees";
import {
  adminScanningAtom,
  computingSizesAtom,
  rootAtom,
  scanProgressBytesAtom,
  scanTargetAtom,
  storageReportAtom,
} from "../../core/store";
import { formatBytes } from "../../ui/formatBytes";
import { configuringState } from "../../core/store/startState";
import { StoragePanel } from "./StoragePanel";
import { isolationOf } from "../../../test/unit/isolation";

const GB = 1e9;
const report = (over: Partial<StorageReport> = {}): StorageReport => ({
  capacity_bytes: 500 * GB,
  free_bytes: 300 * GB,
  used_bytes: 200 * GB,
  scanned_bytes: 150 * GB,
  unaccounted_bytes: 50 * GB,
  volume_name: "Data",
  ...over,
});

function renderPanel(init: Init = []) {
  renderInRoot(<StoragePanel />, [[configuringState, false], [rootAtom, folder("/mnt/data", 1)], ...init]);
}

const scanning: Init = [
  [computingSizesAtom, true],
  [scanTargetAtom, { path: "/mnt/data", whole: true }],
];
const width = (testId: string) => (screen.getByTestId(testId) as HTMLElement).style.width;
const bar = () => screen.getByRole("button", { name: /used, .* free of/ });

beforeEach(() => {
  api.storageRefresh.mockResolvedValue(undefined);
  api.treeGet.mockResolvedValue(null);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.clearAllMocks();
});

describe("StoragePanel", () => {
  it("draws the used part at 40 % and names the free space of the volume", () => {
    renderPanel([[storageReportAtom, report()]]);
    expect(screen.getByRole("region", { name: "Disk space" })).toHaveTextContent("Data");
    // A volume name takes the direction of its own first letter.
    expect(isolationOf(screen.getByRole("region", { name: "Disk space" }), "Data")).toBe("own");
    expect(screen.getByText(`${formatBytes(300 * GB)} free of ${formatBytes(500 * GB)}`)).toBeInTheDocument();
    expect(width("storage-used")).toBe("40%");
    expect(screen.queryByTestId("storage-read")).toBeNull();
    expect(bar()).toHaveAttribute("aria-label", `Data: ${formatBytes(200 * GB)} used, ${formatBytes(300 * GB)} free of ${formatBytes(500 * GB)}`);
  });

  it.each([
    { found: 50 * GB, readWidth: "10%", readText: formatBytes(50 * GB) },
    { found: 260 * GB, readWidth: "40%", readText: formatBytes(200 * GB) },
  ])("while a whole-root scan has found $found bytes, the read part is $readWidth", ({ found, readWidth, readText }) => {
    renderPanel([...scanning, [storageReportAtom, report()], [scanProgressBytesAtom, found]]);
    expect(width("storage-read")).toBe(readWidth);
    expect(screen.getByText(`Read ${readText} of ${formatBytes(200 * GB)} used`)).toBeInTheDocument();
  });

  it.each([
    ["a subfolder rescan", [[computingSizesAtom, true], [scanTargetAtom, { path: "/mnt/data/x", whole: false }]] as Init],
    ["the administrator re-measure", [...scanning, [adminScanningAtom, true]] as Init],
  ])("shows no read part and no read line during %s", (_label, init) => {
    renderPanel([...init, [storageReportAtom, report()], [scanProgressBytesAtom, 50 * GB]]);
    expect(screen.queryByTestId("storage-read")).toBeNull();
    expect(screen.queryByText(/^Read /)).toBeNull();
  });

  it("treats a capacity of 0 as no figures: name and button only, the root's path as name", () => {
    renderPanel([[storageReportAtom, report({ capacity_bytes: 0, volume_name: "" })]]);
    expect(isolationOf(screen.getByRole("region", { name: "Disk space" }), "/mnt/data")).toBe("own");
    expect(screen.queryByRole("button", { name: /used/ })).toBeNull();
    expect(screen.queryByText(/free of/)).toBeNull();
    expect(screen.getByRole("button", { name: "New scan" })).toBeEnabled();
  });

  it("lists two detail rows during a scan and three after it, with the note only after", async () => {
    renderPanel([...scanning, [storageReportAtom, report()]]);
    fireEvent.pointerEnter(bar());
    const card = screen.getByRole("dialog", { name: "Disk space details" });
    expect(card.querySelectorAll(".storage-row")).toHaveLength(2);
    expect(card).not.toHaveTextContent("Outside the file scan");
    act(() => write(computingSizesAtom, false));
    const after = screen.getByRole("dialog", { name: "Disk space details" });
    expect([...after.querySelectorAll("dt")].map((d) => d.textContent)).toEqual(["Used on disk", "Free space", "Outside the file scan"]);
    expect(after).toHaveTextContent(formatBytes(50 * GB));
    expect(after.querySelector(".storage-note")).not.toBeNull();
  });

  it("opens and closes the details: pointer in and out, click, Escape, blur, a press outside", async () => {
    renderPanel([[storageReportAtom, report()]]);
    const card = () => screen.queryByRole("dialog");
    fireEvent.pointerEnter(bar());
    expect(bar()).toHaveAttribute("aria-expanded", "true");
    fireEvent.pointerLeave(bar());
    expect(card()).toBeNull();
    fireEvent.click(bar());
    expect(card()).not.toBeNull();
    const escape = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    act(() => void bar().dispatchEvent(escape));
    expect(card()).toBeNull();
    expect(escape.defaultPrevented).toBe(true);
    fireEvent.click(bar());
    fireEvent.blur(bar());
    expect(card()).toBeNull();
    fireEvent.click(bar());
    fireEvent.pointerDown(document.body);
    expect(card()).toBeNull();
  });

  it.each([
    ["a scan", [[computingSizesAtom, true]] as Init],
    ["the administrator re-measure", [[adminScanningAtom, true]] as Init],
  ])("disables New scan during %s", (_label, init) => {
    renderPanel([[storageReportAtom, report()], ...init]);
    expect(screen.getByRole("button", { name: "New scan" })).toBeDisabled();
  });

  it("New scan records the click and brings back the start screen", async () => {
    const track = vi.spyOn(AnalyticsClient, "track");
    renderPanel([[storageReportAtom, report()]]);
    await userEvent.click(screen.getByRole("button", { name: "New scan" }));
    expect(read(configuringState)).toBe(true);
    expect(track).toHaveBeenCalledWith("action_clicked", { screen: "results", action: "new_scan" });
  });

  it.each([
    { when: "between scans", init: [], refreshed: true },
    { when: "during a scan", init: [[computingSizesAtom, true]], refreshed: false },
    { when: "behind the start screen", init: [[configuringState, true]], refreshed: false },
  ] as Array<{ when: string; init: Init; refreshed: boolean }>)("measures the volume again on focus $when: $refreshed", async ({ init, refreshed }) => {
    renderPanel([[storageReportAtom, report()], ...init]);
    await act(async () => void window.dispatchEvent(new Event("focus")));
    expect(api.storageRefresh).toHaveBeenCalledTimes(refreshed ? 1 : 0);
    // Polled for the new figures.
    if (refreshed) await vi.waitFor(() => expect(api.treeGet).toHaveBeenCalled());
    else expect(api.treeGet).not.toHaveBeenCalled();
  });

  it("keeps the figures and polls nothing when the refresh fails", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    api.storageRefresh.mockRejectedValue(new Error("gone"));
    renderPanel([[storageReportAtom, report()]]);
    await act(async () => void window.dispatchEvent(new Event("focus")));
    expect(api.treeGet).not.toHaveBeenCalled();
    expect(warn).toHaveBeenCalled();
    expect(width("storage-used")).toBe("40%");
  });
});
