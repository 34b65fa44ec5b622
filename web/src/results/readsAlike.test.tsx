// Two items whose paths read alike (names that are not UTF-8 arrive as
// U+FFFD): every part of the results view that finds an item must find the
// one shown, and hiding, which the hidden list does by path, is refused.
// From one poll to the next, the item opened or marked stays that item, or
// is let go with a notice that says why.
import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { useState } from "react";
import { useRecoilValue } from "recoil";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { E2eMenuEntry } from "../api";

const api = vi.hoisted(() => ({
  trashCheck: vi.fn(),
  itemActions: vi.fn(),
  isSandboxed: vi.fn(),
  treeGet: vi.fn(),
  treeRescanSubtree: vi.fn(),
}));
vi.mock("../api", async (importOriginal) => ({ ...(await importOriginal<object>()), backendApi: { ...api, ...trash } }));
const exclusions = vi.hoisted(() => ({ fetch: vi.fn(), set: vi.fn() }));
vi.mock("../ai", async (importOriginal) => ({
  ...(await importOriginal<object>()),
  fetchExclusions: exclusions.fetch,
  setExcluded: exclusions.set,
  useExplain: () => vi.fn(),
}));
vi.mock("../ai/available", () => ({ aiAvailable: false, useAiAvailable: () => false, askAiAvailability: async () => {} }));
const trash = vi.hoisted(() => ({ trashItems: vi.fn(), requestReview: vi.fn() }));

import { read, renderInRoot, write } from "../../test/unit/store";
import { treeStateAnswer } from "../../test/unit/treeState";
import { i18n } from "../i18n";
import { TrashBar, useItemMenu } from "../cleanup";
import type { TreeSnapshot } from "../core/layout";
import { file, folder } from "../core/layout/testTrees";
import {
  currentSvgTreeSelector,
  hideRequest,
  hoveredPathAtom,
  markedAtom,
  markedItemsSelector,
  rootAtom,
  useRequestHide,
} from "../core/store";
import { HideDialog } from "../insights/HideDialog";
import { applyTreeAnswer, type SessionStore } from "../scan/session";
import { isolatePath } from "../ui/bidi";
import { formatBytes } from "../ui/formatBytes";
import { Breadcrumb } from "./chart/Breadcrumb";
import { FrameLoop, ManualClock, setSharedLoop } from "./chart/frameLoop";
import { SunburstView } from "./chart/SunburstView";
import { ContentsNav } from "./sidebar/ContentsNav";
import { ContentsTab } from "./sidebar/ContentsTab";
import { LookAlikeNotice } from "./sidebar/LookAlikeNotice";

const GiB = 1024 ** 3;
const P = "Photos\uFFFD";
const twinPath = `/home/user/${P}`;
// As the back end sends them: each with its name's bytes ("Photos" and one byte that is not UTF-8).
const folderA = (bytes: string | null = "50686f746f73e9") => {
  const a = folder(P, 0, [file("a.raw", 3 * GiB)]);
  return bytes === null ? a : { ...a, name_bytes: bytes };
};
const folderB = (size = 1 * GiB, bytes: string | null = "50686f746f73e8") => {
  const b = folder(P, 0, [file("b.raw", size)]);
  return bytes === null ? b : { ...b, name_bytes: bytes };
};
const docs = () => folder("Docs", 0, [file("doc.pdf", GiB / 2)]);
const notes = () => file("notes.txt", GiB / 10);
const homeOf = (children: TreeSnapshot[]) => folder("/home/user", 0, children);
// The home of the report: A of 3 GiB and B of 1 GiB read alike.
const home = () => homeOf([folderA(), folderB(), docs(), notes()]);

beforeAll(() => {
  vi.stubGlobal(
    "ResizeObserver",
    class {
      observe() {}
      disconnect() {}
      unobserve() {}
    },
  );
  Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => 600 });
  Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => 400 });
});
afterAll(() => {
  vi.unstubAllGlobals();
  delete (HTMLElement.prototype as { clientWidth?: number }).clientWidth;
  delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
});

