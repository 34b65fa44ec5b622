import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const calls = vi.hoisted(() => ({ fetchInsights: vi.fn(), setExcluded: vi.fn(), fetchExclusions: vi.fn() }));
vi.mock("../ai/client", () => calls);
const api = vi.hoisted(() => ({
  openPath: vi.fn(),
  previewPath: vi.fn(),
  openRemover: vi.fn(),
  trashCheck: vi.fn(),
  trashSummary: vi.fn(),
  timeMachineSnapshots: vi.fn(),
  thinTimeMachineSnapshots: vi.fn(),
}));
vi.mock("../api", async (importOriginal) => ({ ...(await importOriginal<object>()), backendApi: api }));
const menu = vi.hoisted(() => vi.fn());
vi.mock("../cleanup/useItemMenu", () => ({ useItemMenu: () => menu }));

import { StoreRoot, read, renderInRoot, write } from "../../test/unit/store";
import { deferred } from "../../test/unit/deferred";
import { AnalyticsClient } from "../analytics";
import { aiReview, insightsActiveRequest, insightsRequest, type AiItem, type AiResultSet } from "../ai";
import { renderInStore } from "../core/store/testStore";
import { chartPaneAtom, computingSizesAtom, hideRequest, ignoredAtom, markedAtom, rootAtom } from "../core/store";
import { trashReasonText } from "../cleanup/trashReasonText";
import { folder, file } from "../core/layout/testTrees";
import { configuringState } from "../core/store/startState";
import { i18n } from "../i18n";
import { isolatePath } from "../ui/bidi";
import { landingProps } from "../ui/focusLanding";
import { focusProps } from "../ui/focusOwner";
import { ExplainPanel } from "./ExplainPanel";
import { HIDE_NOTICE_KEY, HideDialog } from "./HideDialog";
import { fitPanel, initialPanelPosition, panelArea, panelWidth, placePanel } from "./panelPosition";
import { suggestionRows } from "./suggestionRows";
import { SuggestionsPanel } from "./SuggestionsPanel";
import { useReviewCount } from "./visibleSuggestions";

const GiB = 1024 ** 3;

function item(path: string, size: number, over: Partial<AiItem> = {}): AiItem {
  return {
    last_opened: null,
    can_preview: false,
    managed_by: null,
    remover: null,
    path,
    input: { i: 0, sig: path, personal: false, kind: "folder", size, children: [] },
    rule: null,
    can_mark: true,
    can_enrich: true,
    answer: null,
    source: "local",
    ...over,
  };
}
const done = (items: AiItem[]) => ({ state: "done" as const, data: { items, available: true } });

const tree = folder("/r", 0, [folder("a", 0, [folder("big", 3 * GiB), file("b.iso", GiB)]), folder("c", 2 * GiB)]);

