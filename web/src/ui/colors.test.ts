import { describe, expect, it } from "vitest";
import { centreColors, nodeColors, nodeFill, paletteColor, type ColorNode } from "./colors";

// Palette slots as independently converted to HSL (Python's colorsys), with
// the label colour a WCAG contrast comparison picks for each.
const lightSlots = [
  ["hsl(232.2, 76.2%, 62.2%)", "#FFFFFF"],
  ["hsl(38.2, 73.9%, 53.3%)", "#13171E"],
  ["hsl(174.3, 64.9%, 38.0%)", "#13171E"],
  ["hsl(10.0, 71.3%, 60.4%)", "#13171E"],
  ["hsl(207.6, 72.2%, 56.3%)", "#13171E"],
  ["hsl(321.9, 46.0%, 55.7%)", "#13171E"],
  ["hsl(98.0, 40.5%, 47.5%)", "#13171E"],
] as const;

interface NodeShape {
  name: string;
  file?: boolean;
  unreadable?: boolean;
  group?: "files" | "items";
  children?: NodeShape[];
}

interface TestNode extends ColorNode {
  children: TestNode[];
  parent: TestNode | null;
}

function build(shape: NodeShape, parent: TestNode | null = null): TestNode {
  const node: TestNode = {
    fullPath: parent ? `${parent.fullPath === "/" ? "" : parent.fullPath}/${shape.name}` : shape.name,
    parent,
    children: [],
    is_file: shape.file ?? false,
    unreadable: shape.unreadable ?? false,
    group: shape.group,
  };
  node.children = (shape.children ?? []).map((c) => build(c, node));
  return node;
}

const folders = (n: number, prefix = "d"): NodeShape[] =>
  Array.from({ length: n }, (_, i) => ({ name: `${prefix}${String(i).padStart(2, "0")}` }));

function parseHsl(css: string): { h: number; s: number; l: number } {
  const m = /^hsl\(([\d.]+), ([\d.]+)%, ([\d.]+)%\)$/.exec(css);
  if (!m) throw new Error(`not an hsl colour: ${css}`);
  return { h: Number(m[1]), s: Number(m[2]), l: Number(m[3]) };
}

function child(n: TestNode, name: string): TestNode {
  const c = n.children.find((x) => x.fullPath.endsWith(`/${name}`));
  if (!c) throw new Error(`no child ${name}`);
  return c;
}

describe("first ring", () => {
  it.each([
    [7, [0, 1, 2, 3, 4, 5, 6]],
    [8, [0, 1, 2, 3, 4, 5, 6, 3]],
    [15, [0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 3]],
    [9, [0, 1, 2, 3, 4, 5, 6, 0, 1]],
  ])("%d siblings take palette slots %j", (count, slots) => {
    const root = build({ name: "/", children: folders(count) });
    const got = root.children.map((c) => nodeColors(c, "light"));
    expect(got).toEqual(slots.map((s) => ({ fill: lightSlots[s][0], text: lightSlots[s][1] })));
  });

  it("orders siblings by path, not by the order they arrive in", () => {
    const root = build({ name: "/", children: [{ name: "c" }, { name: "a" }, { name: "b" }] });
    expect(nodeFill(child(root, "a"), "light")).toBe(lightSlots[0][0]);
    expect(nodeFill(child(root, "b"), "light")).toBe(lightSlots[1][0]);
    expect(nodeFill(child(root, "c"), "light")).toBe(lightSlots[2][0]);
  });
});

