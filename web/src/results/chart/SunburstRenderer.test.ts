import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SunburstArc } from "../../core/layout";
import { isolateName, isolatePath } from "../../ui/bidi";

// Read at each click, so one table covers the AI service on and off.
const aiFlag = vi.hoisted(() => ({ on: true }));
vi.mock("../../ai/available", () => ({
  get aiAvailable() {
    return aiFlag.on;
  },
}));

import { easeCubicInOut } from "d3-ease";
import { chartZoomDuration } from "../../ui/chart";
import { FrameLoop, ManualClock } from "./frameLoop";
import { centreLinePath, lerpShape, strokeWidth } from "./geometry";
import { HighlightOverlay } from "./HighlightOverlay";
import { chartPaint } from "./paint";
import { labelShown, straightLabelTransform } from "./straightLabel";
import { SunburstRenderer } from "./SunburstRenderer";
import { file, folder, layoutOf, processed } from "./testTree";

const SVG = "http://www.w3.org/2000/svg";

function snapshot(scale = 1) {
  return folder("/data", 0, [
    folder("docs", 0, [file("report.pdf", 400 * scale), file("notes.txt", 100 * scale), folder("old", 0, [file("x.bin", 200)])]),
    folder("music", 0, [file("song.ogg", 300)]),
    file("big.iso", 500),
    folder("tiny", 10, [], { files_size: 10, file_count: 4 }),
  ]);
}

let clock: ManualClock;
let loop: FrameLoop;
let container: SVGGElement;
const callbacks = {
  ignore: vi.fn(),
  zoomIn: vi.fn(),
  handleContextMenu: vi.fn(),
  setHoveredPath: vi.fn(),
};

function make(): SunburstRenderer {
  return new SunburstRenderer(container, callbacks, { paint: chartPaint, loop });
}

function arcEl(path: string): SVGPathElement {
  // Group paths hold U+0000, which CSS selectors cannot name.
  const el = [...container.querySelectorAll<SVGPathElement>("path.arc")].find((e) => e.getAttribute("data-path") === path);
  if (!el) throw new Error(`no arc for ${path}`);
  return el;
}

function textOf(path: string): SVGTextElement | null {
  return arcEl(path).parentElement!.querySelector("text");
}

beforeEach(() => {
  clock = new ManualClock();
  loop = new FrameLoop(clock);
  const svg = document.createElementNS(SVG, "svg");
  container = document.createElementNS(SVG, "g");
  svg.appendChild(container);
  document.body.appendChild(svg);
  for (const fn of Object.values(callbacks)) fn.mockReset();
});

afterEach(() => {
  document.body.replaceChildren();
  aiFlag.on = true;
});

describe("first drawing", () => {
  it("draws one group per arc with its stroke geometry, ids and path attribute", () => {
    const r = make();
    const arcs = layoutOf(processed(snapshot()), "/data", 200);
    r.setChildren(arcs);
    const groups = container.querySelectorAll(":scope > g");
    expect(groups).toHaveLength(arcs.length);
    for (const a of arcs) {
      const el = arcEl(a.data.fullPath);
      expect(el.getAttribute("d")).toBe(centreLinePath(a));
      expect(el.style.strokeWidth).toBe(strokeWidth(a));
      expect(el.getAttribute("class")).toBe("arc");
      expect(el.id).toMatch(/^arc-\d+$/);
      // Nothing fades in on the first drawing.
      expect((el.parentElement as unknown as SVGGElement).style.opacity).toBe("");
    }
    // Only the arcs carry the path.
    expect(container.querySelectorAll("[data-path]")).toHaveLength(arcs.length);
    // The centre gets no label; a wide ring arc does, along its own path.
    expect(textOf("/data")).toBeNull();
    const docs = textOf("/data/docs")!;
    // Isolated, so ".local" stays ".local" on a right-to-left page.
    expect(docs.textContent).toBe(isolateName("docs"));
    expect(docs.querySelector("textPath")!.getAttribute("href")).toBe(`#${arcEl("/data/docs").id}`);
    // No arc holds an element: a child would be restyled with every width change.
    for (const a of arcs) expect(arcEl(a.data.fullPath).childElementCount).toBe(0);
  });
});

