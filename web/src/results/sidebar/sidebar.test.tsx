import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";

const cleanupFlow = vi.hoisted(() => ({ menu: vi.fn(), trashState: vi.fn() }));
vi.mock("./itemActions", async () => ({
  useItemMenu: () => cleanupFlow.menu,
  useTrashState: () => cleanupFlow.trashState,
  showInFileManager: (await import("../../cleanup/showInFileManager")).showInFileManager,
}));
const ai = vi.hoisted(() => ({ explain: vi.fn(), reset: vi.fn(), count: { value: null as number | null } }));
vi.mock("../../ai", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../ai")>()),
  useExplain: () => ai.explain,
  useResetReview: () => ai.reset,
}));
vi.mock("../../insights", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../insights")>()),
  useReviewCount: () => ai.count.value,
}));
// Read at each render, so the tables cover the AI service on and off.
const aiFlag = vi.hoisted(() => ({ on: true }));
vi.mock("../../ai/available", () => ({
  get aiAvailable() {
    return aiFlag.on;
  },
  useAiAvailable: () => aiFlag.on,
  askAiAvailability: async () => {},
}));
const api = vi.hoisted(() => ({ openPath: vi.fn(), isSandboxed: vi.fn(), treeRescanSubtree: vi.fn(), treeGet: vi.fn() }));
const nativeUi = vi.hoisted(() => ({ showError: vi.fn() }));
vi.mock("../../api", () => ({ backendApi: api, nativeUi }));

import { read, renderInRoot as inStore, write } from "../../../test/unit/store";
import { i18n } from "../../i18n";
import { configuringState } from "../../core/store/startState";
import { isolateName } from "../../ui/bidi";
import { isolationOf } from "../../../test/unit/isolation";
import { formatBytes } from "../../ui/formatBytes";
import { buildProcessedTree, type TreeSnapshot } from "../../core/layout";
import { file, folder } from "../../core/layout/testTrees";
import {
  computingSizesAtom,
  hideRequest,
  hoveredPathAtom,
  ignoredAtom,
  markedAtom,
  rootAtom,
  rowHoveredPathAtom,
  stackAtom,
} from "../../core/store";
import { ContentsRow, shareText } from "./ContentsRow";
import { ContentsTab, MAX_ROWS } from "./ContentsTab";
import { rowStop } from "./rowStops";
import { installFocusOwner } from "../../ui/focusOwner";
import { splitFileName } from "./ItemName";
import { MarkButton } from "./MarkButton";
import { Sidebar } from "./Sidebar";
import { SidebarResizeHandle } from "./SidebarResizeHandle";
import { SIDEBAR_WIDTH_KEY, clampSidebarWidth, readSidebarWidth } from "./sidebarWidth";
import type { RowTrashState } from "./useRowTrashState";

const MB = 2 ** 20;

function processed(snapshot: TreeSnapshot, marked: string[] = []) {
  return buildProcessedTree(snapshot, { ignored: [], marked, labels: { files: "Other files", items: "Smaller items" } });
}

beforeEach(() => {
  cleanupFlow.trashState.mockResolvedValue({ state: "can-mark" });
  cleanupFlow.menu.mockResolvedValue(undefined);
  api.isSandboxed.mockResolvedValue(false);
  api.openPath.mockResolvedValue(undefined);
  api.treeGet.mockResolvedValue(null);
  ai.count.value = null;
});
afterEach(() => {
  aiFlag.on = true;
  cleanup();
  localStorage.clear();
  document.documentElement.removeAttribute("dir");
  vi.clearAllMocks();
});

describe("sidebar width", () => {
  it.each([
    { width: 420, inner: 1280, result: 420 },
    { width: 5000, inner: 1280, result: 960 },
    { width: 100, inner: 1280, result: 300 },
    { width: 420, inner: 600, result: 300 },
    { width: 5000, inner: 600, result: 300 },
    { width: 333.6, inner: 1280, result: 334 },
  ])("$width in a $inner px window: $result", ({ width, inner, result }) => {
    expect(clampSidebarWidth(width, inner)).toBe(result);
  });

  it.each([
    { stored: "5000", inner: 1280, result: 960 },
    { stored: "512", inner: 1280, result: 512 },
    { stored: "wide", inner: 1280, result: 420 },
    { stored: "0", inner: 1280, result: 420 },
    { stored: "-50", inner: 1280, result: 420 },
    { stored: "", inner: 1280, result: 420 },
    { stored: null, inner: 1280, result: 420 },
    { stored: "512", inner: 600, result: 300 },
  ])("stored $stored in a $inner px window starts at $result", ({ stored, inner, result }) => {
    if (stored !== null) localStorage.setItem(SIDEBAR_WIDTH_KEY, stored);
    expect(readSidebarWidth(inner)).toBe(result);
  });

  it("starts at the default when storage cannot be read", () => {
    const spy = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(readSidebarWidth(1280)).toBe(420);
    spy.mockRestore();
  });
});

