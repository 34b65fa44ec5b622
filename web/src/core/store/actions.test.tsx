import { act, cleanup } from "@testing-library/react";
import { useRecoilValue } from "recoil";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../../../test/unit/deferred";
import type { MockInstance } from "vitest";
import { file, folder, markingTree } from "../layout/testTrees";

const api = vi.hoisted(() => ({ trashItems: vi.fn() }));
vi.mock("../../api", () => ({ backendApi: api }));
const ai = vi.hoisted(() => ({ setExcluded: vi.fn(), fetchExclusions: vi.fn() }));
vi.mock("../../ai", async (importOriginal) => ({ ...(await importOriginal<object>()), ...ai }));

import { insightsHoveredPath } from "../../ai";
import { AnalyticsClient } from "../../analytics";
import {
  hiddenError,
  hideRequest,
  hoveredPathAtom,
  ignoredAtom,
  markedAtom,
  maxRadiusPixelsAtom,
  rootAtom,
  rowHoveredPathAtom,
  stackAtom,
} from "./atoms";
import { useLoadExclusions, useRequestHide, useRestoreExcluded, useSetExcluded } from "./exclusions";
import { useMark, useUnmark } from "./marking";
import { useBreadcrumb, useNavigateBack, useZoomIn } from "./navigation";
import {
  currentNodeSelector,
  currentPathSelector,
  highlightPathSelector,
  markedItemsSelector,
  processedTreeSelector,
} from "./selectors";
import { renderInStore } from "./testStore";

const tree = markingTree;

let track: MockInstance<typeof AnalyticsClient.track>;
beforeEach(() => {
  track = vi.spyOn(AnalyticsClient, "track");
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  api.trashItems.mockReset();
  ai.setExcluded.mockReset();
  ai.fetchExclusions.mockReset();
});

const clicked = () => track.mock.calls.filter(([name]) => name === "action_clicked").map(([, props]) => props);

function actions(stack: string[] = [], marked: string[] = []) {
  return renderInStore(
    () => ({
      zoom: useZoomIn("list"),
      crumb: useBreadcrumb(),
      back: useNavigateBack(),
      mark: useMark(),
      unmark: useUnmark(),
      setExcluded: useSetExcluded(),
      restore: useRestoreExcluded(),
      load: useLoadExclusions(),
      requestHide: useRequestHide(),
    }),
    [
      [rootAtom, tree],
      [stackAtom, stack],
      [markedAtom, marked],
    ],
  );
}

describe("zooming", () => {
  it.each([
    { what: "a folder two rings out", stack: [], path: "/r/a/b", result: ["/r/a/b"], recorded: true },
    { what: "the root from the root", stack: [], path: "/r", result: [], recorded: true },
    { what: "the folder in the centre", stack: ["/r/a"], path: "/r/a", result: ["/r/a"], recorded: true },
    { what: "a path not in the tree", stack: [], path: "/r/gone", result: ["/r/gone"], recorded: true },
    { what: "a file", stack: ["/r/a"], path: "/r/a/big.iso", result: ["/r/a"], recorded: false },
    { what: "a group", stack: [], path: "/r\u0000other-files", result: [], recorded: false },
  ])("into $what", async ({ stack, path, result, recorded }) => {
    const { result: hooks, store } = actions(stack);
    await act(() => hooks.current.zoom(path));
    expect(store.get(stackAtom)).toEqual(result);
    expect(clicked()).toEqual(recorded ? [{ screen: "results", action: "zoom_in", source: "list", item_kind: "folder" }] : []);
  });

  it.each([
    { stack: ["/r/a", "/r/a/b/c"], path: "/r/a/b", result: ["/r/a", "/r/a/b"] },
    { stack: ["/r/a", "/r/a/b/c"], path: "/r/a", result: ["/r/a"] },
    { stack: ["/r/a", "/r/a/b/c"], path: "/r", result: [] },
    { stack: ["/r/a", "/r/x", "/r/a"], path: "/r/a", result: ["/r/a", "/r/x", "/r/a"] },
    { stack: ["/r/a", "/r/x", "/r/a", "/r/a/b"], path: "/r/x", result: ["/r/a", "/r/x"] },
    { stack: ["/r/x"], path: "/r/a/b", result: ["/r/a/b"] },
  ])("breadcrumb from $stack to $path", async ({ stack, path, result }) => {
    const { result: hooks, store } = actions(stack);
    await act(() => hooks.current.crumb(path));
    expect(store.get(stackAtom)).toEqual(result);
    expect(clicked()).toEqual([{ screen: "results", action: "breadcrumb" }]);
  });

  it("back drops one entry and records even on an empty stack", () => {
    const { result: hooks, store } = actions(["/r/a", "/r/a/b"]);
    act(() => hooks.current.back());
    expect(store.get(stackAtom)).toEqual(["/r/a"]);
    act(() => hooks.current.back());
    act(() => hooks.current.back());
    expect(store.get(stackAtom)).toEqual([]);
    expect(clicked()).toHaveLength(3);
  });

  it("the current node follows the stack and is null for a path no longer in the tree", () => {
    const { store } = actions(["/r/a"]);
    expect(store.get(currentNodeSelector)?.fullPath).toBe("/r/a");
    store.set(stackAtom, []);
    expect(store.get(currentPathSelector)).toBe("/r");
    store.set(stackAtom, ["/r/gone"]);
    expect(store.get(currentPathSelector)).toBe("/r/gone");
    expect(store.get(currentNodeSelector)).toBeNull();
  });

  it("handlers read the store when called, not when rendered", async () => {
    const { result: hooks, store } = actions();
    const zoom = hooks.current.zoom;
    store.set(rootAtom, folder("/other", 0, [file("f", 200_000_000)]));
    await act(() => zoom("/other/f"));
    expect(store.get(stackAtom)).toEqual([]);
    expect(hooks.current.zoom).toBe(zoom);
  });
});