describe("data update", () => {
  it("morphs moved arcs on a cubic-out ease over 490 ms, fades arrivals in and departures out", () => {
    const r = make();
    const before = layoutOf(processed(snapshot()), "/data", 200);
    r.setChildren(before);
    const grownTree = processed(
      folder("/data", 0, [
        folder("docs", 0, [file("report.pdf", 1600), file("notes.txt", 100), folder("old", 0, [file("x.bin", 200)])]),
        file("big.iso", 500),
        folder("tiny", 10, [], { files_size: 10, file_count: 4 }),
        folder("video", 0, [file("film.mkv", 900)]),
      ]),
    );
    const after = layoutOf(grownTree, "/data", 200);
    r.setChildren(after);
    expect(r.animating).toBe(true);
    const docsBefore = before.find((a) => a.data.fullPath === "/data/docs")!;
    const docsAfter = after.find((a) => a.data.fullPath === "/data/docs")!;
    // Nothing moves until the first frame.
    expect(arcEl("/data/docs").getAttribute("d")).toBe(centreLinePath(docsBefore));
    // The new arc waits at opacity 0 and goes to 1 on the next frame, in
    // one group with every other arrival of the update.
    const video = arcEl("/data/video").parentElement as unknown as SVGGElement;
    const arriving = video.parentElement as unknown as SVGGElement;
    expect(arriving).not.toBe(container);
    expect(arriving.style.opacity).toBe("0");
    // The leaving arc fades out without catching the pointer.
    const music = arcEl("/data/music").parentElement as unknown as SVGGElement;
    const leaving = music.parentElement as unknown as SVGGElement;
    expect(leaving).not.toBe(container);
    expect(leaving.style.pointerEvents).toBe("none");

    // However late the first frame comes, the morph starts there from the
    // old shape: the time before it is not skipped.
    clock.step(100);
    expect(arriving.style.opacity).toBe("1");
    expect(leaving.style.opacity).toBe("0");
    expect(arcEl("/data/docs").getAttribute("d")).toBe(centreLinePath(docsBefore));

    clock.step(245); // half the time: 1 - 0.5^3 of the way
    expect(arcEl("/data/docs").getAttribute("d")).toBe(centreLinePath(lerpShape(docsBefore, docsAfter, 0.875)));
    expect(music.isConnected).toBe(true);
    // Faded in (300 ms from the first frame), the arrival is one of the
    // container's arc groups again.
    expect(video.parentElement).toBe(arriving);

    clock.step(245);
    expect(arcEl("/data/docs").getAttribute("d")).toBe(centreLinePath(docsAfter));
    expect(r.animating).toBe(false);
    expect(r.movers).toHaveLength(0);
    expect(music.isConnected).toBe(false);
    expect(video.parentElement).toBe(container);
    expect(arriving.isConnected).toBe(false);
  });

  it("redraws an arc that moved 0.05 px or less at once, without animating", () => {
    const r = make();
    const tree = processed(snapshot());
    const arcs = layoutOf(tree, "/data", 200);
    r.setChildren(arcs);
    const nudged = arcs.map((a) => ({ ...a, outerRadius: a.outerRadius + 0.04 }));
    r.setChildren(nudged);
    expect(r.animating).toBe(false);
    expect(arcEl("/data/docs").getAttribute("d")).toBe(centreLinePath(nudged.find((a) => a.data.fullPath === "/data/docs")!));
  });

  it.each([
    { movers: 1500, animated: true },
    { movers: 1501, animated: false },
  ])("$movers moving arcs: animated = $animated", ({ movers, animated }) => {
    const children = Array.from({ length: movers }, (_, i) => file(`f${i}`, 10));
    const tree = processed(folder("/many", 0, children));
    const ring = (i: number, shift: number): SunburstArc => ({
      data: tree.nodesByKey.get(`/many/f${i}`)!,
      depth: 1,
      innerRadius: 100,
      outerRadius: 200 + shift,
      startAngle: (i / movers) * 2 * Math.PI,
      endAngle: ((i + 1) / movers) * 2 * Math.PI,
    });
    const centre: SunburstArc = { data: tree.tree, depth: 0, innerRadius: 0, outerRadius: 100, startAngle: 0, endAngle: 2 * Math.PI };
    const r = make();
    r.setChildren([centre, ...children.map((_, i) => ring(i, 0))]);
    const target = children.map((_, i) => ring(i, 10));
    r.setChildren([centre, ...target]);
    expect(r.animating).toBe(animated);
    const last = arcEl(`/many/f${movers - 1}`).getAttribute("d");
    expect(last === centreLinePath(target[movers - 1])).toBe(!animated);
    // The first frame, then one at the end of the 490 ms: jsdom is slow
    // with this many arcs.
    clock.step(16);
    clock.step(490);
    expect(arcEl(`/many/f${movers - 1}`).getAttribute("d")).toBe(centreLinePath(target[movers - 1]));
    expect(r.animating).toBe(false);
  }, 30_000);
});

