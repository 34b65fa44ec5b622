import { act, cleanup, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const api = vi.hoisted(() => ({
  isSandboxed: vi.fn(),
  measureAdminOnly: vi.fn(),
  requestFullDiskAccess: vi.fn(),
  treeInitialize: vi.fn(),
  treeRescanSubtree: vi.fn(),
}));
vi.mock("../../api", () => ({ backendApi: api }));
const poll = vi.hoisted(() => ({ restartTreePoll: vi.fn() }));
vi.mock("../session/poller", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../session/poller")>()),
  ...poll,
}));

import { type Init, read, renderInRoot, write } from "../../../test/unit/store";
import "../../i18n";
import { buildProcessedTree } from "../../core/layout";
import { folder } from "../../core/layout/testTrees";
import {
  adminScanningAtom,
  computingSizesAtom,
  ignoredAtom,
  rootAtom,
  stackAtom,
} from "../../core/store";
import { configuringErrorState, configuringState, pathState } from "../../core/store/startState";
import { AnalyticsClient } from "../../analytics";
import { recordScanStarted } from "../session/scanClock";
import { ACCESS_RESUME_KEY, parseAccessResume, pendingAccess, readAccessResume } from "./accessResume";
import { UnreadableAccessActions } from "./UnreadableAccessActions";
import { useAccessResume } from "./useAccessResume";

describe("saved view validation", () => {
  const valid = { root: "/home/u", stack: ["/home/u/a", "/home/u/a/b"], ignored: ["/home/u/x"], target: "/home/u/a/lock" };
  it.each([
    ["a valid view", JSON.stringify(valid), true],
    ["without a target", JSON.stringify({ root: "/home/u", stack: [], ignored: [] }), true],
    ["the root itself on the stack", JSON.stringify({ ...valid, stack: ["/home/u"] }), true],
    ["root / with entries below it", JSON.stringify({ root: "/", stack: ["/var"], ignored: ["/tmp"] }), true],
    ["a stack path outside the root", JSON.stringify({ ...valid, stack: ["/etc"] }), false],
    ["a sibling sharing the root's text", JSON.stringify({ ...valid, stack: ["/home/user2"] }), false],
    ["a hidden path outside the root", JSON.stringify({ ...valid, ignored: ["/home"] }), false],
    ["a target outside the root", JSON.stringify({ ...valid, target: "/etc/shadow" }), false],
    ["a target that is not text", JSON.stringify({ ...valid, target: 3 }), false],
    ["a root not starting with /", JSON.stringify({ ...valid, root: "home/u", stack: [], ignored: [] }), false],
    ["a stack that is not a list", JSON.stringify({ ...valid, stack: "/home/u" }), false],
    ["an entry that is not text", JSON.stringify({ ...valid, ignored: [null] }), false],
    ["missing hidden paths", JSON.stringify({ root: "/home/u", stack: [] }), false],
    ["a list at the top", JSON.stringify([valid]), false],
    ["malformed JSON", "{root:", false],
    ["more than 100,000 characters", JSON.stringify({ ...valid, ignored: Array(20_000).fill("/home/u/xyz") }), false],
  ])("%s", (_label, text, ok) => {
    expect(parseAccessResume(text) !== null).toBe(ok);
  });
});

const tree = buildProcessedTree(
  folder("/home/u", 10, [folder("lock", 0, [], { unreadable: true, unreadable_count: 1 })]),
  { ignored: [], marked: [], labels: { files: "Other files", items: "Smaller items" } },
);
const lockNode = tree.nodesByKey.get("/home/u/lock")!;

let restarts: number;
beforeEach(() => {
  restarts = 0;
  poll.restartTreePoll.mockImplementation(() => {
    restarts += 1;
    return () => {};
  });
  api.isSandboxed.mockResolvedValue(false);
  api.measureAdminOnly.mockResolvedValue(undefined);
  api.treeInitialize.mockResolvedValue(undefined);
  api.treeRescanSubtree.mockResolvedValue(undefined);
});
afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.clearAllMocks();
});

function renderActions(init: Init = []) {
  renderInRoot(<UnreadableAccessActions node={lockNode} />, init);
}