describe("SidebarResizeHandle keys", () => {
  it.each([
    { key: "ArrowRight", shift: false, rtl: false, result: 436 },
    { key: "ArrowRight", shift: true, rtl: false, result: 484 },
    { key: "ArrowLeft", shift: false, rtl: false, result: 404 },
    { key: "ArrowLeft", shift: true, rtl: false, result: 356 },
    { key: "ArrowLeft", shift: false, rtl: true, result: 436 },
    { key: "ArrowRight", shift: true, rtl: true, result: 356 },
    { key: "ArrowUp", shift: false, rtl: false, result: null },
  ])("$key shift=$shift rtl=$rtl: $result", ({ key, shift, rtl, result }) => {
    if (rtl) document.documentElement.setAttribute("dir", "rtl");
    const onResize = vi.fn();
    render(<SidebarResizeHandle width={420} onResize={onResize} sidebar={null} />);
    const handle = screen.getByRole("separator", { name: "Resize sidebar" });
    fireEvent.keyDown(handle, { key, shiftKey: shift });
    if (result === null) expect(onResize).not.toHaveBeenCalled();
    else expect(onResize).toHaveBeenCalledWith(result, true);
  });

  it("restores the default on a double click and never steps below 300", () => {
    const onResize = vi.fn();
    render(<SidebarResizeHandle width={300} onResize={onResize} sidebar={null} />);
    const handle = screen.getByRole("separator");
    fireEvent.keyDown(handle, { key: "ArrowLeft", shiftKey: true });
    expect(onResize).toHaveBeenLastCalledWith(300, true);
    fireEvent.doubleClick(handle);
    expect(onResize).toHaveBeenLastCalledWith(420, true);
    expect(handle).toHaveAttribute("aria-valuenow", "300");
    expect(handle).toHaveAttribute("aria-valuemin", "300");
  });
});

describe("row share", () => {
  it.each([
    [3, 1000, "<1%"],
    [0, 1000, "0%"],
    [0, 0, "0%"],
    [5, 0, "<1%"],
    [5, 1000, "1%"],
    [500, 1000, "50%"],
    [1000, 1000, "100%"],
  ])("%i of %i: %s", (size, parent, text) => {
    expect(shareText(size, parent)).toBe(text);
  });
});

describe("file names", () => {
  it.each([
    ["holiday-photos-2019.jpeg", { front: "holiday-photos", tail: "-2019.jpeg" }],
    ["a.jpeg", null],
    ["abcdefgh.txt", null],
    ["abcdefghi.txt", { front: "abcd", tail: "efghi.txt" }],
    [".bashrc", null],
    ["Makefile", null],
  ])("%s", (name, split) => {
    expect(splitFileName(name)).toEqual(split);
  });
});

const tree = processed(
  folder("/home/u", 10 * MB, [
    folder("Videos", 0, [file("holiday.mkv", 400 * MB)]),
    file("disk.img", 300 * MB),
    folder("locked", 0, [], { unreadable: true, unreadable_count: 1 }),
  ], { file_count: 7, files_size: 10 * MB }),
);
const node = (path: string) => tree.nodesByKey.get(path)!;