describe("zoom", () => {
  it("morphs the staying arcs for 280 ms, drops the others at once and brings labels back afterwards", () => {
    const r = make();
    const tree = processed(snapshot());
    r.setChildren(layoutOf(tree, "/data", 200));
    const reportLabel = textOf("/data/docs/report.pdf");
    expect(reportLabel).not.toBeNull();
    const zoomed = layoutOf(tree, "/data/docs", 200);
    r.setChildren(zoomed);
    expect(r.rootPath).toBe("/data/docs");
    // Siblings and the old centre are gone at once, not faded.
    expect(container.querySelector('[data-path="/data/music"]')).toBeNull();
    expect(container.querySelector('[data-path="/data"]')).toBeNull();
    // An arc too small before appears in place, without a fade.
    const newcomer = arcEl("/data/docs/old/x.bin").parentElement as unknown as SVGGElement;
    expect(newcomer.style.opacity).toBe("");
    // Morphing arcs hide their labels until the zoom ends.
    expect(reportLabel!.style.display).toBe("none");
    const docs = zoomed[0];
    // The folder becomes the centre disc in the centre colours.
    expect(arcEl("/data/docs").style.stroke).toBe(chartPaint.colors(docs.data, 0).fill);
    clock.step(140);
    const mid = arcEl("/data/docs").getAttribute("d");
    expect(mid).not.toBe(centreLinePath(docs));
    expect(reportLabel!.style.display).toBe("none");
    clock.step(140);
    expect(arcEl("/data/docs").getAttribute("d")).toBe(centreLinePath(docs));
    // Shown again, then faded in from the following frame.
    expect(reportLabel!.style.display).toBe("");
    expect(reportLabel!.style.opacity).toBe("0");
    clock.step(16);
    expect(reportLabel!.style.opacity).toBe("1");
    // The new centre keeps its old label element, hidden.
    expect(textOf("/data/docs")?.style.display).toBe("none");
  });

  it("stops a running data animation when a zoom begins", () => {
    const r = make();
    const tree = processed(snapshot());
    r.setChildren(layoutOf(tree, "/data", 200));
    r.setChildren(layoutOf(processed(snapshot(3)), "/data", 200));
    expect(r.animating).toBe(true);
    r.setChildren(layoutOf(tree, "/data/docs", 200));
    expect(r.animating).toBe(false);
    expect(r.movers).toHaveLength(0);
  });
});

// Every frame of a morph is computed into one shape the arc keeps; a new
// morph must start from what was shown, not from a shape that moves on.
describe("interrupted animations", () => {
  const docs = "/data/docs";
  const shapeOf = (arcs: readonly SunburstArc[]) => arcs.find((a) => a.data.fullPath === docs)!;
  const cubicOut = (p: number) => 1 - (1 - p) ** 3;
  it.each([
    {
      what: "a data change by another",
      second: () => layoutOf(processed(snapshot(0.2)), "/data", 200),
      // The data clock starts at the next frame, which shows where the old morph stood.
      steps: [
        { ms: 16, e: 0 },
        { ms: 100, e: cubicOut(100 / 490) },
        { ms: 145, e: cubicOut(245 / 490) },
      ],
    },
    {
      what: "a data change by a zoom",
      second: () => layoutOf(processed(snapshot(3)), docs, 200),
      steps: [
        { ms: 70, e: easeCubicInOut(70 / chartZoomDuration) },
        { ms: 70, e: easeCubicInOut(140 / chartZoomDuration) },
      ],
    },
  ])("$what: the new morph starts where the old one stood and ends at its target", ({ second, steps }) => {
    const r = make();
    const start = layoutOf(processed(snapshot()), "/data", 200);
    const grown = layoutOf(processed(snapshot(3)), "/data", 200);
    r.setChildren(start);
    r.setChildren(grown);
    clock.step(16);
    clock.step(245);
    const stood = lerpShape(shapeOf(start), shapeOf(grown), cubicOut(245 / 490));
    expect(arcEl(docs).getAttribute("d")).toBe(centreLinePath(stood));

    const next = second();
    r.setChildren(next);
    for (const { ms, e } of steps) {
      clock.step(ms);
      const between = lerpShape(stood, shapeOf(next), e);
      expect(arcEl(docs).getAttribute("d")).toBe(centreLinePath(between));
      expect(arcEl(docs).style.strokeWidth).toBe(strokeWidth(between));
    }
    clock.run(2000);
    expect(arcEl(docs).getAttribute("d")).toBe(centreLinePath(shapeOf(next)));
    expect(arcEl(docs).style.strokeWidth).toBe(strokeWidth(shapeOf(next)));
  });

  it("a zoom turned back two frames in returns from where it stood", () => {
    const r = make();
    const tree = processed(snapshot());
    const root = layoutOf(tree, "/data", 200);
    const zoomed = layoutOf(tree, docs, 200);
    r.setChildren(root);
    r.setChildren(zoomed);
    clock.step(16);
    clock.step(16);
    const stood = lerpShape(shapeOf(root), shapeOf(zoomed), easeCubicInOut(32 / chartZoomDuration));
    expect(arcEl(docs).getAttribute("d")).toBe(centreLinePath(stood));
    r.setChildren(root);
    for (const t of [70, 140]) {
      clock.step(70);
      const e = easeCubicInOut(t / chartZoomDuration);
      expect(arcEl(docs).getAttribute("d")).toBe(centreLinePath(lerpShape(stood, shapeOf(root), e)));
    }
    clock.run(1000);
    expect(arcEl(docs).getAttribute("d")).toBe(centreLinePath(shapeOf(root)));
    expect(arcEl(docs).style.strokeWidth).toBe(strokeWidth(shapeOf(root)));
  });
});

