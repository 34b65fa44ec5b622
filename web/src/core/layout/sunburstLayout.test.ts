import { hierarchy, partition } from "d3-hierarchy";
import { describe, expect, it } from "vitest";
import { buildProcessedTree } from "./buildProcessedTree";
import type { ProcessedNode, SunburstArc, TreeSnapshot } from "./ProcessedNode";
import { sunburstLayout, unreadablePlaceholderSize } from "./sunburstLayout";
import { seededRandom } from "../../../test/mock/random";
import { file, folder, randomSnapshot } from "./testTrees";

const labels = { files: "Other files", items: "Smaller items" };
const process = (snap: TreeSnapshot, ignored: string[] = []) =>
  buildProcessedTree(snap, { ignored, marked: [], labels, separator: "/" });
const TAU = 2 * Math.PI;
const span = (a: SunburstArc) => a.endAngle - a.startAngle;

describe("sunburst layout", () => {
  it("is empty before the first snapshot and before the chart is measured", () => {
    const { tree } = process(folder("/r", 10, [folder("a", 10)]));
    expect(sunburstLayout(null, 200)).toEqual([]);
    expect(sunburstLayout(tree, 0)).toEqual([]);
  });

  it("orders children by path: groups first, then real children by name, whatever their size", () => {
    const snap = folder("/r", 300, [folder("b", 100), folder("a", 1000), folder("C", 50)], {
      files_size: 200,
      file_count: 3,
      hidden_size: 100,
      hidden_count: 2,
    });
    const arcs = sunburstLayout(process(snap).tree, 300);
    const ring = arcs.filter((a) => a.depth === 1);
    expect(ring.map((a) => a.data.name)).toEqual(["Other files", "Smaller items", "C", "a", "b"]);
    for (let i = 1; i < ring.length; i += 1) expect(ring[i].startAngle).toBeCloseTo(ring[i - 1].endAngle, 12);
    expect(ring[0].startAngle).toBe(0);
    expect(ring[ring.length - 1].endAngle).toBeCloseTo(TAU, 12);
    // Angles in proportion to the drawn bytes (the folder's own 0 bytes take nothing).
    expect(span(ring[3]) / TAU).toBeCloseTo(1000 / 1450, 12);
  });

  it("cuts the radius into equal bands under a square-root scale", () => {
    const snap = folder("/r", 0, [folder("a", 0, [folder("b", 0, [file("f", 100)])])]);
    const arcs = sunburstLayout(process(snap).tree, 120);
    expect(arcs.map((a) => a.depth)).toEqual([0, 1, 2, 3]);
    arcs.forEach((a) => {
      expect(a.innerRadius).toBeCloseTo(120 * Math.sqrt(a.depth / 4), 12);
      expect(a.outerRadius).toBeCloseTo(120 * Math.sqrt((a.depth + 1) / 4), 12);
      expect(span(a)).toBeCloseTo(TAU, 12);
    });
  });

  it("does not draw an arc below a dropped one, even one wide enough on its own", () => {
    // "small" subtends 0.017 rad: 1.39 px at its outer radius (81.6 px, dropped)
    // but 1.7 px at its child's (100 px), which alone would pass.
    const snap = folder("/r", 0, [folder("big", 1_000_000 - 2706), folder("small", 0, [file("f", 2706)])]);
    const arcs = sunburstLayout(process(snap).tree, 100);
    const paths = arcs.map((a) => a.data.fullPath);
    expect(paths).toContain("/r/big");
    expect(paths).not.toContain("/r/small");
    expect(paths).not.toContain("/r/small/f");
    const angle = TAU * (2706 / 1_000_000);
    expect(angle * 100 * Math.sqrt(2 / 3)).toBeLessThan(1.5);
    expect(angle * 100).toBeGreaterThanOrEqual(1.5);
  });

  it("drops rings thinner than 1.5 px", () => {
    let chain: TreeSnapshot = file("f", 10);
    for (let i = 0; i < 40; i += 1) chain = folder(`d${i}`, 0, [chain]);
    const arcs = sunburstLayout(process(folder("/r", 0, [chain])).tree, 50);
    expect(arcs.length).toBeGreaterThan(1);
    expect(arcs.length).toBeLessThan(42);
    arcs.slice(1).forEach((a) => expect(a.outerRadius - a.innerRadius).toBeGreaterThanOrEqual(1.5));
  });

  it("gives a hidden child no angle", () => {
    const snap = folder("/r", 0, [folder("a", 500), folder("b", 500)]);
    const arcs = sunburstLayout(process(snap, ["/r/a"]).tree, 200);
    expect(arcs.map((a) => a.data.fullPath)).toEqual(["/r", "/r/b"]);
    expect(span(arcs[1])).toBeCloseTo(TAU, 12);
  });

  it("shows all-unreadable children of an empty folder as equal slices", () => {
    const unreadable = (n: string) => folder(n, 0, [], { unreadable: true, unreadable_count: 1 });
    const snap = folder("/r", 0, [unreadable("a"), unreadable("b"), unreadable("c")]);
    const { tree } = process(snap);
    expect(unreadablePlaceholderSize(tree)).toBe(1);
    const ring = sunburstLayout(tree, 200).filter((a) => a.depth === 1);
    expect(ring).toHaveLength(3);
    ring.forEach((a) => expect(span(a)).toBeCloseTo(TAU / 3, 12));
  });
});