describe("ContentsRow clicks", () => {
  const folderPath = "/home/u/Videos";
  const filePath = "/home/u/disk.img";
  const groupPath = "/home/u\u0000other-files";
  it.each([
    { path: folderPath, mods: {}, does: "zoom" },
    { path: folderPath, mods: { ctrlKey: true }, does: "hide" },
    { path: folderPath, mods: { metaKey: true }, does: "hide" },
    { path: folderPath, mods: { altKey: true }, does: "hide" },
    { path: filePath, mods: {}, does: "menu" },
    { path: filePath, mods: { ctrlKey: true }, does: "hide" },
    { path: filePath, mods: { metaKey: true }, does: "hide" },
    { path: filePath, mods: { altKey: true }, does: "menu" },
    { path: groupPath, mods: {}, does: "menu" },
    { path: groupPath, mods: { ctrlKey: true }, does: "menu" },
    { path: groupPath, mods: { altKey: true }, does: "menu" },
    // Hiding needs no AI service: a build without one hides just the same.
    { path: folderPath, mods: { ctrlKey: true }, does: "hide", ai: false },
    { path: folderPath, mods: { altKey: true }, does: "hide", ai: false },
    { path: filePath, mods: { ctrlKey: true }, does: "hide", ai: false },
    { path: filePath, mods: { metaKey: true }, does: "hide", ai: false },
    { path: filePath, mods: { altKey: true }, does: "menu", ai: false },
  ])("$path with $mods: $does", ({ path, mods, does, ai: withAi }) => {
    aiFlag.on = withAi ?? true;
    const onZoom = vi.fn();
    const onIgnore = vi.fn();
    inStore(<div role="grid"><ContentsRow node={node(path)} parentSize={100} highlighted={false} onZoom={onZoom} onIgnore={onIgnore} /></div>);
    fireEvent.click(screen.getByRole("row"), mods);
    expect(onZoom.mock.calls).toEqual(does === "zoom" ? [[path]] : []);
    expect(onIgnore.mock.calls).toEqual(does === "hide" ? [[path]] : []);
    expect(cleanupFlow.menu.mock.calls.map((c) => c[1])).toEqual(does === "menu" ? [path] : []);
  });

  it("right click opens the menu at the pointer", () => {
    inStore(<div role="grid"><ContentsRow node={node("/home/u/Videos")} parentSize={100} highlighted={false} onZoom={vi.fn()} onIgnore={vi.fn()} /></div>);
    fireEvent.contextMenu(screen.getByRole("row"), { clientX: 40, clientY: 70 });
    const [event, path] = cleanupFlow.menu.mock.calls[0];
    expect([event.clientX, event.clientY, path]).toEqual([40, 70, "/home/u/Videos"]);
  });
});

describe("ContentsRow keys and hover", () => {
  function renderTwo() {
    const onZoom = vi.fn();
    inStore(
      <div role="grid">
        <ContentsRow node={node("/home/u/Videos")} parentSize={100} highlighted={false} onZoom={onZoom} onIgnore={vi.fn()} />
        <ContentsRow node={node("/home/u/disk.img")} parentSize={100} highlighted={false} onZoom={onZoom} onIgnore={vi.fn()} />
      </div>,
    );
    const [videos, disk] = screen.getAllByRole("row");
    return { onZoom, videos, disk };
  }

  it.each([
    { row: 0, key: "Enter", does: "zoom" },
    { row: 0, key: " ", does: "zoom" },
    { row: 1, key: "Enter", does: "menu" },
    { row: 0, key: "ContextMenu", does: "menu" },
    { row: 0, key: "F10", shift: true, does: "menu" },
    { row: 0, key: "F10", does: "nothing" },
    { row: 1, key: "?", does: "explain" },
    { row: 1, key: "?", does: "nothing", ai: false },
  ])("$key on row $row: $does", ({ row, key, shift, does, ai: withAi }) => {
    aiFlag.on = withAi ?? true;
    const { onZoom, videos, disk } = renderTwo();
    const target = [videos, disk][row];
    const handled = !fireEvent.keyDown(target, { key, shiftKey: shift ?? false });
    expect(handled).toBe(does !== "nothing");
    expect(onZoom).toHaveBeenCalledTimes(does === "zoom" ? 1 : 0);
    expect(cleanupFlow.menu).toHaveBeenCalledTimes(does === "menu" ? 1 : 0);
    expect(ai.explain).toHaveBeenCalledTimes(does === "explain" ? 1 : 0);
  });

  it("opens a keyboard menu 24 px in from the row's left edge at its bottom", () => {
    const { videos } = renderTwo();
    videos.getBoundingClientRect = () => ({ left: 100, bottom: 250, top: 216, right: 400, width: 300, height: 34, x: 100, y: 216, toJSON: () => ({}) });
    fireEvent.keyDown(videos, { key: "ContextMenu" });
    const event = cleanupFlow.menu.mock.calls[0][0] as MouseEvent;
    expect([event.clientX, event.clientY]).toEqual([124, 250]);
  });

  it("moves the focus with the arrows and ignores keys from its buttons", () => {
    const { videos, disk } = renderTwo();
    act(() => videos.focus());
    fireEvent.keyDown(videos, { key: "ArrowDown" });
    expect(disk).toHaveFocus();
    fireEvent.keyDown(disk, { key: "ArrowUp" });
    expect(videos).toHaveFocus();
    const button = within(videos).getByRole("button", { name: "Hide" });
    fireEvent.keyDown(button, { key: "Enter" });
    expect(cleanupFlow.menu).not.toHaveBeenCalled();
  });

  it.each([
    { ai: true, names: ["Mark for deletion", "What is this?", "Show in file manager", "Hide", "More"] },
    { ai: false, names: ["Mark for deletion", "Show in file manager", "Hide", "More"] },
  ])("on hover publishes its path, fetches its trash state and swaps the share for the actions (AI service $ai)", async ({ ai: withAi, names: expected }) => {
    aiFlag.on = withAi;
    const { videos } = renderTwo();
    expect(within(videos).queryByRole("button")).toBeNull();
    fireEvent.pointerEnter(videos);
    expect(read(rowHoveredPathAtom)).toBe("/home/u/Videos");
    expect(cleanupFlow.trashState).toHaveBeenCalledWith("/home/u/Videos", false);
    const names = within(videos).getAllByRole("button").map((b) => b.getAttribute("aria-label"));
    expect(names).toEqual(expected);
    await userEvent.click(within(videos).getByRole("button", { name: "Show in file manager" }));
    expect(api.openPath).toHaveBeenCalledWith("/home/u/Videos");
    fireEvent.pointerLeave(videos);
    expect(read(rowHoveredPathAtom)).toBeNull();
  });

  it("says why it cannot show an item whose name reads like another's", async () => {
    api.openPath.mockRejectedValue("same_name");
    const { videos } = renderTwo();
    fireEvent.pointerEnter(videos);
    await userEvent.click(within(videos).getByRole("button", { name: "Show in file manager" }));
    await waitFor(() => expect(nativeUi.showError).toHaveBeenCalledWith(i18n.t("fileActions.sameName")));
  });

  it("labels the row with name, size and share", () => {
    inStore(<div role="grid"><ContentsRow node={node("/home/u/Videos")} parentSize={800 * MB} highlighted={false} onZoom={vi.fn()} onIgnore={vi.fn()} /></div>);
    expect(screen.getByRole("row")).toHaveAccessibleName(`Videos, ${formatBytes(400 * MB)}, 50%`);
  });

  it("shows a group's own actions only, acting on its folder", async () => {
    inStore(<div role="grid"><ContentsRow node={node("/home/u\u0000other-files")} parentSize={100} highlighted={false} onZoom={vi.fn()} onIgnore={vi.fn()} /></div>);
    const row = screen.getByRole("row");
    expect(row).toHaveTextContent("Other files · 7 files");
    fireEvent.pointerEnter(row);
    expect(within(row).getAllByRole("button").map((b) => b.getAttribute("aria-label"))).toEqual(["Show in file manager", "More"]);
    await userEvent.click(within(row).getByRole("button", { name: "Show in file manager" }));
    expect(api.openPath).toHaveBeenCalledWith("/home/u");
  });
});