describe("insertion", () => {
  // Each insertion into the live chart is a style invalidation and an
  // observer record: an update's arrivals go in together, and so do its
  // departures.
  function insertionsDuring(update: () => void): Element[][] {
    const observer = new MutationObserver(() => {});
    observer.observe(container, { childList: true, subtree: true });
    update();
    const added = observer.takeRecords().filter((m) => m.addedNodes.length > 0);
    observer.disconnect();
    return added.map((m) => [...m.addedNodes].filter((n): n is Element => n instanceof Element));
  }

  const arcPaths = (nodes: Element[]) =>
    nodes.flatMap((n) => [...n.querySelectorAll("path.arc")].map((e) => e.getAttribute("data-path")!));

  it.each([
    { update: "a first drawing", root: "/data", first: true },
    { update: "a data update", root: "/data", first: false },
    { update: "a zoom", root: "/data/docs", first: false },
  ])("puts the arcs that $update brings or takes away in with one insertion each", ({ root, first }) => {
    const r = make();
    if (!first) r.setChildren(layoutOf(processed(snapshot()), "/data", 200));
    const known = new Set(arcPaths([container]));
    const grown = processed(
      folder("/data", 0, [
        folder("docs", 0, [
          file("report.pdf", 1200),
          file("notes.txt", 100),
          file("draft.odt", 300),
          file("todo.txt", 250),
          folder("old", 0, [file("x.bin", 200)]),
        ]),
        folder("music", 0, [file("song.ogg", 300)]),
        file("big.iso", 500),
        folder("video", 0, [file("film.mkv", 900)]),
      ]),
    );
    const arcs = layoutOf(grown, root, 200);
    const arriving = arcs.map((a) => a.data.fullPath).filter((p) => !known.has(p));
    expect(arriving.length).toBeGreaterThan(0);
    const inserted = insertionsDuring(() => r.setChildren(arcs)).map(arcPaths).filter((paths) => paths.length > 0);
    const withArrivals = inserted.filter((paths) => paths.some((p) => !known.has(p)));
    expect(withArrivals).toHaveLength(1);
    expect(new Set(withArrivals[0])).toEqual(new Set(arriving));
    // A data update's departures fade out together; a zoom drops them at once.
    expect(inserted.length - withArrivals.length).toBe(root === "/data" && !first ? 1 : 0);
  });
});

describe("marked items", () => {
  it("hatches and fades marked ring arcs, never the centre disc", () => {
    const r = make();
    const tree = processed(snapshot(), { marked: ["/data/docs"] });
    r.setChildren(layoutOf(tree, "/data", 200));
    for (const path of ["/data/docs", "/data/docs/report.pdf"]) {
      const el = arcEl(path);
      expect(el.getAttribute("opacity")).toBe("0.45");
      const hatch = el.nextElementSibling!;
      expect(hatch.hasAttribute("data-marked")).toBe(true);
      expect(hatch.getAttribute("stroke")).toBe("url(#marked-hatch)");
      expect(hatch.getAttribute("d")).toBe(el.getAttribute("d"));
    }
    expect(arcEl("/data/music").hasAttribute("opacity")).toBe(false);
    r.setChildren(layoutOf(tree, "/data/docs", 200));
    expect(arcEl("/data/docs").hasAttribute("opacity")).toBe(false);
    expect(arcEl("/data/docs").nextElementSibling?.hasAttribute("data-marked") ?? false).toBe(false);
    expect(arcEl("/data/docs/report.pdf").getAttribute("opacity")).toBe("0.45");
    // The hatch follows the arc through the zoom.
    clock.run(400);
    const report = arcEl("/data/docs/report.pdf");
    expect(report.nextElementSibling!.getAttribute("d")).toBe(report.getAttribute("d"));
  });

  it("drops the hatch when the mark goes", () => {
    const r = make();
    r.setChildren(layoutOf(processed(snapshot(), { marked: ["/data/music"] }), "/data", 200));
    expect(container.querySelectorAll("[data-marked]")).toHaveLength(2);
    r.setChildren(layoutOf(processed(snapshot()), "/data", 200));
    expect(container.querySelectorAll("[data-marked]")).toHaveLength(0);
    expect(arcEl("/data/music").hasAttribute("opacity")).toBe(false);
  });
});