describe("UnreadableAccessActions", () => {
  it("explains and offers the administrator re-measure once the sandbox answer is in", async () => {
    renderActions();
    expect(screen.getByRole("region", { name: "Folders that couldn't be read" })).toHaveTextContent(/needs administrator access/);
    expect(await screen.findByRole("button", { name: "Scan as administrator" })).toBeEnabled();
  });

  it.each([
    ["answers true", () => api.isSandboxed.mockResolvedValue(true), []],
    [
      "fails",
      () => api.isSandboxed.mockRejectedValue(new Error("no shell")),
      ["asking whether the app is sandboxed failed"],
    ],
  ])("shows the store text and no button when is_sandboxed %s", async (_label, arrange, warnings) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    arrange();
    renderActions();
    expect(await screen.findByText(/Some system folders couldn't be read/)).toBeInTheDocument();
    expect(screen.queryByRole("button")).toBeNull();
    expect([...new Set(warn.mock.calls.map(([text]) => text))]).toEqual(warnings);
    warn.mockRestore();
  });

  it("is disabled while sizes are being computed", async () => {
    renderActions([[computingSizesAtom, true]]);
    expect(await screen.findByRole("button", { name: "Scan as administrator" })).toBeDisabled();
  });

  it("runs the re-measure: both flags set while it runs, the scan poll restarted after it", async () => {
    let finish!: () => void;
    api.measureAdminOnly.mockReturnValue(new Promise<void>((r) => (finish = r)));
    renderActions();
    await userEvent.click(await screen.findByRole("button", { name: "Scan as administrator" }));
    expect(read(computingSizesAtom)).toBe(true);
    expect(read(adminScanningAtom)).toBe(true);
    // Pressed, it keeps the focus and says it is unavailable.
    expect(screen.getByRole("button", { name: "Scan as administrator" })).toHaveAttribute("aria-disabled", "true");
    await act(async () => finish());
    expect(read(adminScanningAtom)).toBe(false);
    // The poll keeps it true until the back end reports the scan complete.
    expect(read(computingSizesAtom)).toBe(true);
    expect(restarts).toBe(1);
  });

  it.each([
    ["a dismissed password prompt stays silent", "authentication cancelled by the user", null],
    ["any other failure is shown", "the helper exited with status 1", "the helper exited with status 1"],
  ])("%s, and both flags end false", async (_label, message, shown) => {
    api.measureAdminOnly.mockRejectedValue(message);
    renderActions();
    await userEvent.click(await screen.findByRole("button", { name: "Scan as administrator" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Scan as administrator" })).toBeEnabled());
    expect(read(computingSizesAtom)).toBe(false);
    expect(read(adminScanningAtom)).toBe(false);
    expect(restarts).toBe(0);
    if (shown === null) expect(screen.queryByRole("alert")).toBeNull();
    else expect(screen.getByRole("alert")).toHaveTextContent(shown);
  });
});

function ResumeHost({ onRestoring }: { onRestoring: (r: boolean) => void }) {
  onRestoring(useAccessResume());
  return null;
}

function renderResume(init: Init = []) {
  const seen: boolean[] = [];
  renderInRoot(<ResumeHost onRestoring={(r) => seen.push(r)} />, init);
  return seen;
}

describe("useAccessResume", () => {
  const view = { root: "/home/u", stack: ["/home/u/a"], ignored: ["/home/u/x"], target: "/home/u/lock" };

  it("finds nothing to restore without a saved view", () => {
    const seen = renderResume();
    expect(seen.at(-1)).toBe(false);
    expect(api.treeInitialize).not.toHaveBeenCalled();
  });

  it("scans the saved root at once and restores the zoom and hidden paths when it starts", async () => {
    localStorage.setItem(ACCESS_RESUME_KEY, JSON.stringify(view));
    const seen = renderResume();
    expect(seen[0]).toBe(true);
    await waitFor(() => expect(seen.at(-1)).toBe(false));
    expect(api.treeInitialize).toHaveBeenCalledTimes(1);
    expect(api.treeInitialize).toHaveBeenCalledWith("/home/u");
    expect(read(stackAtom)).toEqual(["/home/u/a"]);
    expect(read(ignoredAtom)).toEqual(["/home/u/x"]);
    expect(read(pathState)).toBe("/home/u");
    expect(read(configuringState)).toBe(false);
    expect(readAccessResume()).toBeNull();
    expect(restarts).toBe(1);
  });

  it("leaves the start screen with the error and keeps the view when the start fails", async () => {
    localStorage.setItem(ACCESS_RESUME_KEY, JSON.stringify(view));
    api.treeInitialize.mockRejectedValue("path doesn't exist");
    const seen = renderResume();
    await waitFor(() => expect(seen.at(-1)).toBe(false));
    expect(read(configuringErrorState)).toBe("path doesn't exist");
    expect(read(computingSizesAtom)).toBe(false);
    expect(read(configuringState)).toBe(true);
    expect(readAccessResume()).toEqual(view);
  });

  it("records a resumed scan that fails to start as failed, so the next scan is no cancellation", async () => {
    const track = vi.spyOn(AnalyticsClient, "track").mockImplementation(() => undefined);
    localStorage.setItem(ACCESS_RESUME_KEY, JSON.stringify(view));
    api.treeInitialize.mockRejectedValue("the scan couldn't start");
    const seen = renderResume();
    await waitFor(() => expect(seen.at(-1)).toBe(false));
    recordScanStarted("initial", "/home/u");
    expect(track.mock.calls.map(([name, props]) => [name, (props as { status?: string; failure_reason?: string })?.status, (props as { failure_reason?: string })?.failure_reason])).toEqual([
      ["scan_started", undefined, undefined],
      ["scan_finished", "failed", "start_failed"],
      ["scan_started", undefined, undefined],
    ]);
    track.mockRestore();
  });

  it("ignores an invalid saved view at start", () => {
    localStorage.setItem(ACCESS_RESUME_KEY, JSON.stringify({ ...view, stack: ["/etc"] }));
    expect(renderResume().at(-1)).toBe(false);
    expect(api.treeInitialize).not.toHaveBeenCalled();
  });

  it("drops a saved view of another root once a tree is loaded, and the pending mark with it", async () => {
    const seen = renderResume();
    localStorage.setItem(ACCESS_RESUME_KEY, JSON.stringify(view));
    write(pendingAccess, true);
    write(rootAtom, folder("/mnt/other", 5));
    await waitFor(() => expect(readAccessResume()).toBeNull());
    expect(read(pendingAccess)).toBe(false);
    expect(seen.at(-1)).toBe(false);
  });

  it("rescans the saved target once on focus while the guidance is awaited, then not again", async () => {
    renderResume([[rootAtom, folder("/home/u", 5)]]);
    localStorage.setItem(ACCESS_RESUME_KEY, JSON.stringify(view));
    act(() => void window.dispatchEvent(new Event("quillmere-access-guidance-started")));
    expect(read(pendingAccess)).toBe(true);
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(restarts).toBe(1));
    expect(api.treeRescanSubtree).toHaveBeenCalledWith("/home/u/lock");
    expect(read(computingSizesAtom)).toBe(true);
    write(computingSizesAtom, false);
    await act(async () => void window.dispatchEvent(new Event("focus")));
    expect(api.treeRescanSubtree).toHaveBeenCalledTimes(1);
  });
});