describe("MarkButton", () => {
  const markedTree = processed(folder("/r", 1, [folder("a", 5, [folder("b", 5)]), folder("c", 5), file("f.bin", 5)]), ["/r/a"]);
  const at = (p: string) => markedTree.nodesByKey.get(p)!;
  const trash = (state: RowTrashState["state"], fresh = state ?? { state: "can-mark" as const }): RowTrashState => ({
    state,
    refresh: vi.fn().mockResolvedValue(fresh),
  });

  it.each([
    { label: "marked", path: "/r/a", state: null, name: "Unmark", pressed: "true", disabled: false, click: "unmark" },
    { label: "inside a marked folder", path: "/r/a/b", state: null, name: "Marked with its folder", pressed: null, disabled: false, click: "nothing" },
    { label: "not fetched", path: "/r/c", state: null, name: "Mark for deletion", pressed: null, disabled: false, click: "mark" },
    { label: "can-mark", path: "/r/c", state: { state: "can-mark" }, name: "Mark for deletion", pressed: null, disabled: false, click: "mark" },
    { label: "blocked folder", path: "/r/c", state: { state: "blocked", reason: "it belongs to the system" }, name: "Can't be deleted: it belongs to the system. Open it to find things you can delete.", pressed: null, disabled: false, click: "zoom" },
    { label: "blocked file", path: "/r/f.bin", state: { state: "blocked", reason: "it's a symbolic link" }, name: "Can't be deleted: it's a symbolic link", pressed: null, disabled: true, click: "nothing" },
  ] as const)("$label", async ({ path, state, name, pressed, disabled, click }) => {
    const onZoom = vi.fn();
    const row = trash(state as RowTrashState["state"]);
    inStore(<MarkButton node={at(path)} trash={row} onZoom={onZoom} />, [[markedAtom, ["/r/a"]], [rootAtom, folder("/r", 1)]]);
    const button = screen.getByRole("button", { name });
    expect(button.getAttribute("aria-pressed")).toBe(pressed);
    expect(button.hasAttribute("disabled")).toBe(disabled);
    if (path === "/r/a/b") expect(button).toHaveAttribute("aria-disabled", "true");
    fireEvent.click(button);
    await act(async () => {});
    const marked = read(markedAtom);
    expect(marked).toEqual(click === "unmark" ? [] : click === "mark" ? ["/r/a", path] : ["/r/a"]);
    expect(onZoom).toHaveBeenCalledTimes(click === "zoom" ? 1 : 0);
  });

  it.each([
    ["ja", "削除できません: システムのもの。開いて、削除できるものを探してください。"],
    ["zh-Hans", "无法删除：系统的。打开它，查找可以删除的内容。"],
    ["fr", "Suppression impossible\u00a0: système. Ouvrez-le pour trouver ce que vous pouvez supprimer."],
  ])("joins a blocked folder's two sentences as %s writes them", async (language, name) => {
    await i18n.changeLanguage(language);
    try {
      const reason = { ja: "システムのもの", "zh-Hans": "系统的", fr: "système" }[language];
      inStore(<MarkButton node={at("/r/c")} trash={trash({ state: "blocked", reason: reason! })} onZoom={vi.fn()} />);
      expect(screen.getByRole("button")).toHaveAccessibleName(name);
    } finally {
      await i18n.changeLanguage("en");
    }
  });

  it("draws nothing for the state none", () => {
    const { container } = inStore(<MarkButton node={at("/r/c")} trash={trash({ state: "none" })} onZoom={vi.fn()} />);
    expect(container.querySelector("button")).toBeNull();
  });

  it("marks only when the fresh answer still allows it", async () => {
    const row = trash({ state: "can-mark" }, { state: "blocked", reason: "it no longer exists" });
    inStore(<MarkButton node={at("/r/c")} trash={row} onZoom={vi.fn()} />, [[markedAtom, []]]);
    fireEvent.click(screen.getByRole("button", { name: "Mark for deletion" }));
    await act(async () => {});
    expect(vi.mocked(row.refresh).mock.calls).toEqual([[true]]);
    expect(read(markedAtom)).toEqual([]);
  });
});