describe("pointer events", () => {
  const drawn = () => {
    const r = make();
    r.setChildren(layoutOf(processed(snapshot()), "/data", 200));
    return r;
  };
  const click = (path: string, init: MouseEventInit = {}) =>
    arcEl(path).dispatchEvent(new MouseEvent("click", { bubbles: true, ...init }));

  it.each([
    { what: "the centre disc opens the menu", path: "/data", init: {}, called: "handleContextMenu" },
    { what: "a file opens the menu", path: "/data/big.iso", init: {}, called: "handleContextMenu" },
    { what: "a group opens the menu", path: "/data/tiny\u0000other-files", init: {}, called: "handleContextMenu" },
    { what: "a folder zooms in", path: "/data/docs", init: {}, called: "zoomIn" },
    { what: "Ctrl on a folder asks to hide it", path: "/data/docs", init: { ctrlKey: true }, called: "ignore" },
    { what: "Alt on a folder asks to hide it", path: "/data/docs", init: { altKey: true }, called: "ignore" },
    { what: "Meta on a folder asks to hide it", path: "/data/docs", init: { metaKey: true }, called: "ignore" },
    { what: "Ctrl on a file still opens the menu", path: "/data/big.iso", init: { ctrlKey: true }, called: "handleContextMenu" },
    { what: "without the AI service Ctrl on a folder still asks to hide it", path: "/data/docs", init: { ctrlKey: true }, called: "ignore", ai: false },
    { what: "without the AI service Alt on a folder still asks to hide it", path: "/data/docs", init: { altKey: true }, called: "ignore", ai: false },
  ] as Array<{ what: string; path: string; init: MouseEventInit; called: "ignore" | "zoomIn" | "handleContextMenu"; ai?: boolean }>)("$what", ({ path, init, called, ai }) => {
    aiFlag.on = ai ?? true;
    drawn();
    click(path, init);
    for (const name of ["ignore", "zoomIn", "handleContextMenu"] as const) {
      expect(callbacks[name]).toHaveBeenCalledTimes(name === called ? 1 : 0);
    }
    const args = callbacks[called].mock.calls[0] as unknown[];
    expect(args[args.length - 1]).toBe(path);
  });

  it("opens the menu on a right click instead of the browser's", () => {
    drawn();
    const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    arcEl("/data/docs").dispatchEvent(e);
    expect(e.defaultPrevented).toBe(true);
    expect(callbacks.handleContextMenu).toHaveBeenCalledWith(e, "/data/docs");
  });

  it("ignores events on elements without a path", () => {
    drawn();
    const text = textOf("/data/docs")!;
    text.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    text.dispatchEvent(new MouseEvent("pointermove", { bubbles: true }));
    const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    text.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(false);
    for (const fn of Object.values(callbacks)) expect(fn).not.toHaveBeenCalled();
  });

  const move = (el: Element, x: number, y: number) => el.dispatchEvent(new MouseEvent("pointermove", { bubbles: true, clientX: x, clientY: y }));

  it("writes the tooltip on hover, then reports the hovered path; leaving clears it", () => {
    drawn();
    const group = arcEl("/data/tiny\u0000other-files");
    const title = () => group.parentElement!.querySelector("title")!.textContent;
    // Made on the first hover, not for every arc drawn.
    expect(group.parentElement!.querySelector("title")).toBeNull();
    move(group, 10, 10);
    expect(title()).toBe(`4 smaller files in ${isolatePath("/data/tiny")}\n\n10 bytes`);
    expect(callbacks.setHoveredPath).toHaveBeenLastCalledWith("/data/tiny\u0000other-files");
    container.dispatchEvent(new MouseEvent("mouseleave"));
    expect(callbacks.setHoveredPath).toHaveBeenLastCalledWith(null);
  });

  it("follows the pointer's own moves only: an arc the layout brings under a still pointer is not reported", () => {
    drawn();
    move(arcEl("/data/docs"), 10, 10);
    expect(callbacks.setHoveredPath).toHaveBeenLastCalledWith("/data/docs");
    // What the browser sends when another arc comes under the still pointer.
    arcEl("/data/tiny\u0000other-files").dispatchEvent(new MouseEvent("mouseover", { bubbles: true, clientX: 10, clientY: 10 }));
    move(arcEl("/data/tiny\u0000other-files"), 10, 10);
    expect(callbacks.setHoveredPath).toHaveBeenCalledTimes(1);
    // A move outside the chart, then back to where it was, is the pointer's own.
    move(document.body, 40, 40);
    move(arcEl("/data/tiny\u0000other-files"), 10, 10);
    expect(callbacks.setHoveredPath).toHaveBeenLastCalledWith("/data/tiny\u0000other-files");
    // Moving within the same arc reports nothing new.
    move(arcEl("/data/tiny\u0000other-files"), 11, 10);
    expect(callbacks.setHoveredPath).toHaveBeenCalledTimes(2);
  });

  it("rewrites a tooltip only after the size changed", () => {
    const r = drawn();
    const title = () => arcEl("/data/docs").parentElement!.querySelector("title")!.textContent;
    r.ensureTooltip("/data/docs");
    expect(title()).toBe(`${isolatePath("/data/docs")}\n\n700 bytes`);
    r.setChildren(layoutOf(processed(snapshot(1.5)), "/data", 200));
    r.ensureTooltip("/data/docs");
    expect(title()).toBe(`${isolatePath("/data/docs")}\n\n950 bytes`);
  });
});