let menuHook: ReturnType<typeof vi.fn<(path: string, kind: string, entries: E2eMenuEntry[]) => void>>;
beforeEach(() => {
  setSharedLoop(new FrameLoop(new ManualClock()));
  api.trashCheck.mockResolvedValue({ code: "same_name" });
  api.itemActions.mockResolvedValue({ can_preview: false, managed_by: null });
  api.isSandboxed.mockResolvedValue(false);
  api.treeGet.mockResolvedValue(null);
  exclusions.fetch.mockResolvedValue([]);
  exclusions.set.mockResolvedValue([]);
  menuHook = vi.fn();
  window.__QUILLMERE_E2E_MENU__ = menuHook;
});
afterEach(() => {
  cleanup();
  setSharedLoop(null);
  vi.clearAllMocks();
  delete window.__QUILLMERE_E2E_MENU__;
});

/** Hides by path, as a panel of items from outside the tree (AI suggestions) does. */
let hideByPath: (path: string) => void = () => {};

/** The results view's parts that find items: crumbs, list, chart, hide dialog, marks and notices. */
function View() {
  hideByPath = useRequestHide();
  const arcs = useRecoilValue(currentSvgTreeSelector);
  const itemMenu = useItemMenu();
  const [area, setArea] = useState<HTMLDivElement | null>(null);
  return (
    <>
      <Breadcrumb />
      <ContentsNav />
      <ContentsTab />
      <div ref={setArea}>
        <SunburstView arcs={arcs} area={area} onItemMenu={(event, key) => void itemMenu(event, key)} />
      </div>
      <HideDialog />
      <TrashBar />
      <LookAlikeNotice />
    </>
  );
}

async function mount(tree: TreeSnapshot = home()) {
  const view = renderInRoot(<View />, [[rootAtom, tree]]);
  await act(async () => {});
  return view;
}

/** The scan's next poll, answered with `tree`, as the tree poll applies it. */
async function poll(tree: TreeSnapshot) {
  const store: SessionStore = { get: read, set: write as SessionStore["set"] };
  await act(async () => applyTreeAnswer(store, treeStateAnswer(tree)));
}

const rowsShown = () =>
  screen.getAllByRole("row").map((r) => `${within(r).getAllByRole("gridcell")[0].textContent} ${within(r).getAllByRole("gridcell")[1].textContent}`);
// The twins as the user finds them: by their place in the list (A, the
// larger, first) and in the chart, whatever the page calls them.
const row = (at: number) => screen.getAllByRole("row")[at];
const arc = (at: number) =>
  [...document.querySelectorAll<SVGPathElement>("path.arc")].filter((a) => {
    const [path, rest = ""] = a.getAttribute("data-path")!.split("\u0000");
    return path === twinPath && !rest.includes("/");
  })[at];
const centreSize = () => document.querySelector(".sunburst-centre.tabular")!.textContent;
const t = (key: string, options?: Record<string, unknown>) => i18n.t(key, options);
const homeRows = [`${P} ${formatBytes(3 * GiB)}`, `${P} ${formatBytes(GiB)}`, `Docs ${formatBytes(GiB / 2)}`, `notes.txt ${formatBytes(GiB / 10)}`];

