import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { RecoilRoot, useRecoilValue } from "recoil";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setTheme } from "../../theme/theme";
import { isolateName, isolatePath } from "../../ui/bidi";
import { centreColors } from "../../ui/colors";
import type { TreeSnapshot } from "../../core/layout";
import {
  currentNodeSelector,
  currentSvgTreeSelector,
  hoveredPathAtom,
  markedAtom,
  maxRadiusPixelsAtom,
  rootAtom,
  stackAtom,
} from "../../core/store";
import { Breadcrumb } from "./Breadcrumb";
import { CENTRE_NAME_HALF_HEIGHT, CENTRE_NAME_SHIFT, CENTRE_NAME_SIZE } from "./centreText";
import { FrameLoop, ManualClock, setSharedLoop } from "./frameLoop";
import { SunburstView } from "./SunburstView";
import { file, folder } from "./testTree";

// The area's size, read by the view through clientWidth / clientHeight.
const dims = { width: 600, height: 400 };
const observers = new Set<() => void>();

class FakeResizeObserver {
  private readonly cb: () => void;
  constructor(cb: () => void) {
    this.cb = () => cb();
  }
  observe() {
    observers.add(this.cb);
  }
  disconnect() {
    observers.delete(this.cb);
  }
  unobserve() {}
}

let clock: ManualClock;

beforeAll(() => {
  vi.stubGlobal("ResizeObserver", FakeResizeObserver);
  Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => dims.width });
  Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => dims.height });
});

afterAll(() => {
  vi.unstubAllGlobals();
  delete (HTMLElement.prototype as { clientWidth?: number }).clientWidth;
  delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
});

beforeEach(() => {
  dims.width = 600;
  dims.height = 400;
  clock = new ManualClock();
  setSharedLoop(new FrameLoop(clock));
});

afterEach(() => {
  cleanup();
  setSharedLoop(null);
  setTheme("light");
});

/** /scan/l1/l2/l3/l4/l5, each level with a file beside the next folder. */
function deepSnapshot(): TreeSnapshot {
  let inner: TreeSnapshot = folder("l5", 0, [file("deep.bin", 4000)]);
  for (let i = 4; i >= 1; i--) inner = folder(`l${i}`, 0, [inner, file(`f${i}.bin`, 1000)]);
  return folder("/scan", 0, [inner, folder("other", 0, [file("o.bin", 3000)])]);
}

interface Probe {
  stack: readonly string[];
  radius: number;
}

function Harness({ probe }: { probe: Probe }) {
  const arcs = useRecoilValue(currentSvgTreeSelector);
  probe.stack = useRecoilValue(stackAtom);
  probe.radius = useRecoilValue(maxRadiusPixelsAtom);
  useRecoilValue(currentNodeSelector);
  const [area, setArea] = useState<HTMLDivElement | null>(null);
  return (
    <div ref={setArea} data-testid="area">
      <Breadcrumb />
      <SunburstView arcs={arcs} area={area} />
    </div>
  );
}

function mount(opts: { stack?: string[]; marked?: string[]; hovered?: string; snapshot?: TreeSnapshot } = {}) {
  const probe: Probe = { stack: [], radius: 0 };
  const utils = render(
    <RecoilRoot
      initializeState={({ set }) => {
        set(rootAtom, opts.snapshot ?? deepSnapshot());
        if (opts.stack) set(stackAtom, opts.stack);
        if (opts.marked) set(markedAtom, opts.marked);
        if (opts.hovered) set(hoveredPathAtom, opts.hovered);
      }}
    >
      <Harness probe={probe} />
    </RecoilRoot>,
  );
  return { probe, ...utils };
}

function arcEl(container: HTMLElement, path: string): SVGPathElement | undefined {
  return [...container.querySelectorAll<SVGPathElement>("path.arc")].find((e) => e.getAttribute("data-path") === path);
}