describe("language change", () => {
  it("renames a group's label and renews its tooltip though nothing moved", () => {
    const r = make();
    const snap = folder("/g", 0, [folder("big", 100, [], { files_size: 100, file_count: 9 }), file("f", 50)]);
    r.setChildren(layoutOf(processed(snap), "/g", 200));
    const path = "/g/big\u0000other-files";
    r.ensureTooltip(path);
    r.setChildren(layoutOf(processed(snap, { labels: { files: "Autres fichiers", items: "Petits" } }), "/g", 200));
    expect(r.animating).toBe(false);
    expect(textOf(path)!.textContent).toBe(isolateName("Autres fichiers"));
    expect(r.children.get(path)!.tooltipStale).toBe(true);
  });
});

describe("destroy", () => {
  it("empties the container, stops the loop and stops listening", () => {
    const r = make();
    r.setChildren(layoutOf(processed(snapshot()), "/data", 200));
    r.setChildren(layoutOf(processed(snapshot(3)), "/data", 200));
    expect(loop.pending).toBeGreaterThan(0);
    r.destroy();
    expect(container.childElementCount).toBe(0);
    expect(loop.pending).toBe(0);
    container.dispatchEvent(new MouseEvent("mouseleave"));
    expect(callbacks.setHoveredPath).not.toHaveBeenCalled();
  });

  it("keeps the number of elements steady over many zooms", () => {
    const r = make();
    const tree = processed(snapshot());
    r.setChildren(layoutOf(tree, "/data", 200));
    const count = document.querySelectorAll("*").length;
    for (let i = 0; i < 20; i++) {
      r.setChildren(layoutOf(tree, "/data/docs", 200));
      clock.run(400);
      r.setChildren(layoutOf(tree, "/data", 200));
      clock.run(400);
    }
    expect(document.querySelectorAll("*").length).toBe(count);
  });
});