describe("two folders that read alike", () => {
  const twins = [
    { twin: "A", at: 0, own: "a.raw", size: 3 * GiB },
    { twin: "B", at: 1, own: "b.raw", size: GiB },
  ];
  const opens = [
    { how: "a click on its row", open: (at: number) => fireEvent.click(row(at)) },
    { how: "Enter on its row", open: (at: number) => fireEvent.keyDown(row(at), { key: "Enter" }) },
    { how: "a click on its arc", open: (at: number) => fireEvent.click(arc(at)) },
  ];

  it.each(twins.flatMap((tw) => opens.map((o) => ({ ...tw, ...o }))))(
    "$twin opened by $how shows its own contents, and Back lists the home as it was",
    async ({ at, own, size, open }) => {
      await mount();
      expect(rowsShown()).toEqual(homeRows);
      act(() => open(at));
      expect(rowsShown()).toEqual([`${own} ${formatBytes(size)}`]);
      expect(centreSize()).toBe(formatBytes(size));
      const crumbs = within(screen.getByRole("navigation")).getAllByRole("button");
      expect(crumbs.map((c) => c.textContent)).toEqual(["/home/user", P]);
      fireEvent.click(screen.getByRole("button", { name: "Back" }));
      expect(rowsShown()).toEqual(homeRows);
      expect(centreSize()).toBe(formatBytes(4.6 * GiB));
    },
  );

  it("previews the twin under the pointer, and highlights the arc of the row under it", async () => {
    await mount();
    for (const { at, own } of twins) {
      act(() => void fireEvent.pointerMove(arc(at), { clientX: 10 + at, clientY: 5 }));
      expect(rowsShown()).toEqual([`${own} ${formatBytes(own === "a.raw" ? 3 * GiB : GiB)}`]);
    }
    act(() => write(hoveredPathAtom, null));
    for (const { at } of twins) {
      fireEvent.pointerEnter(row(at));
      expect(document.querySelector("[data-highlighted-path]")).toHaveAttribute("data-highlighted-path", arc(at).getAttribute("data-path"));
      fireEvent.pointerLeave(row(at));
    }
  });

  it("a mark of their shared text marks neither", async () => {
    await mount();
    act(() => write(markedAtom, [twinPath]));
    expect(read(markedItemsSelector).items).toEqual([]);
    for (const at of [0, 1]) expect(row(at).getAttribute("aria-label")).not.toMatch(t("trash.markedLabel"));
  });

  it("the item menu of each twin asks the back end by its path, and refuses to hide it with the reason", async () => {
    await mount();
    for (const at of [0, 1]) {
      menuHook.mockClear();
      await act(async () => void fireEvent.contextMenu(row(at)));
      expect(menuHook).toHaveBeenCalledTimes(1);
      const [target, , entries] = menuHook.mock.calls[0];
      expect(target).toBe(twinPath);
      const texts = entries.map((e) => e.text);
      expect(texts).toContain(t("contextMenu.cantTrash", { reason: t("trash.reason.same_name") }));
      const hide = entries.find((e) => e.text === t("hidden.cantHide", { reason: t("trash.reason.same_name") }));
      expect(hide?.enabled).toBe(false);
      expect(texts).not.toContain(t("contextMenu.exclude"));
    }
    expect(new Set(api.trashCheck.mock.calls.map((c) => c[0]))).toEqual(new Set([twinPath]));
  });

  const refusedHides = [
    {
      how: "its hide button",
      press: (at: number) => {
        fireEvent.pointerEnter(row(at));
        fireEvent.click(within(row(at)).getByRole("button", { name: t("hidden.cantHide", { reason: t("trash.reason.same_name") }) }));
      },
    },
    { how: "Ctrl and a click on its row", press: (at: number) => fireEvent.click(row(at), { ctrlKey: true }) },
    { how: "Alt and a click on its arc", press: (at: number) => fireEvent.click(arc(at), { altKey: true }) },
  ];

  it.each(refusedHides)("hiding a twin by $how is refused with the reason, and nothing is sent", async ({ press }) => {
    await mount();
    for (const at of [0, 1]) {
      press(at);
      const dialog = await screen.findByRole("dialog");
      expect(within(dialog).getByRole("heading")).toHaveTextContent(t("hidden.cantHide", { reason: t("trash.reason.same_name") }));
      expect(dialog).toHaveTextContent(t("hidden.renameOne"));
      expect(read(hideRequest)).toBeNull();
      fireEvent.click(within(dialog).getByRole("button", { name: t("unreadable.close") }));
      expect(screen.queryByRole("dialog")).toBeNull();
    }
    expect(exclusions.set).not.toHaveBeenCalled();
    expect(rowsShown()).toEqual(homeRows);
  });

  it("hiding their shared path from outside the tree is refused too", async () => {
    await mount();
    act(() => hideByPath(twinPath));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByRole("heading")).toHaveTextContent(t("hidden.cantHide", { reason: t("trash.reason.same_name") }));
    expect(read(hideRequest)).toBeNull();
  });

  it("an item inside a twin is refused for its folder's name; a lone item beside them is asked about", async () => {
    await mount();
    fireEvent.click(row(0));
    fireEvent.click(row(0), { ctrlKey: true });
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByRole("heading")).toHaveTextContent(t("hidden.cantHide", { reason: t("trash.reason.same_name_folder") }));
    fireEvent.click(within(dialog).getByRole("button", { name: t("unreadable.close") }));
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    fireEvent.click(row(2), { ctrlKey: true });
    expect(read(hideRequest)).toBe("/home/user/Docs");
    expect(await screen.findByRole("heading", { name: t("hidden.title") })).toBeInTheDocument();
  });
});