describe("placeholder size of unreadable folders", () => {
  const unreadable = (n: string) => folder(n, 0, [], { unreadable: true, unreadable_count: 1 });
  it.each([
    { count: 0, hidden: 0, expected: 10 },
    { count: 1, hidden: 0, expected: 10 },
    { count: 3, hidden: 0, expected: 10 },
    { count: 4, hidden: 0, expected: 9 },
    { count: 10, hidden: 0, expected: 3.6 },
    // Unreadable folders inside a hidden folder are not counted.
    { count: 4, hidden: 6, expected: 9 },
  ])("$count unreadable, $hidden of them hidden → $expected", ({ count, hidden, expected }) => {
    const kids = Array.from({ length: count }, (_, i) => unreadable(`u${i}`));
    const hiddenKids = Array.from({ length: hidden }, (_, i) => unreadable(`h${i}`));
    const snap = folder("/r", 1200, [folder("hid", 0, hiddenKids), ...kids]);
    const { tree } = process(snap, ["/r/hid"]);
    expect(tree.displaySize).toBe(1200);
    expect(unreadablePlaceholderSize(tree)).toBeCloseTo(expected, 12);
  });
});

describe("on random snapshots", () => {
  it.each([11, 12, 13, 14, 15, 16])("seed %i: every arc sits inside its parent's", (seed) => {
    const random = seededRandom(seed);
    const { tree, nodesByKey } = process(randomSnapshot(random, 600, 10, 20));
    // The root, or a folder somewhere below it that still has a few children.
    const folders = [...nodesByKey.values()].filter((n) => n.group === undefined && n.children.length >= 4);
    const current = seed % 2 === 0 ? tree : folders[Math.floor(random() * folders.length)];
    const radius = 50 + random() * 400;
    const arcs = sunburstLayout(current, radius);

    expect(arcs.length).toBeGreaterThan(3);
    expect(arcs[0].data).toBe(current);
    expect(arcs[0]).toMatchObject({ depth: 0, innerRadius: 0, startAngle: 0 });
    expect(arcs[0].endAngle).toBeCloseTo(TAU, 12);
    const byNode = new Map<ProcessedNode, SunburstArc>(arcs.map((a) => [a.data, a]));
    const eps = 1e-9;
    const childEnds = new Map<SunburstArc, number>();
    let lastDepth = 0;
    for (const arc of arcs.slice(1)) {
      expect(arc.depth).toBeGreaterThanOrEqual(lastDepth); // breadth first
      lastDepth = arc.depth;
      const parent = byNode.get(arc.data.parent!);
      expect(parent, arc.data.fullPath).toBeDefined();
      expect(arc.depth).toBe(parent!.depth + 1);
      expect(arc.innerRadius).toBeCloseTo(parent!.outerRadius, 9);
      expect(arc.startAngle).toBeGreaterThanOrEqual(parent!.startAngle - eps);
      expect(arc.endAngle).toBeLessThanOrEqual(parent!.endAngle + eps);
      // Siblings follow each other without overlapping.
      expect(arc.startAngle).toBeGreaterThanOrEqual((childEnds.get(parent!) ?? parent!.startAngle) - eps);
      childEnds.set(parent!, arc.endAngle);
      expect(arc.outerRadius - arc.innerRadius).toBeGreaterThanOrEqual(1.5);
      expect(span(arc) * arc.outerRadius).toBeGreaterThanOrEqual(1.5);
    }
    expect(tree.displaySize).toBe(tree.total_size);
  });
});

/** The whole tree partitioned at once, then the keep rule: what the layout must equal. */
function referenceLayout(current: ProcessedNode, radius: number) {
  const u = unreadablePlaceholderSize(current);
  const root = hierarchy(current, (n) =>
    n.children.length ? [...n.children].sort((a, b) => (a.fullPath < b.fullPath ? -1 : 1)) : undefined,
  ).sum((n) => (n.ignored ? 0 : n.unreadable ? u : n.self_size));
  const kept = new Set<unknown>();
  const out: Array<[string, number, number, number, number]> = [];
  partition<ProcessedNode>()(root).each((n) => {
    const inner = radius * Math.sqrt(n.y0);
    const outer = radius * Math.sqrt(n.y1);
    const span = TAU * (n.x1 - n.x0);
    if (n.parent && (!kept.has(n.parent) || outer - inner < 1.5 || span * outer < 1.5)) return;
    kept.add(n);
    out.push([n.data.fullPath, inner, outer, TAU * n.x0, TAU * n.x1]);
  });
  return out;
}

describe("against a partition of the whole tree", () => {
  it.each([21, 22, 23, 24])("seed %i: the same arcs at the same places", (seed) => {
    const random = seededRandom(seed);
    const { tree, nodesByKey } = process(randomSnapshot(random, 3000), ["/home/user/n0-0"]);
    const folders = [...nodesByKey.values()].filter((n) => n.children.length >= 3);
    for (const current of [tree, folders[Math.floor(random() * folders.length)]]) {
      for (const radius of [60, 250, 900]) {
        const expected = referenceLayout(current, radius);
        const arcs = sunburstLayout(current, radius);
        expect(arcs.map((a) => a.data.fullPath)).toEqual(expected.map((e) => e[0]));
        arcs.forEach((a, i) => {
          const [, inner, outer, start, end] = expected[i];
          expect(a.innerRadius).toBeCloseTo(inner, 9);
          expect(a.outerRadius).toBeCloseTo(outer, 9);
          expect(a.startAngle).toBeCloseTo(start, 9);
          expect(a.endAngle).toBeCloseTo(end, 9);
        });
      }
    }
  });
});