describe("highlight overlay", () => {
  function overlay() {
    const o = new HighlightOverlay(container, chartPaint, loop);
    o.setRadius(200);
    return o;
  }

  it("lifts a ring arc 7 px outwards over 160 ms above a 0.4 veil", () => {
    const o = overlay();
    const arcs = layoutOf(processed(snapshot()), "/data", 200);
    const docs = arcs.find((a) => a.data.fullPath === "/data/docs")!;
    o.show(docs);
    expect(o.dim.getAttribute("r")).toBe("200");
    expect(o.dim.style.opacity).toBe("0.4");
    expect(o.group.style.opacity).toBe("1");
    expect(o.labelPath.getAttribute("d")).toBe(centreLinePath(docs));
    clock.run(160);
    expect(o.labelPath.getAttribute("d")).toBe(centreLinePath({ ...docs, outerRadius: docs.outerRadius + 7 }));
    expect(o.sector.getAttribute("fill")).toBe(chartPaint.colors(docs.data, 1).fill);
    expect(o.sector.getAttribute("fill-opacity")).toBe("1");
    expect(o.hatch.style.display).toBe("none");
    expect(o.textPath.textContent).toBe(isolateName("docs"));
    expect(loop.pending).toBe(0);
  });

  it.each([
    { what: "the same item redrawn by a poll keeps its lift", next: "/data/docs", after: 50, lift: 7 },
    { what: "the same item redrawn mid-lift goes on from where it was", next: "/data/docs", after: 0, lift: 7 },
    { what: "another item rises from the ring", next: "/data/music", after: 0, lift: 0 },
  ])("$what", ({ next, after, lift }) => {
    const o = overlay();
    const first = layoutOf(processed(snapshot()), "/data", 200);
    o.show(first.find((a) => a.data.fullPath === "/data/docs")!);
    clock.run(after === 0 ? 80 : 160 + after);
    // The next answer: new arc objects, slightly larger sizes.
    const redrawn = layoutOf(processed(snapshot(1.1)), "/data", 200).find((a) => a.data.fullPath === next)!;
    o.show(redrawn);
    const shown = () => o.labelPath.getAttribute("d");
    if (lift === 0) {
      expect(shown()).toBe(centreLinePath(redrawn));
    } else {
      expect(shown()).not.toBe(centreLinePath(redrawn));
      // Half way through, the first item's lift finishes at its own time, not 160 ms after the redraw.
      clock.run(after === 0 ? 80 : 0);
      expect(shown()).toBe(centreLinePath({ ...redrawn, outerRadius: redrawn.outerRadius + lift }));
    }
  });

  it("hides instead for the centre, and shows marked items faded and hatched", () => {
    const o = overlay();
    const arcs = layoutOf(processed(snapshot(), { marked: ["/data/music"] }), "/data", 200);
    o.show(arcs.find((a) => a.data.fullPath === "/data/music")!);
    expect(o.sector.getAttribute("fill-opacity")).toBe("0.45");
    expect(o.hatch.style.display).toBe("");
    o.show(arcs[0]);
    expect(o.group.style.opacity).toBe("0");
    expect(o.dim.style.opacity).toBe("0");
  });

  it("shapes the hatch and the label along the arc once they show, not before", () => {
    const o = overlay();
    const arcs = layoutOf(processed(snapshot(), { marked: ["/data/music"] }), "/data", 200);
    const label = arcs.find((a) => a.depth > 0 && !labelShown(a, a.depth, a.data.name) && !a.data.marked)!;
    o.show(label);
    clock.run(160);
    expect(o.text.style.display).toBe("none");
    expect(o.labelPath.getAttribute("d")).toBeNull();
    expect(o.hatch.getAttribute("d")).toBeNull();
    for (const path of ["/data/music", "/data/docs"]) {
      const arc = arcs.find((a) => a.data.fullPath === path)!;
      o.show(arc);
      clock.run(160);
      expect(o.labelPath.getAttribute("d")).toBe(centreLinePath({ ...arc, outerRadius: arc.outerRadius + 7 }));
    }
    // The hatch stays where the marked item left it while hidden.
    const music = arcs.find((a) => a.data.fullPath === "/data/music")!;
    o.show(music);
    expect(o.hatch.getAttribute("d")).toBe(o.sector.getAttribute("d"));
    clock.run(160);
    expect(o.hatch.getAttribute("d")).toBe(o.sector.getAttribute("d"));
  });
});