describe("from one poll to the next, while the scan runs", () => {
  const crumbs = () => within(screen.getByRole("navigation")).getAllByRole("button").map((c) => c.textContent);
  const notice = () => screen.queryByRole("dialog", { name: t("app.lookAlikeTitle") });
  const bar = () => screen.queryByRole("region", { name: t("trash.barLabel") });
  const barFigures = () => `${within(bar()!).getByText(/marked/).textContent}, ${within(bar()!).getByText(/in total/).textContent}`;
  const figures = (count: number, bytes: number) => `${t("trash.count", { count })}, ${t("trash.size", { size: formatBytes(bytes) })}`;
  const aOpen = [`a.raw ${formatBytes(3 * GiB)}`];
  const homeListed = (...children: TreeSnapshot[]) => homeOf([...children, docs(), notes()]);

  // A (3 GiB, holding a.raw) is opened from its row; then the next poll comes.
  it.each([
    {
      next: "B grows to 4 GiB and is listed first",
      before: homeListed(folderA(), folderB()),
      after: homeListed(folderB(4 * GiB), folderA()),
      stays: true,
    },
    {
      next: "B appears for the first time",
      before: homeListed(folderA(null)),
      after: homeListed(folderA(), folderB()),
      stays: false,
      rename: true,
    },
    {
      next: "B, too small to be listed before, is listed",
      before: homeListed(folderA()),
      after: homeListed(folderA(), folderB()),
      stays: true,
    },
    {
      next: "B is no longer there",
      before: homeListed(folderA(), folderB()),
      after: homeListed(folderA(null)),
      stays: false,
      rename: false,
    },
    {
      next: "B is no longer listed (too small), but there",
      before: homeListed(folderA(), folderB()),
      after: homeListed(folderA()),
      stays: true,
    },
  ])("A open, $next: A stays open, or the view goes back to the home and says why", async ({ before, after, stays, rename }) => {
    await mount(before);
    act(() => void fireEvent.click(row(0)));
    expect(rowsShown()).toEqual(aOpen);
    await poll(after);
    expect(screen.queryByText(/probably deleted/)).toBeNull();
    if (stays) {
      expect(notice()).toBeNull();
      expect(crumbs()).toEqual(["/home/user", P]);
      expect(rowsShown()).toEqual(aOpen);
      expect(centreSize()).toBe(formatBytes(3 * GiB));
      return;
    }
    const dialog = notice()!;
    expect(dialog).not.toBeNull();
    expect(dialog).toHaveTextContent(t("app.lookAlikeBack", { path: isolatePath(twinPath) }));
    // Renaming one is the way out only while two read alike.
    expect(dialog.textContent!.includes(t("hidden.renameOne"))).toBe(rename);
    fireEvent.click(within(dialog).getByRole("button", { name: t("unreadable.close") }));
    expect(notice()).toBeNull();
    expect(crumbs()).toEqual(["/home/user"]);
    expect(rowsShown()).toContain(`Docs ${formatBytes(GiB / 2)}`);
    expect(screen.queryByText("b.raw")).toBeNull();
  });

  it.each([
    { next: "its look-alike appears", after: homeListed(folderA(), folderB()) },
    { next: "its look-alike, too small to be listed, appears in the folder", after: homeListed(folderA()) },
  ])("a lone item is marked, then $next: the mark comes off with a notice, the other mark stays", async ({ after }) => {
    await mount(homeListed(folderA(null)));
    act(() => write(markedAtom, [twinPath, "/home/user/Docs"]));
    expect(barFigures()).toBe(figures(2, 3.5 * GiB));
    await poll(after);
    const dialog = notice()!;
    expect(dialog).not.toBeNull();
    expect(dialog).toHaveTextContent(t("app.lookAlikeUnmarked", { path: isolatePath(twinPath) }));
    expect(read(markedAtom)).toEqual(["/home/user/Docs"]);
    expect(barFigures()).toBe(figures(1, GiB / 2));
  });

  it("a mark picked from a menu opened before the look-alike came is refused with the notice a poll gives", async () => {
    api.trashCheck.mockResolvedValue(null);
    await mount(homeListed(folderA(null)));
    const menuOf = async (at: number) => {
      menuHook.mockClear();
      await act(async () => void fireEvent.contextMenu(row(at)));
      const [target, , entries] = menuHook.mock.calls[0];
      return { target, markEntry: entries.find((e) => e.text === t("contextMenu.markForDeletion"))! };
    };
    const stale = await menuOf(0);
    expect(stale.target).toBe(twinPath);
    // The last poll of the scan: none comes after it to take a mark off.
    await poll(homeListed(folderA(), folderB()));
    expect(notice()).toBeNull();
    act(() => stale.markEntry.action());
    expect(notice()).toHaveTextContent(t("app.lookAlikeUnmarked", { path: isolatePath(twinPath) }));
    expect(read(markedAtom)).toEqual([]);
    expect(bar()).toBeNull();
    fireEvent.click(within(notice()!).getByRole("button", { name: t("unreadable.close") }));
    // An item that reads like no other is marked as before.
    const lone = await menuOf(2);
    expect(lone.target).toBe("/home/user/Docs");
    act(() => lone.markEntry.action());
    expect(notice()).toBeNull();
    expect(read(markedAtom)).toEqual(["/home/user/Docs"]);
    expect(barFigures()).toBe(figures(1, GiB / 2));
  });

  it("the notice is described by its text, and a later poll's addition is announced alone", async () => {
    const M = "Music\uFFFD";
    const musicPath = `/home/user/${M}`;
    const music = (bytes: string | null) => {
      const m = folder(M, 0, [file("m.flac", GiB / 5)]);
      return bytes === null ? m : { ...m, name_bytes: bytes };
    };
    await mount(homeListed(folderA(null), music(null)));
    act(() => write(markedAtom, [twinPath, musicPath]));
    await poll(homeListed(folderA(), folderB(), music(null)));
    const dialog = notice()!;
    const aOff = t("app.lookAlikeUnmarked", { path: isolatePath(twinPath) });
    const musicOff = t("app.lookAlikeUnmarked", { path: isolatePath(musicPath) });
    expect(dialog).toHaveAccessibleDescription(`${aOff} ${t("hidden.renameOne")}`);
    // Read once, as the description: nothing waits in the live region.
    const live = within(dialog).getByRole("status");
    expect(live).toHaveTextContent(/^$/);
    const close = within(dialog).getByRole("button", { name: t("unreadable.close") });
    expect(close).toHaveFocus();

    await poll(homeListed(folderA(), folderB(), music("aa"), music("bb")));
    expect(live.textContent).toBe(musicOff);
    expect(dialog).toHaveAccessibleDescription(`${aOff} ${musicOff} ${t("hidden.renameOne")}`);
    expect(close).toHaveFocus();
    // A poll that lets nothing more go adds nothing to hear.
    await poll(homeListed(folderA(), folderB(), music("aa"), music("bb")));
    expect(live.textContent).toBe(musicOff);
  });

  it("a mark that can still be told apart stays through polls that reorder the look-alikes", async () => {
    await mount(homeListed(folderA(), folderB()));
    act(() => write(markedAtom, ["/home/user/Docs"]));
    await poll(homeListed(folderB(4 * GiB), folderA()));
    expect(notice()).toBeNull();
    expect(read(markedAtom)).toEqual(["/home/user/Docs"]);
  });
});