describe("ContentsTab", () => {
  const wide = folder("/w", 0, Array.from({ length: 150 }, (_, i) => file(`f${String(i).padStart(3, "0")}.bin`, (i + 1) * MB)));

  it("lists the 100 largest of 150 visible children, largest first", () => {
    inStore(<ContentsTab />, [[rootAtom, wide]]);
    const rows = screen.getAllByRole("row");
    expect(rows).toHaveLength(MAX_ROWS);
    expect(rows[0]).toHaveAccessibleName(new RegExp(`^f149\\.bin, `));
    expect(rows[99]).toHaveAccessibleName(new RegExp(`^f050\\.bin, `));
  });

  it("previews the hovered arc's folder, and shows a group's folder with its row highlighted", () => {
    const snapshot = folder("/home/u", 10 * MB, [folder("Videos", 2 * MB, [file("holiday.mkv", 400 * MB)], { file_count: 3, files_size: 2 * MB })], { file_count: 7, files_size: 10 * MB });
    inStore(<ContentsTab />, [[rootAtom, snapshot]]);
    expect(screen.getByRole("heading")).toHaveTextContent("u");
    act(() => write(hoveredPathAtom, "/home/u/Videos"));
    expect(screen.getByRole("heading")).toHaveTextContent("Videos");
    expect(screen.getAllByRole("row").map((r) => r.getAttribute("data-path"))).toEqual(["/home/u/Videos/holiday.mkv", "/home/u/Videos\u0000other-files"]);
    act(() => write(hoveredPathAtom, "/home/u/Videos\u0000other-files"));
    expect(screen.getByRole("heading")).toHaveTextContent("Videos");
    const highlighted = document.querySelectorAll(".contents-row-highlighted");
    expect([...highlighted].map((r) => r.getAttribute("data-path"))).toEqual(["/home/u/Videos\u0000other-files"]);
  });

  it("leaves hidden children out and shows nothing for a path not in the tree", () => {
    inStore(<ContentsTab />, [[rootAtom, folder("/r", 0, [file("keep.bin", 5 * MB), file("gone.bin", 9 * MB)])], [ignoredAtom, ["/r/gone.bin"]]]);
    expect(screen.getAllByRole("row").map((r) => r.getAttribute("data-path"))).toEqual(["/r/keep.bin"]);
    act(() => write(stackAtom, ["/r/vanished"]));
    expect(screen.queryByRole("heading")).toBeNull();
  });

  it("offers the re-measure for the unreadable folder in view, not for one merely hovered", async () => {
    inStore(<ContentsTab />, [[rootAtom, folder("/home/u", 1, [folder("locked", 0, [], { unreadable: true, unreadable_count: 1 })])]]);
    act(() => write(hoveredPathAtom, "/home/u/locked"));
    expect(screen.getByText("Size unknown")).toBeInTheDocument();
    expect(screen.queryByRole("region", { name: "Folders that couldn't be read" })).toBeNull();
    act(() => {
      write(hoveredPathAtom, null);
      write(stackAtom, ["/home/u/locked"]);
    });
    expect(await screen.findByRole("button", { name: "Scan as administrator" })).toBeInTheDocument();
  });

  it("shows the full path under every name but the root's", () => {
    inStore(<ContentsTab />, [[rootAtom, folder("/home/u", 1, [folder("docs", 5 * MB)])], [stackAtom, ["/home/u/docs"]]]);
    expect(screen.getByTitle("/home/u/docs")).toHaveTextContent("/home/u/docs");
    expect(screen.getByText(formatBytes(5 * MB), { selector: ".contents-size" })).toBeInTheDocument();
  });
});