beforeEach(async () => {
  await i18n.changeLanguage("en");
  Object.values(calls).forEach((f) => f.mockReset());
  Object.values(api).forEach((f) => f.mockReset());
  api.trashSummary.mockResolvedValue(null);
  api.timeMachineSnapshots.mockResolvedValue({ names: [], purgeable_bytes: null });
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("the count of suggestions", () => {
  const review = done([item("/r/a/big", 3 * GiB), item("/r/a/b.iso", GiB), item("/r/c", 2 * GiB)]);

  it.each([
    ["no review yet", { state: "idle" }, [], null],
    ["every suggestion visible", review, [], 3],
    ["a hidden folder holding two suggestions", review, ["/r/a"], 1],
    ["a hidden path inside a suggestion", review, ["/r/c/deep"], 2],
    ["everything hidden", review, ["/r"], 0],
    ["a look-alike that is not the folder", review, ["/r/a/bi"], 3],
  ] as const)("%s", (_name, state, ignored, count) => {
    const { result } = renderInStore(() => useReviewCount(), [
      [aiReview, state],
      [ignoredAtom, ignored],
      [rootAtom, tree],
    ]);
    expect(result.current).toBe(count);
  });

  it("drops suggestions no longer in the tree, and counts all without a tree", () => {
    const gone = done([item("/r/c", 2 * GiB), item("/r/gone", 5 * GiB)]);
    expect(renderInStore(() => useReviewCount(), [[aiReview, gone], [rootAtom, tree]]).result.current).toBe(1);
    expect(renderInStore(() => useReviewCount(), [[aiReview, gone]]).result.current).toBe(2);
  });
});

describe("the suggestion rows", () => {
  it.each([
    [GiB, true],
    [GiB - 1, false],
  ])("a trash of %i bytes shows a row: %s", (bytes, shown) => {
    const rows = suggestionRows([], null, null, ["/r/.local/share/Trash", bytes]);
    expect(rows.map((r) => r.kind)).toEqual(shown ? ["trash"] : []);
  });

  it("sorts largest first, equal sizes keeping items, snapshots, trash", () => {
    const rows = suggestionRows(
      [item("/r/x", GiB), item("/r/y", 4 * GiB)],
      { names: ["s1"], purgeable_bytes: GiB },
      null,
      ["/t", GiB],
    );
    expect(rows.map((r) => (r.kind === "item" ? r.item.path : r.kind))).toEqual(["/r/y", "/r/x", "snapshots", "trash"]);
  });

  it("keeps the snapshots row after a removal left none", () => {
    expect(suggestionRows([], { names: [], purgeable_bytes: null }, null, null)).toEqual([]);
    expect(suggestionRows([], { names: [], purgeable_bytes: null }, { removed: 2, left: 0 }, null)).toEqual([{ kind: "snapshots", size: 0 }]);
  });
});

describe("where the explanation panel may sit", () => {
  const box = (left: number, top: number, right: number, bottom: number) => ({ left, top, right, bottom });
  const whole = (width: number, height: number) => ({ left: 0, width, height });
  const pane = { left: 420, width: 780, height: 800 };
  // Its place and its greatest height there by the one rule, for a panel
  // that keeps 300 px where it can; `from` is where its top was before a move.
  it.each([
    ["inside", { x: 100, y: 100 }, 100, whole(1200, 800), 0, [], { x: 100, y: 100 }, 688],
    ["past the left and top", { x: -50, y: -9 }, -9, whole(1200, 800), 0, [], { x: 12, y: 12 }, 776],
    ["past the right and bottom", { x: 5000, y: 5000 }, 100, whole(1200, 800), 0, [], { x: 768, y: 488 }, 300],
    ["never above the breadcrumb's floor", { x: 100, y: 20 }, 100, whole(1200, 800), 58, [], { x: 100, y: 58 }, 730],
    ["down to a layer below it", { x: 100, y: 100 }, 100, whole(1200, 800), 0, [box(0, 600, 700, 776)], { x: 100, y: 100 }, 492],
    ["stopped above a layer it is moved past", { x: 100, y: 5000 }, 100, whole(1200, 800), 0, [box(0, 600, 700, 776)], { x: 100, y: 292 }, 300],
    ["not held by a layer beside its column", { x: 100, y: 5000 }, 100, whole(1200, 800), 0, [box(600, 600, 1000, 776)], { x: 100, y: 488 }, 300],
    ["not held by a layer above it", { x: 100, y: 200 }, 200, whole(1200, 800), 0, [box(0, 20, 700, 180)], { x: 100, y: 200 }, 588],
    // With more to show than the room below it, it stays where it was put
    // and its cards scroll: it never climbs into the room above it.
    ["with more to show than room", { x: 1484, y: 172 }, 172, { left: 320, width: 1600, height: 1080 }, 50, [box(1604, 50, 1904, 164), box(913, 987, 1427, 1056)], { x: 1484, y: 172 }, 896],
    ["lower than the panel", { x: 100, y: 100 }, 100, whole(1200, 200), 0, [], { x: 100, y: 12 }, 176],
    // The chart pane beside a 420 px sidebar: the sidebar's edge is never covered.
    ["over the sidebar", { x: 0, y: 100 }, 100, pane, 0, [], { x: 432, y: 100 }, 688],
    ["past the pane's right", { x: 5000, y: 100 }, 100, pane, 0, [], { x: 768, y: 100 }, 688],
    ["a pane narrower than the panel", { x: 300, y: 100 }, 100, { ...pane, width: 340 }, 0, [], { x: 432, y: 100 }, 688],
  ])("%s", (_name, at, from, area, floor, layers, expected, height) => {
    const fit = fitPanel(at, 300, area, floor, layers, from);
    expect(fit.at).toEqual(expected);
    expect(fit.height).toBe(height);
    expect(fit.width).toBe(panelWidth(area));
  });

  // A 640 x 400 window: the pane beside a 320 px sidebar, the breadcrumb's
  // floor at 50 and the marked-items bar below at 244. The panel needs
  // `least` for its header and a card whole.
  it.each([
    ["fits above the bar, which stays", 180, false, { x: 340, y: 56 }, 180],
    ["fits above the bar when it leads too", 180, true, { x: 340, y: 56 }, 180],
    ["short of room and not leading: keeps its least, and waits where it meets the bar", 230, false, { x: 340, y: 50 }, 230],
    ["short of room and leading: takes the room the bar leaves", 230, true, { x: 340, y: 50 }, 338],
  ])("%s", (_name, least, leads, expected, height) => {
    const bar = { left: 344, top: 244, right: 616, bottom: 376 };
    const fit = fitPanel({ x: 340, y: 64 }, least, { left: 320, width: 320, height: 400 }, 50, [bar], 64, leads);
    expect(fit.at).toEqual(expected);
    expect(fit.height).toBe(height);
  });

  it("leading, below the breadcrumb's floor, it stops at a layer below the room it needs", () => {
    const layers = [
      { left: 0, top: 300, right: 700, bottom: 340 },
      { left: 0, top: 600, right: 700, bottom: 700 },
    ];
    const fit = fitPanel({ x: 100, y: 100 }, 400, { left: 0, width: 1200, height: 800 }, 100, layers, 100, true);
    expect(fit.at).toEqual({ x: 100, y: 100 });
    expect(fit.height).toBe(492);
  });

  it("lives in the chart pane beside the sidebar, and in the whole window when the pane is too narrow", () => {
    const viewport = { width: 760, height: 600 };
    // A 760 px window with a 420 px sidebar: the panel narrows to the pane.
    const pane = panelArea({ left: 420, width: 340 }, viewport);
    expect(pane).toEqual({ left: 420, width: 340, height: 600 });
    expect(panelWidth(pane)).toBe(308);
    expect(initialPanelPosition(pane)).toEqual({ x: 436, y: 64 });
    expect(initialPanelPosition(pane, true)).toEqual({ x: 436, y: 64 });
    // Right to left, the pane is on the left.
    expect(initialPanelPosition(panelArea({ left: 0, width: 340 }, viewport), true)).toEqual({ x: 16, y: 64 });
    // A wide pane keeps the full width, in its top right corner.
    const wide = panelArea({ left: 420, width: 1020 }, { width: 1440, height: 900 });
    expect(panelWidth(wide)).toBe(420);
    expect(initialPanelPosition(wide)).toEqual({ x: 1004, y: 64 });
    // Too narrow for a usable panel, or no pane at all: the whole window.
    expect(panelArea({ left: 300, width: 311 }, { width: 611, height: 600 })).toEqual({ left: 0, width: 611, height: 600 });
    expect(panelArea(null, viewport)).toEqual({ left: 0, width: 760, height: 600 });
  });

  // Where it opens, clear of the other floating layers: a 1280 x 800 window
  // with a 420 px sidebar, and 760 x 800 and 640 x 400 ones with a pane of
  // 340 and 320 px; the breadcrumb ends 58 px down.
  const updateCard = box(964, 58, 1264, 168);
  const bottomCards = [box(668, 480, 1032, 590), box(588, 600, 1112, 776)];
  it.each([
    ["in the pane's top corner when nothing is in the way", { left: 420, width: 860 }, { width: 1280, height: 800 }, bottomCards, false, 58, { beside: false, at: { x: 844, y: 64 } }],
    ["below a layer at the top of its column", { left: 420, width: 860 }, { width: 1280, height: 800 }, [updateCard, ...bottomCards], false, 58, { beside: false, at: { x: 844, y: 176 } }],
    ["below a breadcrumb that reaches lower than its place", { left: 420, width: 860 }, { width: 1280, height: 800 }, bottomCards, false, 90, { beside: false, at: { x: 844, y: 90 } }],
    ["beside the pane when the pane's free room is too short", { left: 420, width: 340 }, { width: 760, height: 800 }, [box(444, 58, 744, 168), box(444, 330, 736, 776)], false, 58, { beside: true, at: { x: 16, y: 64 } }],
    ["beside the pane, right to left", { left: 0, width: 340 }, { width: 760, height: 800 }, [box(16, 58, 316, 168), box(24, 330, 316, 776)], true, 58, { beside: true, at: { x: 356, y: 64 } }],
    ["at its place when there is no better one", { left: 300, width: 300 }, { width: 600, height: 400 }, [box(24, 50, 576, 376)], false, 58, { beside: false, at: { x: 164, y: 64 } }],
  ])("opens %s", (_name, pane, viewport, layers, rtl, floor, expected) => {
    expect(placePanel(pane, viewport, layers, floor, rtl)).toEqual(expected);
  });
});

function answerFor(path: string, over: Partial<AiItem> = {}): AiResultSet {
  return { items: [item(path, 2 * GiB, over)], available: true };
}

function renderPanel(paths: string[]) {
  return renderInRoot(<ExplainPanel />, [
    [configuringState, false],
    [insightsRequest, paths.map((path) => ({ path }))],
    [insightsActiveRequest, paths.length ? { path: paths[paths.length - 1] } : null],
  ]);
}

describe("the explanation panel", () => {
  it("asks about the path with consent and shows the AI's text as text, never markup", async () => {
    const what = "Old <b>builds</b> & <img src=x onerror=alert(1)> logs.";
    calls.fetchInsights.mockResolvedValue(answerFor("/r/c", { answer: { i: 0, what, category: "build", remove_in: "<i>Tool</i>" } }));
    renderPanel(["/r/c"]);
    const card = await screen.findByRole("region", { name: "/r/c" });
    await within(card).findByText(what);
    expect(calls.fetchInsights).toHaveBeenCalledWith("/r/c", "en", true, false);
    expect(card.querySelector("b, img, i")).toBeNull();
    expect(within(card).getByText(/Remove it in <i>Tool<\/i>\./)).toBeInTheDocument();
    // One card: no close button of its own.
    expect(within(card).queryByRole("button", { name: "Close" })).toBeNull();
  });

  it("moves by 10 px per arrow key on its header, 40 px with Shift, and stays 12 px inside the window", async () => {
    calls.fetchInsights.mockResolvedValue(answerFor("/r/c"));
    renderPanel(["/r/c"]);
    const dialog = await screen.findByRole("dialog", { name: "What is this?" });
    const header = within(dialog).getByRole("group", { name: "Move window" });
    const at = () => [dialog.style.left, dialog.style.top];
    // 1024 × 768 window: the panel starts 16 px from the right edge.
    expect(at()).toEqual(["588px", "64px"]);
    fireEvent.keyDown(header, { key: "ArrowLeft" });
    fireEvent.keyDown(header, { key: "ArrowDown", shiftKey: true });
    expect(at()).toEqual(["578px", "104px"]);
    for (let i = 0; i < 3; i++) fireEvent.keyDown(header, { key: "ArrowRight", shiftKey: true });
    for (let i = 0; i < 3; i++) fireEvent.keyDown(header, { key: "ArrowUp", shiftKey: true });
    expect(at()).toEqual([`${1024 - 420 - 12}px`, "12px"]);
  });

  it("sits over the chart pane and never moves onto the sidebar beside it", async () => {
    calls.fetchInsights.mockResolvedValue(answerFor("/r/c"));
    // 1024 px window, 684 px sidebar: a 340 px pane from 684 on.
    renderInRoot(<ExplainPanel />, [
      [configuringState, false],
      [chartPaneAtom, { left: 684, width: 340 }],
      [insightsRequest, [{ path: "/r/c" }]],
      [insightsActiveRequest, { path: "/r/c" }],
    ]);
    const dialog = await screen.findByRole("dialog", { name: "What is this?" });
    expect([dialog.style.left, dialog.style.width]).toEqual(["700px", "308px"]);
    const header = within(dialog).getByRole("group", { name: "Move window" });
    for (let i = 0; i < 5; i++) fireEvent.keyDown(header, { key: "ArrowLeft", shiftKey: true });
    expect(dialog.style.left).toBe("696px");
    for (let i = 0; i < 5; i++) fireEvent.keyDown(header, { key: "ArrowRight", shiftKey: true });
    expect(dialog.style.left).toBe(`${1024 - 308 - 12}px`);
  });

  it("closes the newest card on Escape, and a card's own Escape closes that card", async () => {
    calls.fetchInsights.mockImplementation((path: string) => Promise.resolve(answerFor(path)));
    renderPanel(["/r/a", "/r/b", "/r/c"]);
    const dialog = await screen.findByRole("dialog", { name: "What is this?" });
    expect(within(dialog).getAllByRole("button", { name: "Close" })).toHaveLength(4);
    fireEvent.keyDown(within(dialog).getByRole("group", { name: "Move window" }), { key: "Escape" });
    expect(read(insightsRequest)).toEqual([{ path: "/r/a" }, { path: "/r/b" }]);
    fireEvent.keyDown(screen.getByRole("region", { name: "/r/a" }), { key: "Escape" });
    expect(read(insightsRequest)).toEqual([{ path: "/r/b" }]);
  });

  it("shows the error of a failed request with Try again, and drops a late answer of a closed card", async () => {
    const late = deferred<AiResultSet>();
    calls.fetchInsights.mockRejectedValueOnce("ai_timeout").mockReturnValueOnce(late.promise);
    renderPanel(["/r/c"]);
    const alert = await screen.findByRole("alert");
    expect(alert).toHaveTextContent("This description couldn’t be loaded.");
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(calls.fetchInsights).toHaveBeenCalledTimes(2));
    act(() => write(insightsRequest, []));
    await act(async () => late.resolve(answerFor("/r/c")));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("answers only hidden items with the empty text and no size", async () => {
    calls.fetchInsights.mockResolvedValue(answerFor("/r/a/big"));
    renderInRoot(<ExplainPanel />, [
      [configuringState, false],
      [ignoredAtom, ["/r/a"]],
      [insightsRequest, [{ path: "/r/a/big" }]],
    ]);
    const card = await screen.findByRole("region", { name: "/r/a/big" });
    await within(card).findByText("No large items found in this scan.");
    expect(within(card).queryByText("2 GB")).toBeNull();
  });

  it("names a long item in its card's header in full as a tooltip", async () => {
    const name = "a-very-long-name-that-the-card-header-cuts-with-an-ellipsis.tar.gz";
    calls.fetchInsights.mockResolvedValue(answerFor(`/r/${name}`));
    renderPanel([`/r/${name}`]);
    const card = await screen.findByRole("region", { name: `/r/${name}` });
    expect(card.querySelector(".ai-card-name")).toHaveAttribute("title", isolatePath(name));
  });

  describe("hands focus back as the closing card goes", () => {
    // A row asks; the list may then be redrawn or leave the page. The row is
    // named to the focus owner as the contents rows are, which finds it again
    // when drawn anew; the view's landing stands by.
    // A row redrawn "aside" waits its turn out of the tab order, as the rows
    // of a list with one Tab stop do.
    let drawRow: (row: "redrawn" | "redrawn aside" | "gone") => void = () => {};
    function Page() {
      const [row, setRow] = useState<number | null>(0);
      const [aside, setAside] = useState(false);
      drawRow = (how) => {
        setRow(how === "gone" ? null : (n) => (n ?? 0) + 1);
        setAside(how === "redrawn aside");
      };
      return (
        <>
          <button type="button" {...landingProps("breadcrumb")}>
            Landing
          </button>
          <ul>
            {row !== null && (
              <li key={row} tabIndex={aside ? -1 : 0} data-path="/r/c" {...focusProps("row", "/r/c")}>
                c
              </li>
            )}
          </ul>
          <ExplainPanel />
        </>
      );
    }

    it.each([
      { what: "the last card to the row that asked, drawn anew", cards: ["/r/c"], row: "redrawn", focus: "row" },
      { what: "the last card to the row that asked, drawn anew out of the tab order", cards: ["/r/c"], row: "redrawn aside", focus: "row" },
      { what: "the last card, its row gone, to the view's landing", cards: ["/r/c"], row: "gone", focus: "Landing" },
      { what: "one card of two, its row gone, to the panel", cards: ["/r/a", "/r/c"], row: "gone", focus: "panel" },
    ] as const)("$what", async ({ cards, row, focus }) => {
      calls.fetchInsights.mockImplementation((path: string) => Promise.resolve(answerFor(path)));
      renderInRoot(<Page />, [[configuringState, false]]);
      const asking = screen.getByRole("listitem");
      act(() => asking.focus());
      act(() => {
        write(insightsRequest, cards.map((path) => ({ path })));
        write(insightsActiveRequest, { path: "/r/c" });
      });
      const card = await screen.findByRole("region", { name: "/r/c" });
      await waitFor(() => expect(card).toHaveFocus());
      act(() => drawRow(row));
      fireEvent.keyDown(card, { key: "Escape" });
      await waitFor(() => expect(screen.queryByRole("region", { name: "/r/c" })).toBeNull());
      const expected =
        focus === "row" ? screen.getByRole("listitem") : focus === "panel" ? screen.getByRole("dialog") : screen.getByRole("button", { name: focus });
      expect(document.activeElement).toBe(expected);
      if (focus === "row") expect(expected).not.toBe(asking);
    });
  });

  it("closes and forgets every request when a scan starts", async () => {
    calls.fetchInsights.mockResolvedValue(answerFor("/r/c"));
    renderPanel(["/r/c"]);
    await screen.findByRole("dialog");
    act(() => write(computingSizesAtom, true));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(read(insightsRequest)).toEqual([]);
  });
});

describe("the Suggestions panel", () => {
  it("starts one review from idle and lists its items with their notes", async () => {
    calls.fetchInsights.mockResolvedValue({
      items: [
        item("/r/c", 2 * GiB, { rule: "dockerDisk", answer: { i: 0, what: "Docker's disk.", category: "vm", remove_in: "Docker" } }),
        item("/r/a/big", 3 * GiB, { remover: { app: "Steam", installed: false, guide: null }, rule: "dockerDisk" }),
      ],
      available: true,
    });
    renderInRoot(<SuggestionsPanel />, [[rootAtom, tree]]);
    const rows = await screen.findAllByRole("listitem");
    expect(calls.fetchInsights).toHaveBeenCalledTimes(1);
    expect(rows.map((r) => r.dataset.path)).toEqual(["/r/a/big", "/r/c"]);
    // Steam's note wins over the guide; the guide wins over "remove it in".
    expect(rows[0]).toHaveTextContent(i18n.t("ai.steamManaged"));
    expect(rows[0]).toHaveTextContent("Steam isn’t installed");
    expect(rows[1]).toHaveTextContent(i18n.t("ai.guides.docker"));
    expect(rows[1]).not.toHaveTextContent("Remove it in Docker");
    expect(screen.getByText("5 GB")).toBeInTheDocument();
  });

  it("marks through the trash check, recorded as from the item menu: a refusal shows its reason and marks nothing", async () => {
    const track = vi.spyOn(AnalyticsClient, "track");
    calls.fetchInsights.mockResolvedValue({ items: [item("/r/c", 2 * GiB), item("/r/a/big", 3 * GiB)], available: true });
    api.trashCheck.mockImplementation((path: string) => Promise.resolve(path === "/r/c" ? { code: "system" } : null));
    renderInRoot(<SuggestionsPanel />, [[rootAtom, tree]]);
    const boxes = await screen.findAllByRole("checkbox", { name: /^Mark .* for deletion$/ });
    fireEvent.click(boxes[1]);
    expect(await screen.findByRole("alert")).toHaveTextContent(trashReasonText({ code: "system" }));
    expect(read(markedAtom)).toEqual([]);
    fireEvent.click(boxes[0]);
    await waitFor(() => expect(read(markedAtom)).toEqual(["/r/a/big"]));
    fireEvent.click(screen.getAllByRole("checkbox", { name: /^Mark .* for deletion$/ })[0]);
    expect(read(markedAtom)).toEqual([]);
    // The panel's boxes count as the item menu's entries, not the contents list's buttons.
    expect(track.mock.calls.filter(([name]) => name === "action_clicked").map(([, props]) => props)).toEqual([
      { screen: "results", action: "mark_for_deletion", source: "context_menu" },
      { screen: "results", action: "unmark", source: "context_menu" },
    ]);
  });

  it("names a long item in full as a tooltip, with or without its box", async () => {
    const long = "a-very-long-name-that-the-suggestions-row-cuts-with-an-ellipsis.iso";
    calls.fetchInsights.mockResolvedValue({
      items: [item(`/r/a/big/${long}`, 3 * GiB), item(`/r/c/${long}.part`, 2 * GiB, { can_mark: false })],
      available: true,
    });
    renderInRoot(<SuggestionsPanel />);
    const rows = await screen.findAllByRole("listitem");
    expect(rows.map((r) => r.querySelector(".ai-row-name")?.getAttribute("title"))).toEqual([isolatePath(long), isolatePath(`${long}.part`)]);
    expect(within(rows[0]).getByRole("checkbox", { name: `Mark ${long} for deletion` })).toBeInTheDocument();
    expect(within(rows[1]).queryByRole("checkbox")).toBeNull();
  });

  it("shows an item inside a marked folder without a box", async () => {
    calls.fetchInsights.mockResolvedValue({ items: [item("/r/a/big", 3 * GiB)], available: true });
    renderInRoot(<SuggestionsPanel />, [[rootAtom, tree], [markedAtom, ["/r/a"]]]);
    const row = await screen.findByRole("listitem");
    expect(row).toHaveTextContent("Marked with its folder");
    expect(within(row).queryByRole("checkbox")).toBeNull();
  });

  it("shows a failed review with Try again", async () => {
    calls.fetchInsights.mockRejectedValueOnce("ai_rate_limited").mockResolvedValueOnce({ items: [], available: true });
    renderInRoot(<SuggestionsPanel />);
    expect(await screen.findByRole("alert")).toHaveTextContent("AI is receiving too many requests.");
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(await screen.findByText("No large items found in this scan.")).toBeInTheDocument();
  });
});

describe("the hide dialog", () => {
  it("asks before hiding, and hides at once once the notice was dismissed", async () => {
    calls.fetchExclusions.mockResolvedValue([]);
    calls.setExcluded.mockImplementation((path: string) => Promise.resolve([path]));
    renderInRoot(<HideDialog />);
    act(() => write(hideRequest, "/r/c"));
    const dialog = await screen.findByRole("dialog", { name: "Hide this item?" });
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "Don’t show this message again" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Hide" }));
    await waitFor(() => expect(read(hideRequest)).toBeNull());
    expect(localStorage.getItem(HIDE_NOTICE_KEY)).toBe("true");

    act(() => write(hideRequest, "/r/a"));
    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() => expect(read(ignoredAtom)).toEqual(["/r/a"]));
  });

  it.each([
    { refusal: "ai_exclusion_failed", shown: "Hidden items couldn’t be updated." },
    // Names that are not UTF-8 read U+FFFD: an item that reads like another is refused as such.
    { refusal: "same_name", shown: "Another item in this folder shows the same name" },
    { refusal: "same_name_folder", shown: "A folder on the way to this item shows the same name as another folder" },
  ])("shows why a silent hide failed ($refusal), keeping the path pending", async ({ refusal, shown }) => {
    localStorage.setItem(HIDE_NOTICE_KEY, "true");
    calls.fetchExclusions.mockResolvedValue([]);
    calls.setExcluded.mockRejectedValue(refusal);
    renderInRoot(<HideDialog />);
    act(() => write(hideRequest, "/r/c"));
    const dialog = await screen.findByRole("dialog", { name: "Hide this item?" });
    expect(within(dialog).getByRole("alert")).toHaveTextContent(shown);
    expect(read(hideRequest)).toBe("/r/c");
  });

  it("loads the hidden paths, trying again every second until it works", async () => {
    vi.useFakeTimers();
    try {
      calls.fetchExclusions.mockRejectedValueOnce("down").mockRejectedValueOnce("down").mockResolvedValue(["/r/a"]);
      render(
        <StoreRoot>
          <HideDialog />
        </StoreRoot>,
      );
      await act(() => vi.advanceTimersByTimeAsync(999));
      expect(calls.fetchExclusions).toHaveBeenCalledTimes(1);
      await act(() => vi.advanceTimersByTimeAsync(1001));
      expect(calls.fetchExclusions).toHaveBeenCalledTimes(3);
      expect(read(ignoredAtom)).toEqual(["/r/a"]);
      await act(() => vi.advanceTimersByTimeAsync(5000));
      expect(calls.fetchExclusions).toHaveBeenCalledTimes(3);
    } finally {
      vi.useRealTimers();
    }
  });
});