describe("deeper rings", () => {
  it("an only child keeps its parent's hue and is 5 points lighter", () => {
    const root = build({ name: "/", children: [{ name: "a", children: [{ name: "only" }] }] });
    const parent = parseHsl(nodeFill(child(root, "a"), "light"));
    const only = parseHsl(nodeFill(child(child(root, "a"), "only"), "light"));
    expect(only.h).toBeCloseTo(parent.h, 1);
    expect(only.s).toBeCloseTo(parent.s, 1);
    expect(only.l).toBeCloseTo(parent.l + 5, 0);
  });

  it("clamps the only child's lightness to the theme's bounds", () => {
    // Dark slot 0 already sits at 77.5 % lightness; +5 would pass 82.
    const root = build({ name: "/", children: [{ name: "a", children: [{ name: "only" }] }] });
    expect(parseHsl(nodeFill(child(child(root, "a"), "only"), "dark")).l).toBe(82);
  });

  it("fans siblings symmetrically around the parent's hue, 17 degrees apart at level 1", () => {
    const root = build({ name: "/", children: [{ name: "a", children: folders(3, "k") }] });
    const a = child(root, "a");
    const base = parseHsl(nodeFill(a, "light"));
    const hues = a.children.map((c) => parseHsl(nodeFill(c, "light")));
    expect(hues.map((c) => c.h)).toEqual([base.h - 17, base.h, base.h + 17].map((h) => Number(h.toFixed(1))));
    // Level 1 keeps lightness.
    expect(hues.map((c) => c.l)).toEqual([base.l, base.l, base.l]);
  });

  it("wraps hues into [0, 360)", () => {
    // Light slot 3 has hue 10; its first of three children is at -7 → 353.
    const root = build({
      name: "/",
      children: [...folders(3), { name: "e", children: folders(3, "k") }],
    });
    const e = child(root, "e");
    expect(nodeFill(e, "light")).toBe(lightSlots[3][0]);
    expect(parseHsl(nodeFill(e.children[0], "light")).h).toBeCloseTo(353, 1);
  });

  it("steps 12 degrees and alternates lightness by 4 at level 2, 9 degrees deeper", () => {
    const root = build({
      name: "/",
      children: [
        {
          name: "a",
          children: [
            { name: "b", children: [...folders(2, "k").map((s) => ({ ...s, children: folders(2, "m") }))] },
            { name: "c" },
          ],
        },
      ],
    });
    const b = child(child(root, "a"), "b");
    const bHsl = parseHsl(nodeFill(b, "light"));
    const [k0, k1] = b.children.map((c) => parseHsl(nodeFill(c, "light")));
    expect(k0.h).toBeCloseTo(bHsl.h - 6, 1);
    expect(k1.h).toBeCloseTo(bHsl.h + 6, 1);
    expect(k0.l).toBeCloseTo(bHsl.l - 4, 1);
    expect(k1.l).toBeCloseTo(bHsl.l + 4, 1);
    const [m0, m1] = b.children[0].children.map((c) => parseHsl(nodeFill(c, "light")));
    expect(m0.h).toBeCloseTo(k0.h - 4.5, 1);
    expect(m1.h).toBeCloseTo(k0.h + 4.5, 1);
  });
});

describe("fixed colours", () => {
  const root = build({
    name: "/",
    children: [
      { name: "a", children: [{ name: "f", file: true }, { name: "g", group: "files" }] },
      { name: "locked", unreadable: true },
    ],
  });
  it.each([
    ["light", "#FFFFFF", "#13171E", "#C4CAD2", "#DDE1E6"],
    ["dark", "#161A20", "#E8EBEF", "#4A515C", "#353B44"],
  ] as const)("%s theme: root, unreadable, file and group", (theme, surface, ink, file, group) => {
    expect(nodeColors(root, theme)).toEqual({ fill: surface, text: ink });
    expect(centreColors(theme)).toEqual({ fill: surface, text: ink });
    expect(nodeColors(child(root, "locked"), theme)).toEqual({ fill: surface, text: ink });
    expect(nodeColors(child(child(root, "a"), "f"), theme)).toEqual({ fill: file, text: ink });
    expect(nodeColors(child(child(root, "a"), "g"), theme)).toEqual({ fill: group, text: ink });
  });
});

describe("stability across rescans", () => {
  const tree = (extra: NodeShape[] = []): NodeShape => ({
    name: "/",
    children: [
      { name: "m", children: [{ name: "x" }, { name: "y" }] },
      { name: "p", children: [{ name: "z" }] },
      ...extra,
    ],
  });
  const fills = (root: TestNode) => {
    const out: Record<string, string> = {};
    const walk = (n: TestNode) => {
      if (n.parent) out[n.fullPath] = nodeFill(n, "light");
      n.children.forEach(walk);
    };
    walk(root);
    return out;
  };

  it("a rebuilt tree with the same folders keeps every colour", () => {
    expect(fills(build(tree()))).toEqual(fills(build(tree())));
  });

  it("a new sibling that sorts earlier shifts the colours after it", () => {
    const before = fills(build(tree()));
    const after = fills(build(tree([{ name: "b" }])));
    expect(after["/b"]).toBe(before["/m"]);
    expect(after["/m"]).toBe(before["/p"]);
    expect(after["/p"]).not.toBe(before["/p"]);
  });
});

describe("paletteColor", () => {
  it.each([
    [0, "#5568E8"],
    [7, "#5568E8"],
    [9, "#22A094"],
    [-1, "#6CAA48"],
  ])("slot of index %d is %s", (i, colour) => {
    expect(paletteColor(i, "light")).toBe(colour);
  });
});