describe("the contents list's Tab stop", () => {
  const rows = ["/r/a", "/r/b", "/r/c"].map((key) => ({ key }));
  const order = ["/r/a", "/r/x", "/r/b", "/r/y", "/r/c"];
  it.each([
    { what: "no row focused yet: the first", last: undefined, stop: "/r/a" },
    { what: "the row focused last", last: { path: "/r/b", order }, stop: "/r/b" },
    { what: "the row focused last, moved to another place", last: { path: "/r/c", order: ["/r/c", "/r/a", "/r/b"] }, stop: "/r/c" },
    { what: "that row gone: the one after it", last: { path: "/r/x", order }, stop: "/r/b" },
    // Rows before it gone too do not shift it: what follows it takes its place.
    { what: "that row and the one after it gone: the next one still listed", last: { path: "/r/x", order: ["/r/x", "/r/z", "/r/y", "/r/c", "/r/b"] }, stop: "/r/c" },
    { what: "that row gone from the end: the one before it", last: { path: "/r/y", order: ["/r/a", "/r/b", "/r/y"] }, stop: "/r/b" },
    { what: "none of the rows it knew left: the first", last: { path: "/r/y", order: ["/r/x", "/r/y"] }, stop: "/r/a" },
  ])("$what", ({ last, stop }) => {
    expect(rowStop(rows, last)).toBe(stop);
  });

  it("is none in an empty list", () => {
    expect(rowStop([], { path: "/r/a", order: ["/r/a"] })).toBeNull();
  });

  const three = folder("/r", 0, [file("a.bin", 9 * MB), file("b.bin", 5 * MB), file("c.bin", 2 * MB)]);
  const stops = () => screen.getAllByRole("row").filter((r) => r.tabIndex === 0).map((r) => r.getAttribute("data-path"));
  const row = (path: string) => document.querySelector<HTMLElement>(`.contents-row[data-path="${path}"]`)!;

  it("follows focus, and stays after a switch to another tab and back", async () => {
    inStore(<Sidebar />, [[rootAtom, three], [configuringState, false]]);
    expect(stops()).toEqual(["/r/a.bin"]);
    act(() => row("/r/a.bin").focus());
    fireEvent.keyDown(row("/r/a.bin"), { key: "End" });
    expect(row("/r/c.bin")).toHaveFocus();
    expect(stops()).toEqual(["/r/c.bin"]);
    await userEvent.click(screen.getByRole("button", { name: "Hidden" }));
    await userEvent.click(screen.getByRole("button", { name: "Contents" }));
    expect(stops()).toEqual(["/r/c.bin"]);
  });

  describe("with the focus owner keeping focus on the page", () => {
    beforeEach(() => onTestFinished(installFocusOwner(document.body)));
    // The owner sees the rows go after the render, before the next key.
    const change = (what: () => void) => act(async () => what());

    it.each([
      { what: "hidden", gone: () => write(ignoredAtom, ["/r/b.bin"]), focus: "/r/c.bin" },
      { what: "gone from the tree", gone: () => write(rootAtom, folder("/r", 0, [file("a.bin", 9 * MB), file("c.bin", 2 * MB)])), focus: "/r/c.bin" },
      { what: "the last one, gone", gone: () => write(rootAtom, folder("/r", 0, [file("a.bin", 9 * MB), file("b.bin", 5 * MB)])), from: "/r/c.bin", focus: "/r/b.bin" },
    ])("hands focus to the row in its place when the focused row is $what, and makes it the Tab stop", async ({ gone, from = "/r/b.bin", focus }) => {
      inStore(<ContentsTab />, [[rootAtom, three]]);
      act(() => row(from).focus());
      await change(gone);
      expect(row(focus)).toHaveFocus();
      expect(stops()).toEqual([focus]);
    });

    // The list's Tab stop and the owner's landing follow one rule: a Tab back
    // into the list after its focused row went finds the row that focus,
    // had it stayed, would have landed on.
    const four = folder("/r", 0, [file("a.bin", 9 * MB), file("b.bin", 5 * MB), file("c.bin", 3 * MB), file("d.bin", 2 * MB)]);
    it.each([
      { what: "one row gone", from: "/r/b.bin", gone: ["/r/b.bin"], lands: "/r/c.bin" },
      { what: "it and the one after it gone", from: "/r/b.bin", gone: ["/r/b.bin", "/r/c.bin"], lands: "/r/d.bin" },
      { what: "it and the one before it gone", from: "/r/c.bin", gone: ["/r/b.bin", "/r/c.bin"], lands: "/r/d.bin" },
      { what: "the last rows gone", from: "/r/c.bin", gone: ["/r/c.bin", "/r/d.bin"], lands: "/r/b.bin" },
    ])("the row taking Tab after $what is the one focus lands on", async ({ from, gone, lands }) => {
      const ui = (
        <>
          <button type="button">elsewhere</button>
          <ContentsTab />
        </>
      );
      const whereTo = async (stayed: boolean) => {
        inStore(ui, [[rootAtom, four]]);
        act(() => row(from).focus());
        if (!stayed) act(() => screen.getByRole("button", { name: "elsewhere" }).focus());
        await change(() => write(ignoredAtom, gone));
        const to = stayed ? (document.activeElement as HTMLElement).dataset.path : stops()[0];
        cleanup();
        return to;
      };
      const landed = await whereTo(true);
      expect(landed).toBe(lands);
      expect(await whereTo(false)).toBe(landed);
    });

    it("keeps focus in the list while an arc previews another folder, back on its row after; focus elsewhere stays", async () => {
      const nested = folder("/r", 0, [folder("d", 9 * MB, [file("x.bin", 9 * MB)]), file("b.bin", 5 * MB)]);
      inStore(
        <>
          <button type="button">elsewhere</button>
          <ContentsTab />
        </>,
        [[rootAtom, nested]],
      );
      act(() => row("/r/b.bin").focus());
      await change(() => write(hoveredPathAtom, "/r/d"));
      expect(row("/r/d/x.bin")).toHaveFocus();
      await change(() => write(hoveredPathAtom, null));
      expect(row("/r/b.bin")).toHaveFocus();

      act(() => screen.getByRole("button", { name: "elsewhere" }).focus());
      await change(() => write(ignoredAtom, ["/r/b.bin"]));
      expect(screen.getByRole("button", { name: "elsewhere" })).toHaveFocus();
    });
  });
});