// Text along a path loses the joins between letters in WebKitGTK: names in
// joining scripts are laid straight on the arc's tangent instead.
describe("labels of names whose letters join", () => {
  const docs = "مستندات";
  function arabic(scale = 1) {
    return folder("/data", 0, [
      folder(docs, 0, [file("a.pdf", 400 * scale)]),
      folder("music", 0, [file("song.ogg", 300)]),
      file("big.iso", 500),
    ]);
  }
  const docsPath = `/data/${docs}`;
  const arcOf = (arcs: SunburstArc[], path: string) => arcs.find((a) => a.data.fullPath === path)!;

  it("draws them as straight text at the arc's middle, the others along their arcs", () => {
    const r = make();
    const arcs = layoutOf(processed(arabic()), "/data", 200);
    r.setChildren(arcs);
    const label = textOf(docsPath)!;
    expect(label.querySelector("textPath")).toBeNull();
    expect(label.textContent).toBe(isolateName(docs));
    expect(label.getAttribute("transform")).toBe(straightLabelTransform(arcOf(arcs, docsPath), docs));
    expect(label.getAttribute("text-anchor")).toBe("middle");
    expect(label.getAttribute("dominant-baseline")).toBe("middle");
    expect(label.getAttribute("pointer-events")).toBe("none");
    expect(label.getAttribute("fill")).toBe(chartPaint.colors(arcOf(arcs, docsPath).data, 1).text);
    expect(label.style.display).toBe("");
    expect(textOf("/data/music")!.querySelector("textPath")).not.toBeNull();
  });

  it("follows its arc through a data animation and a zoom", () => {
    const r = make();
    const before = layoutOf(processed(arabic()), "/data", 200);
    r.setChildren(before);
    const after = layoutOf(processed(arabic(3)), "/data", 200);
    r.setChildren(after);
    const label = textOf(docsPath)!;
    // The morph starts at the first frame, from where the arc was.
    clock.step(16);
    expect(label.getAttribute("transform")).toBe(straightLabelTransform(arcOf(before, docsPath), docs));
    clock.step(245);
    const between = lerpShape(arcOf(before, docsPath), arcOf(after, docsPath), 0.875);
    expect(label.getAttribute("transform")).toBe(straightLabelTransform(between, docs));
    clock.step(245);
    expect(label.getAttribute("transform")).toBe(straightLabelTransform(arcOf(after, docsPath), docs));

    // Hidden while the zoom runs, placed on the new arc when it ends.
    const tree = processed(arabic(3));
    r.setChildren(layoutOf(tree, "/data", 200));
    const deeper = folder("/data", 0, [folder(docs, 0, [folder("ملفات", 0, [file("x", 100)]), file("a.pdf", 1200)]), file("big.iso", 500)]);
    const zoomTree = processed(deeper);
    r.setChildren(layoutOf(zoomTree, "/data", 200));
    clock.run(600);
    const sub = `${docsPath}/ملفات`;
    const zoomed = layoutOf(zoomTree, docsPath, 200);
    r.setChildren(zoomed);
    const subLabel = textOf(sub)!;
    expect(subLabel.style.display).toBe("none");
    clock.step(280);
    expect(subLabel.style.display).toBe("");
    expect(subLabel.getAttribute("transform")).toBe(straightLabelTransform(arcOf(zoomed, sub), "ملفات"));
  });

  it("is hidden where the straight line would leave a thin ring", () => {
    const r = make();
    // A ring of 10 px: room along the arc, none across it for 11 px text.
    const tree = processed(folder("/t", 0, [folder(docs, 0, [file("a", 10)])]));
    const centre: SunburstArc = { data: tree.tree, depth: 0, innerRadius: 0, outerRadius: 90, startAngle: 0, endAngle: 2 * Math.PI };
    const thin: SunburstArc = {
      data: tree.nodesByKey.get(`/t/${docs}`)!,
      depth: 1,
      innerRadius: 90,
      outerRadius: 100,
      startAngle: 0,
      endAngle: Math.PI,
    };
    r.setChildren([centre, thin]);
    expect(textOf(`/t/${docs}`)).toBeNull();
    r.setChildren([centre, { ...thin, outerRadius: 130 }]);
    clock.run(600);
    expect(textOf(`/t/${docs}`)!.style.display).toBe("");
  });

  it("switches a group's label between path and straight text with the language", () => {
    const r = make();
    const snap = folder("/g", 0, [folder("big", 100, [], { files_size: 100, file_count: 9 }), file("f", 50)]);
    const path = "/g/big\u0000other-files";
    const withLabels = (files: string) =>
      layoutOf(processed(snap, { labels: { files, items: "x" } }), "/g", 200);
    r.setChildren(withLabels("Other files"));
    expect(textOf(path)!.querySelector("textPath")).not.toBeNull();
    const arabicArcs = withLabels("ملفات أخرى");
    r.setChildren(arabicArcs);
    const group = arcEl(path).parentElement!;
    expect(group.querySelectorAll("text")).toHaveLength(1);
    expect(textOf(path)!.querySelector("textPath")).toBeNull();
    expect(textOf(path)!.textContent).toBe(isolateName("ملفات أخرى"));
    expect(textOf(path)!.getAttribute("transform")).toBe(straightLabelTransform(arcOf(arabicArcs, path), "ملفات أخرى"));
    r.setChildren(withLabels("Other files"));
    expect(group.querySelectorAll("text")).toHaveLength(1);
    expect(textOf(path)!.querySelector("textPath")!.textContent).toBe(isolateName("Other files"));
  });

  it("lifts with the highlight, which shows one label at a time", () => {
    const o = new HighlightOverlay(container, chartPaint, loop);
    const arcs = layoutOf(processed(arabic()), "/data", 200);
    const arc = arcOf(arcs, docsPath);
    o.show(arc);
    expect(o.text.style.display).toBe("none");
    expect(o.straightText.style.display).toBe("");
    expect(o.straightText.textContent).toBe(isolateName(docs));
    expect(o.straightText.getAttribute("fill")).toBe(chartPaint.colors(arc.data, 1).text);
    expect(o.straightText.getAttribute("pointer-events")).toBe("none");
    expect(o.straightText.getAttribute("transform")).toBe(straightLabelTransform(arc, docs));
    clock.run(160);
    expect(o.straightText.getAttribute("transform")).toBe(
      straightLabelTransform({ ...arc, outerRadius: arc.outerRadius + 7 }, docs),
    );
    o.show(arcOf(arcs, "/data/music"));
    expect(o.straightText.style.display).toBe("none");
    expect(o.text.style.display).toBe("");
  });
});