describe("SunburstView", () => {
  it("renders nothing before its area exists", () => {
    const { container } = render(
      <RecoilRoot>
        <SunburstView arcs={[]} area={null} />
      </RecoilRoot>,
    );
    expect(container.querySelector("svg")).toBeNull();
  });

  it("fills its area, publishes the radius and draws the current folder with its centre texts", () => {
    const { container, probe } = mount();
    const chart = screen.getByRole("img", { name: "Disk usage chart" });
    expect(chart).toHaveAttribute("width", "600");
    expect(chart).toHaveAttribute("height", "400");
    expect(probe.radius).toBe(200);
    expect(chart.querySelector("pattern#marked-hatch")).toHaveAttribute("patternTransform", "rotate(45)");
    expect(arcEl(container, "/scan")).toBeDefined();
    expect(arcEl(container, "/scan/l1")).toBeDefined();
    const frame = chart.querySelector("g[transform]")!;
    expect(frame).toHaveAttribute("transform", "translate(300,200)");
    const texts = [...frame.querySelectorAll(":scope > text")].map((t) => t.textContent);
    // 4 files of 1,000 bytes, 4,000 and 3,000: 11,000 bytes.
    // The scan root is named by its path: isolated left to right.
    expect(texts).toEqual([isolatePath("/scan"), "10.74 kB"]);
    expect(frame.querySelector(":scope > text")).toHaveClass("sunburst-centre-path");
  });

  describe("a long scan root in the centre", () => {
    const longRoot = `/${"segment/".repeat(40)}target`;
    // One level below the root: the disc is R × √½.
    const snapshot = () => folder(longRoot, 0, [folder("a", 0, [file("x", 100)]), file("y", 50)]);
    const centreText = () => screen.getByRole("img").querySelector("g[transform] > text")!.textContent!;
    const discRadius = () => Number(/A([\d.]+),/.exec(arcEl(document.body, longRoot)!.getAttribute("d")!)![1]) * 2 - 0.5;
    // Drawn width of a text, as the view measures it here: characters only.
    const charWidth = CENTRE_NAME_SIZE * 0.55;

    beforeAll(() => {
      // jsdom lays nothing out: measure as the view's own estimate does, so
      // the test sees the fit through the element's own measuring call.
      (SVGElement.prototype as unknown as { getComputedTextLength(): number }).getComputedTextLength = function (this: SVGElement) {
        return Array.from((this.textContent ?? "").replace(/[\u2066-\u2069]/g, "")).length * charWidth;
      };
    });
    afterAll(() => {
      delete (SVGElement.prototype as unknown as { getComputedTextLength?: unknown }).getComputedTextLength;
    });

    /** The shown text's box stays inside the disc at the name's line. */
    function expectInsideDisc(text: string) {
      const width = (Array.from(text).length - 2) * charWidth;
      const top = CENTRE_NAME_SIZE * (CENTRE_NAME_SHIFT + CENTRE_NAME_HALF_HEIGHT);
      expect(Math.hypot(width / 2, top)).toBeLessThanOrEqual(discRadius());
    }

    it("keeps the end of the path behind an ellipsis, within the disc, and follows a resize", () => {
      mount({ snapshot: snapshot() });
      const big = centreText();
      expect(big.startsWith(`\u2066…`) && big.endsWith("/target\u2069")).toBe(true);
      expect(longRoot.endsWith(big.slice(2, -1))).toBe(true);
      expectInsideDisc(big);

      dims.width = 300;
      dims.height = 300;
      act(() => observers.forEach((cb) => cb()));
      act(() => clock.run(600));
      const small = centreText();
      expect(small.length).toBeLessThan(big.length);
      expect(small.endsWith("target\u2069")).toBe(true);
      expectInsideDisc(small);

      // Back at the first size: the same cut as at first.
      dims.width = 600;
      dims.height = 400;
      act(() => observers.forEach((cb) => cb()));
      act(() => clock.run(600));
      expect(centreText()).toBe(big);
    });

    it("shows a zoomed folder's own name whole when it fits", () => {
      mount({ snapshot: snapshot(), stack: [`${longRoot}/a`] });
      expect(centreText()).toBe(isolateName("a"));
      // A name keeps its own direction.
      expect(screen.getByRole("img").querySelector("g[transform] > text")).not.toHaveClass("sunburst-centre-path");
    });
  });

  it("follows a resize: new radius, and the arcs morph to it as a data change", () => {
    const { container, probe } = mount();
    const before = arcEl(container, "/scan/l1")!.getAttribute("d");
    dims.width = 300;
    dims.height = 300;
    act(() => observers.forEach((cb) => cb()));
    expect(probe.radius).toBe(150);
    expect(screen.getByRole("img")).toHaveAttribute("width", "300");
    // Animated, not jumped: the first frames are in between.
    expect(arcEl(container, "/scan/l1")!.getAttribute("d")).toBe(before);
    act(() => clock.run(600));
    const after = arcEl(container, "/scan/l1")!.getAttribute("d")!;
    expect(after).not.toBe(before);
    // The outer ring ends within the new radius.
    const r = Number(/A([\d.]+),/.exec(after)![1]);
    expect(r).toBeLessThan(150);
  });

  it("zooms on a click and shows the new centre", () => {
    const { container, probe } = mount();
    act(() => {
      fireEvent.click(arcEl(container, "/scan/l1")!);
    });
    expect(probe.stack).toEqual(["/scan/l1"]);
    const frame = screen.getByRole("img").querySelector("g[transform]")!;
    expect(frame.querySelector(":scope > text")!.textContent).toBe(isolateName("l1"));
    expect(arcEl(container, "/scan/other")).toBeUndefined();
  });

  it.each([
    { what: "a drawn ring arc", hovered: "/scan/l1", shown: true },
    { what: "a path below the drawn rings", hovered: "/scan/l1/l2/l3/l4/l5/deep.bin/nothing", shown: false },
    { what: "a path not in the tree", hovered: "/elsewhere", shown: false },
    { what: "the centre", hovered: "/scan", shown: false },
  ])("highlight of $what: overlay shown = $shown", ({ hovered, shown }) => {
    const { container } = mount({ hovered });
    const group = container.querySelector("g[pointer-events='none']")!;
    const overlayGroup = group.querySelector(":scope > g") as SVGGElement;
    expect(overlayGroup.style.opacity).toBe(shown ? "1" : "0");
    if (hovered === "/scan") {
      // The centre is drawn, so the attribute names it, but the overlay stays hidden.
      expect(group).toHaveAttribute("data-highlighted-path", "/scan");
    } else {
      expect(group.hasAttribute("data-highlighted-path")).toBe(shown);
    }
  });

  it("keeps the centre disc free of hatching when the centre folder is marked", () => {
    const { container } = mount({ stack: ["/scan/l1"], marked: ["/scan/l1"] });
    const centre = arcEl(container, "/scan/l1")!;
    expect(centre.hasAttribute("opacity")).toBe(false);
    expect(centre.nextElementSibling?.hasAttribute("data-marked") ?? false).toBe(false);
    const ring = arcEl(container, "/scan/l1/l2")!;
    expect(ring).toHaveAttribute("opacity", "0.45");
    expect(ring.nextElementSibling).toHaveAttribute("data-marked");
  });

  it("recolours the arcs when the theme changes", () => {
    const { container } = mount();
    const centre = arcEl(container, "/scan")!;
    expect(centre.style.stroke).toBe(centreColors("light").fill);
    act(() => setTheme("dark"));
    expect(centre.style.stroke).toBe(centreColors("dark").fill);
    const l1 = arcEl(container, "/scan/l1")!;
    expect(l1.style.stroke).not.toBe("");
    expect(l1.style.stroke).not.toBe(centreColors("dark").fill);
  });

  it("fits its labels again when the chart's text style changes", () => {
    const { container } = mount();
    const label = arcEl(container, "/scan/l1")!.parentElement!.querySelector("text")!;
    label.style.display = "none";
    act(() => {
      window.dispatchEvent(new Event("chart-text-changed"));
    });
    expect(label.style.display).toBe("");
  });

  it("removes its drawing and listeners when unmounted", () => {
    const { container, unmount } = mount();
    expect(container.querySelectorAll("path.arc").length).toBeGreaterThan(0);
    unmount();
    expect(observers.size).toBe(0);
    act(() => setTheme("dark"));
  });
});