describe("names and paths on a right-to-left page", () => {
  // ".local" must not read "local.", nor "/home/u" "home/u/".
  const snap = folder("/home/u", 0, [folder(".local", 5 * MB), file("holiday-video-2023.mkv", 3 * MB)]);
  const row = (path: string) => document.querySelector(`.contents-row[data-path="${path}"]`)!;

  it.each([
    { what: "a folder row", path: "/home/u/.local", name: ".local" },
    { what: "a file row whose extension is kept apart", path: "/home/u/holiday-video-2023.mkv", name: "holiday-video-2023.mkv" },
  ])("$what keeps the name's own direction, in its tooltip too", ({ path, name }) => {
    document.documentElement.setAttribute("dir", "rtl");
    inStore(<ContentsTab />, [[rootAtom, snap]]);
    expect(isolationOf(row(path), name)).toBe("own");
    expect(row(path).querySelector(".row-name")).toHaveAttribute("title", isolateName(name));
  });

  it("isolates the heading's name and reads its path left to right", () => {
    inStore(<ContentsTab />, [[rootAtom, snap], [stackAtom, ["/home/u/.local"]]]);
    const header = document.querySelector(".contents-header")!;
    expect(isolationOf(header, ".local")).toBe("own");
    expect(isolationOf(header, "/home/u/.local")).toBe("ltr");
  });

  it("reads hidden paths left to right", async () => {
    inStore(<Sidebar />, [[rootAtom, snap], [configuringState, false], [ignoredAtom, ["/home/u/.local"]]]);
    await userEvent.click(screen.getByRole("button", { name: /Hidden/ }));
    expect(isolationOf(document.querySelector(".c-excluded-items")!, "/home/u/.local")).toBe("ltr");
  });
});