describe("marking", () => {
  it("mark and unmark record their source", () => {
    const { result: hooks, store } = actions([], ["/r/x"]);
    act(() => hooks.current.mark("/r/a/b", "list"));
    act(() => hooks.current.mark("/r/a/b/c"));
    act(() => hooks.current.unmark("/r/x"));
    expect(store.get(markedAtom)).toEqual(["/r/a/b"]);
    expect(clicked()).toEqual([
      { screen: "results", action: "mark_for_deletion", source: "list" },
      { screen: "results", action: "mark_for_deletion", source: "context_menu" },
      { screen: "results", action: "unmark", source: "context_menu" },
    ]);
  });

  it("marked items are the found ones, largest first, marking order among equals", () => {
    const equalSizes = folder("/r", 0, [folder("p", 50), folder("q", 70), folder("s", 50)]);
    const { store } = renderInStore(() => null, [
      [rootAtom, equalSizes],
      [markedAtom, ["/r/s", "/r/gone", "/r/p", "/r/q"]],
    ]);
    const { items, totalSize } = store.get(markedItemsSelector);
    expect(items.map((n) => n.fullPath)).toEqual(["/r/q", "/r/s", "/r/p"]);
    expect(totalSize).toBe(170);
  });
});

describe("hiding", () => {
  it("hiding an ancestor of the centre cuts the stack above it and clears every hover", async () => {
    ai.setExcluded.mockResolvedValue(["/r/a"]);
    const { result: hooks, store } = actions(["/r/x", "/r/a/b", "/r/a/b/c"]);
    store.set(hoveredPathAtom, "/r/a");
    store.set(rowHoveredPathAtom, "/r/x");
    store.set(insightsHoveredPath, "/r/a/b");
    await act(() => hooks.current.setExcluded("/r/a", true));
    expect(store.get(ignoredAtom)).toEqual(["/r/a"]);
    expect(store.get(stackAtom)).toEqual(["/r/x"]);
    expect([store.get(hoveredPathAtom), store.get(rowHoveredPathAtom), store.get(insightsHoveredPath)]).toEqual([null, null, null]);
    expect(clicked()).toEqual([{ screen: "results", action: "exclude" }]);
  });

  it("showing again never touches the stack; a failure sets the hidden error", async () => {
    ai.setExcluded.mockResolvedValueOnce([]).mockRejectedValueOnce(new Error("disk full"));
    const { result: hooks, store } = actions(["/r/a"]);
    store.set(ignoredAtom, ["/r/a"]);
    await act(() => hooks.current.restore("/r/a"));
    expect(store.get(ignoredAtom)).toEqual([]);
    expect(store.get(stackAtom)).toEqual(["/r/a"]);
    expect(store.get(hiddenError)).toBe(false);
    await act(() => hooks.current.restore("/r/x"));
    expect(store.get(hiddenError)).toBe(true);
    expect(clicked()).toEqual([{ screen: "results", action: "restore_excluded" }]);
  });

  it("set calls run one after another and apply their answers in call order", async () => {
    const first = deferred<string[]>();
    const second = deferred<string[]>();
    ai.setExcluded.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const { result: hooks, store } = actions();
    let one!: Promise<void>;
    let two!: Promise<void>;
    act(() => {
      one = hooks.current.setExcluded("/r/a", true);
      two = hooks.current.setExcluded("/r/x", true);
    });
    await act(async () => {});
    expect(ai.setExcluded).toHaveBeenCalledTimes(1); // the second waits for the first
    first.reject(new Error("refused"));
    await act(() => expect(one).rejects.toThrow("refused"));
    expect(ai.setExcluded).toHaveBeenCalledTimes(2);
    second.resolve(["/r/x"]);
    await act(() => two);
    expect(store.get(ignoredAtom)).toEqual(["/r/x"]);
  });

  it("a load answered after a hide started does not overwrite the hide's answer", async () => {
    const load = deferred<string[]>();
    ai.fetchExclusions.mockReturnValueOnce(load.promise).mockResolvedValueOnce(["/r/x", "/r/a"]);
    ai.setExcluded.mockResolvedValue(["/r/a"]);
    const { result: hooks, store } = actions();
    let loading!: Promise<void>;
    act(() => {
      loading = hooks.current.load();
    });
    await act(() => hooks.current.setExcluded("/r/a", true));
    load.resolve([]);
    await act(() => loading);
    expect(store.get(ignoredAtom)).toEqual(["/r/a"]);
    await act(() => hooks.current.load());
    expect(store.get(ignoredAtom)).toEqual(["/r/x", "/r/a"]);
  });

  it("the first hide request stands until cleared", () => {
    const { result: hooks, store } = actions();
    act(() => hooks.current.requestHide("/r/a"));
    act(() => hooks.current.requestHide("/r/x"));
    expect(store.get(hideRequest)).toBe("/r/a");
    expect(clicked()).toEqual([]);
  });
});