describe("Breadcrumb", () => {
  it("shows the scan root and every folder down to the centre, and jumps back on a click", () => {
    const deepest = "/scan/l1/l2/l3/l4/l5";
    const { probe } = mount({ stack: ["/scan/l1", "/scan/l1/l2/l3", deepest] });
    const nav = screen.getByRole("navigation");
    const entries = within(nav).getAllByRole("button");
    expect(entries.map((b) => b.textContent)).toEqual(["/scan", "l1", "l2", "l3", "l4", "l5"]);
    // Names keep their own direction on a right-to-left page; the root is a path, read left to right.
    expect(entries.map((b) => b.getAttribute("dir"))).toEqual(["ltr", "auto", "auto", "auto", "auto", "auto"]);
    expect(entries[5]).toHaveClass("breadcrumb-current");
    expect(entries[1]).not.toHaveClass("breadcrumb-current");
    // Chevrons between entries only.
    expect(nav.querySelectorAll(".breadcrumb-chevron")).toHaveLength(5);
    act(() => {
      fireEvent.click(entries[1]);
    });
    expect(probe.stack).toEqual(["/scan/l1"]);
    expect(within(screen.getByRole("navigation")).getAllByRole("button")).toHaveLength(2);
    act(() => {
      fireEvent.click(within(screen.getByRole("navigation")).getAllByRole("button")[0]);
    });
    expect(probe.stack).toEqual([]);
  });

  it("renders nothing without a current node", () => {
    mount({ stack: ["/scan/gone"] });
    expect(screen.queryByRole("navigation")).toBeNull();
  });
});
