import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("./itemActions", () => ({
  useItemMenu: () => vi.fn(),
  useTrashState: () => vi.fn().mockResolvedValue({ state: "none" }),
}));
const api = vi.hoisted(() => ({ isSandboxed: vi.fn(), treeGet: vi.fn(), openPath: vi.fn() }));
vi.mock("../../api", () => ({ backendApi: api }));

import { renderInRoot as inStore } from "../../../test/unit/store";
import "../../i18n";
import { pathState } from "../../core/store/startState";
import { folder } from "../../core/layout/testTrees";
import { computingSizesAtom, rootAtom, stackAtom } from "../../core/store";
import { ResultsView } from "./ResultsView";
import { SIDEBAR_WIDTH_KEY } from "./sidebarWidth";
import { isolatePath } from "../../ui/bidi";
import { isolationOf } from "../../../test/unit/isolation";

function setWindowWidth(width: number) {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: width });
}

beforeEach(() => {
  setWindowWidth(1280);
  api.isSandboxed.mockResolvedValue(false);
  api.treeGet.mockResolvedValue(null);
});
afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.clearAllMocks();
});

describe("ResultsView", () => {
  it("shows the scanning indicator with the chosen path before anything is found", () => {
    inStore(<ResultsView />, [[computingSizesAtom, true], [pathState, "/srv/data"]]);
    const progress = screen.getByRole("progressbar", { name: "Scanning…" });
    expect(progress).toHaveTextContent("/srv/data");
    expect(isolationOf(progress, "/srv/data")).toBe("ltr");
  });

  it("says the folder in view is gone once the tree no longer holds it", () => {
    inStore(<ResultsView />, [[rootAtom, folder("/srv", 5)], [stackAtom, ["/srv/vanished"]]]);
    expect(screen.getByText(`${isolatePath("/srv/vanished")} was probably deleted or is too small to display, go back`)).toBeInTheDocument();
  });

  it("waits with a spinner before any tree", () => {
    inStore(<ResultsView />);
    expect(screen.getByText("Loading…")).toBeInTheDocument();
  });

  it("draws the chart for a tree, busy while a rescan runs", () => {
    inStore(<ResultsView />, [[rootAtom, folder("/srv", 5, [folder("a", 7)])], [computingSizesAtom, true]]);
    expect(document.querySelector(".chart-area")).toHaveAttribute("aria-busy", "true");
  });

  it("publishes the chart pane's centre and width while mounted", () => {
    const view = inStore(<ResultsView />);
    const style = document.documentElement.style;
    expect(style.getPropertyValue("--chart-center-x")).toMatch(/px$/);
    expect(style.getPropertyValue("--chart-width")).toMatch(/px$/);
    view.unmount();
    expect(style.getPropertyValue("--chart-center-x")).toBe("");
    expect(style.getPropertyValue("--chart-width")).toBe("");
  });

  const box = () => document.querySelector<HTMLElement>(".sidebar-box")!;
  const resizeWindow = (width: number) => {
    setWindowWidth(width);
    act(() => void window.dispatchEvent(new Event("resize")));
  };

  it("fits the stored width to the window without forgetting it", () => {
    localStorage.setItem(SIDEBAR_WIDTH_KEY, "900");
    inStore(<ResultsView />);
    expect(box().style.width).toBe("900px");
    resizeWindow(700);
    expect(box().style.width).toBe("380px");
    resizeWindow(1280);
    expect(box().style.width).toBe("900px");
    expect(localStorage.getItem(SIDEBAR_WIDTH_KEY)).toBe("900");
  });

  it("stores the width when a drag ends or a key steps it, not on every move", () => {
    inStore(<ResultsView />);
    const handle = screen.getByRole("separator", { name: "Resize sidebar" });
    box().getBoundingClientRect = () => new DOMRect(0, 0, 420, 700);
    fireEvent.pointerDown(handle, { button: 0, pointerId: 1 });
    fireEvent.pointerMove(handle, { clientX: 500, pointerId: 1 });
    fireEvent.pointerMove(handle, { clientX: 560, pointerId: 1 });
    expect(box().style.width).toBe("560px");
    expect(localStorage.getItem(SIDEBAR_WIDTH_KEY)).toBeNull();
    fireEvent.pointerUp(handle, { pointerId: 1 });
    expect(localStorage.getItem(SIDEBAR_WIDTH_KEY)).toBe("560");
    fireEvent.keyDown(handle, { key: "ArrowRight" });
    expect(localStorage.getItem(SIDEBAR_WIDTH_KEY)).toBe("576");
    fireEvent.doubleClick(handle);
    expect(localStorage.getItem(SIDEBAR_WIDTH_KEY)).toBe("420");
  });
});