describe("the processed tree", () => {
  it("renames the groups when the language changes", async () => {
    const { i18n } = await import("../../i18n");
    i18n.addResourceBundle("fr", "translation", { files: { other: "Autres fichiers" } }, true, true);
    // Read as the chart does, through a subscription of a mounted component.
    const { result } = renderInStore(() => useRecoilValue(processedTreeSelector), [[rootAtom, tree]]);
    const group = () => result.current?.nodesByKey.get("/r\u0000other-files")?.name;
    expect(group()).toBe("Other files");
    try {
      await act(() => i18n.changeLanguage("fr"));
      expect(group()).toBe("Autres fichiers");
    } finally {
      await act(() => i18n.changeLanguage("en"));
    }
    expect(group()).toBe("Other files");
  });

  // The page loads its catalogue after this module: a tree first read once
  // the language was set named its groups in English until the next change.
  it("names the groups in the language set before the tree is first read", async () => {
    const { i18n } = await import("../../i18n");
    i18n.addResourceBundle("fr", "translation", { files: { other: "Autres fichiers" } }, true, true);
    try {
      await i18n.changeLanguage("fr");
      const { result } = renderInStore(() => useRecoilValue(processedTreeSelector), [[rootAtom, tree]]);
      expect(result.current?.nodesByKey.get("/r\u0000other-files")?.name).toBe("Autres fichiers");
    } finally {
      await act(() => i18n.changeLanguage("en"));
    }
  });
});

describe("highlighted path", () => {
  it.each([
    { insight: null, chart: "/r/a", row: "/r/x", expected: "/r/a" },
    { insight: null, chart: null, row: "/r/x", expected: "/r/x" },
    { insight: "/r/x", chart: "/r/a", row: null, expected: "/r/x" },
    { insight: "/r/elsewhere", chart: "/r/a", row: "/r/x", expected: null },
  ])("AI $insight, chart $chart, row $row → $expected", ({ insight, chart, row, expected }) => {
    const { store } = renderInStore(() => null, [
      [rootAtom, folder("/r", 0, [folder("a", 500), folder("x", 500)])],
      [maxRadiusPixelsAtom, 200],
      [insightsHoveredPath, insight],
      [hoveredPathAtom, chart],
      [rowHoveredPathAtom, row],
    ]);
    expect(store.get(highlightPathSelector)).toBe(expected);
  });
});