describe("Sidebar", () => {
  const snapshot = folder("/home/u", 1, [folder("docs", 5 * MB), folder("old", 3 * MB)]);

  it("switches from Suggestions to Contents when a scan starts, and disables Suggestions meanwhile", async () => {
    ai.count.value = 4;
    inStore(<Sidebar />, [[rootAtom, snapshot], [configuringState, false]]);
    const suggestions = screen.getByRole("button", { name: /Suggestions/ });
    expect(suggestions).toHaveTextContent("4");
    await userEvent.click(suggestions);
    expect(suggestions).toHaveAttribute("aria-pressed", "true");
    act(() => write(computingSizesAtom, true));
    expect(screen.getByRole("button", { name: "Contents" })).toHaveAttribute("aria-pressed", "true");
    // Focused when the scan started: it keeps the focus and says it is unavailable.
    expect(suggestions).toHaveFocus();
    expect(suggestions).toHaveAttribute("aria-disabled", "true");
    expect(ai.reset).toHaveBeenCalled();
  });

  it("offers Hidden but not Suggestions without the AI service, and shows the hidden paths there", async () => {
    aiFlag.on = false;
    inStore(<Sidebar />, [[rootAtom, snapshot], [configuringState, false], [ignoredAtom, ["/home/u/old"]]]);
    expect([...document.querySelectorAll(".sidebar-tab")].map((b) => b.textContent)).toEqual(["Contents", "Hidden1"]);
    expect(screen.queryByRole("button", { name: /Suggestions/ })).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: /Hidden/ }));
    const row = within(document.querySelector(".c-excluded-items") as HTMLElement).getByRole("listitem");
    expect(row).toHaveTextContent(formatBytes(3 * MB));
  });

  it("resets the review only while scanning or configuring", () => {
    inStore(<Sidebar />, [[rootAtom, snapshot], [configuringState, false]]);
    expect(ai.reset).not.toHaveBeenCalled();
    act(() => write(configuringState, true));
    expect(ai.reset).toHaveBeenCalledTimes(1);
  });

  it("shows Back and Rescan when zoomed in; Back goes out, Rescan is disabled while computing", async () => {
    inStore(<Sidebar />, [[rootAtom, snapshot], [configuringState, false], [stackAtom, ["/home/u/docs"]]]);
    await userEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(read(stackAtom)).toEqual([]);
    expect(screen.queryByRole("button", { name: "Back" })).toBeNull();
    act(() => write(computingSizesAtom, true));
    expect(screen.getByRole("button", { name: "Rescan" })).toBeDisabled();
  });

  it("Hidden tab: how-to without hidden items, else newest first with sizes and a way back", async () => {
    inStore(<Sidebar />, [[rootAtom, snapshot], [configuringState, false]]);
    await userEvent.click(screen.getByRole("button", { name: "Hidden" }));
    expect(screen.getByRole("heading", { name: "To hide folders:" })).toBeInTheDocument();
    expect(screen.getByText("Ctrl + click on folder, or")).toBeInTheDocument();
    act(() => write(ignoredAtom, ["/home/u/old", "/home/u/docs", "/elsewhere"]));
    expect(screen.getByRole("button", { name: /Hidden/ })).toHaveTextContent("3");
    const rows = within(document.querySelector(".c-excluded-items") as HTMLElement).getAllByRole("listitem");
    expect(rows.map((r) => r.querySelector(".hidden-path")?.getAttribute("title"))).toEqual(["/elsewhere", "/home/u/docs", "/home/u/old"]);
    expect(rows[1]).toHaveTextContent(formatBytes(5 * MB));
    expect(rows[0].querySelector(".hidden-size")).toBeNull();
  });

  it("asks to hide a row's item through the store", async () => {
    inStore(<Sidebar />, [[rootAtom, snapshot], [configuringState, false]]);
    const row = screen.getAllByRole("row")[0];
    fireEvent.pointerEnter(row);
    await userEvent.click(within(row).getByRole("button", { name: "Hide" }));
    expect(read(hideRequest)).toBe("/home/u/docs");
    await waitFor(() => expect(cleanupFlow.trashState).toHaveBeenCalled());
  });
});
