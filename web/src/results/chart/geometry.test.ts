import { describe, expect, it } from "vitest";
import {
  CHAR_WIDTH,
  DIGIT_WIDTH,
  centreLinePath,
  drawnAngles,
  labelFits,
  labelWidth,
  lerpShape,
  lerpShapeInto,
  UPPER_WIDTH,
  WIDE_WIDTH,
  movement,
  putFixed2,
  type Shape,
  startText,
  takeText,
  strokeWidth,
} from "./geometry";
import { HALVES, ring } from "./testShapes";

const TAU = 2 * Math.PI;

interface Parsed {
  start: [number, number];
  segments: { r: number; large: number; sweep: number; to: [number, number] }[];
}

/** Reads "M x,y A r,r 0 l s x,y A r,r 0 l s x,y" back into numbers. */
function parsePath(d: string): Parsed {
  const m = /^M(-?[\d.]+),(-?[\d.]+)A([\d.]+),([\d.]+) 0 (\d) (\d) (-?[\d.]+),(-?[\d.]+)A([\d.]+),([\d.]+) 0 (\d) (\d) (-?[\d.]+),(-?[\d.]+)$/.exec(d);
  if (!m) throw new Error(`unexpected path ${d}`);
  const n = m.slice(1).map(Number);
  return {
    start: [n[0], n[1]],
    segments: [
      { r: n[2], large: n[4], sweep: n[5], to: [n[6], n[7]] },
      { r: n[8], large: n[10], sweep: n[11], to: [n[12], n[13]] },
    ],
  };
}

function at(m: number, theta: number): [number, number] {
  return [m * Math.sin(theta), -m * Math.cos(theta)];
}


describe("centre-line path", () => {
  it.each(HALVES)("$where: runs so its label reads left to right", ({ shape, lower }) => {
    const p = parsePath(centreLinePath(shape));
    const [a0, a1] = drawnAngles(shape);
    const m = 75;
    const [from, to] = lower ? [a1, a0] : [a0, a1];
    expect(p.start[0]).toBeCloseTo(at(m, from)[0], 2);
    expect(p.start[1]).toBeCloseTo(at(m, from)[1], 2);
    expect(p.segments[1].to[0]).toBeCloseTo(at(m, to)[0], 2);
    expect(p.segments[1].to[1]).toBeCloseTo(at(m, to)[1], 2);
    const mid = at(m, (a0 + a1) / 2);
    expect(p.segments[0].to[0]).toBeCloseTo(mid[0], 2);
    expect(p.segments[0].to[1]).toBeCloseTo(mid[1], 2);
    for (const s of p.segments) {
      expect(s.sweep).toBe(lower ? 0 : 1);
      expect(s.large).toBe(0);
      expect(s.r).toBe(75);
    }
    // In the lower half the path runs against the clock: its first point lies
    // further round (clockwise) than its last.
    const angleOf = ([x, y]: [number, number]) => (Math.atan2(x, -y) + TAU) % TAU;
    expect(angleOf(p.start) > angleOf(p.segments[1].to)).toBe(lower);
  });

  it("writes points and the radius with 2 decimals", () => {
    const d = centreLinePath(ring(0.123456, 0.654321, 10.12345, 20.98765));
    const pt = String.raw`-?\d+\.\d{2},-?\d+\.\d{2}`;
    const arcTo = String.raw`A15\.56,15\.56 0 0 1 ${pt}`;
    expect(d).toMatch(new RegExp(`^M${pt}${arcTo}${arcTo}$`));
  });

  it.each([
    { what: "the centre disc", shape: ring(0, TAU, 0, 40), inset: 0 },
    { what: "a single child filling its ring", shape: ring(0, TAU, 40, 80), inset: 1 / 60 / 2 },
  ])("draws $what as two half circles through the middle point", ({ shape, inset }) => {
    const p = parsePath(centreLinePath(shape));
    const m = (shape.innerRadius + shape.outerRadius) / 2;
    expect(drawnAngles(shape)).toEqual([inset, TAU - inset]);
    // The middle point sits at six o'clock, so the circle counts as lower
    // half: it runs from the end angle back round to the start, sweep 0.
    expect(p.start[0]).toBeCloseTo(at(m, TAU - inset)[0], 2);
    expect(p.start[1]).toBeCloseTo(at(m, TAU - inset)[1], 2);
    expect(p.segments[0].to[0]).toBeCloseTo(0, 2);
    expect(p.segments[0].to[1]).toBeCloseTo(m, 2);
    expect(p.segments[1].to[0]).toBeCloseTo(at(m, inset)[0], 2);
    expect(p.segments.every((s) => s.large === 0 && s.sweep === 0)).toBe(true);
  });
});

// The path text written the plain way, through drawnAngles and a string per
// point: the frame's inlined version must write exactly this.
function plainCentreLinePath(s: Shape): string {
  const point = (m: number, t: number) => `${(m * Math.sin(t)).toFixed(2)},${(-m * Math.cos(t)).toFixed(2)}`;
  const [a0, a1] = drawnAngles(s);
  const mid = (a0 + a1) / 2;
  const m = (s.innerRadius + s.outerRadius) / 2;
  const lower = mid > Math.PI / 2 && mid < (3 * Math.PI) / 2;
  const [from, to] = lower ? [a1, a0] : [a0, a1];
  const sweep = lower ? 0 : 1;
  const r = m.toFixed(2);
  return `M${point(m, from)}A${r},${r} 0 0 ${sweep} ${point(m, mid)}A${r},${r} 0 0 ${sweep} ${point(m, to)}`;
}

// A fixed sequence, so a failure names the same shape on every run.
function* seededShapes(count: number): Generator<Shape> {
  let x = 0x2545f491;
  const next = () => {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    return (x >>> 0) / 2 ** 32;
  };
  for (let i = 0; i < count; i++) {
    const start = next() * TAU;
    const inner = next() < 0.1 ? 0 : next() * 400;
    yield ring(start, start + next() ** 3 * (TAU - start), inner, inner + next() * 60);
  }
}

describe("centre-line path text", () => {
  it.each([
    ...HALVES.map(({ where, shape }) => ({ what: where, shape })),
    { what: "the centre disc", shape: ring(0, TAU, 0, 40) },
    { what: "a full ring", shape: ring(0, TAU, 40, 80) },
    { what: "a zero-width sliver", shape: ring(1, 1, 40, 80) },
    { what: "a point at the centre", shape: ring(0.5, 0.5, 0, 0) },
    // Points a hair left of or above the centre come out as "-0.00".
    { what: "a tiny arc round the top", shape: ring(TAU - 0.0001, TAU, 0, 0.002) },
    { what: "a thin ring far out", shape: ring(0.001, 0.0012, 399.995, 400.005) },
  ])("$what: the same text as the plain formula", ({ shape }) => {
    expect(centreLinePath(shape)).toBe(plainCentreLinePath(shape));
  });

  it("matches the plain formula over 2,000 seeded shapes and their in-between frames", () => {
    const shapes = [...seededShapes(2000)];
    const frame = ring(0, 0, 0, 0);
    for (let i = 0; i < shapes.length; i++) {
      const s = shapes[i];
      expect(centreLinePath(s)).toBe(plainCentreLinePath(s));
      const between = lerpShapeInto(frame, s, shapes[(i + 1) % shapes.length], (i % 7) / 7);
      expect(centreLinePath(between)).toBe(plainCentreLinePath(between));
    }
  });
});

describe("numbers in hundredths, written without toFixed", () => {
  const written = (x: number) => {
    startText();
    putFixed2(x);
    return takeText();
  };
  it.each([
    0, -0, 0.004, 0.005, 0.015, 0.045, 0.125, 1.005, 2.675, 8.345, -0.001, -0.005, -0.125, -1.235, 9.995, 99.995, 0.994999,
    123456.785, 999999.994, 999999.995, 1e6, 1e6 + 0.125, 12345678.9, 1e21, 1.5e300, Number.MIN_VALUE, -Number.MIN_VALUE,
    NaN, Infinity, -Infinity,
  ])("%s as toFixed(2) writes it", (x) => {
    expect(written(x)).toBe(x.toFixed(2));
  });

  it("agrees with toFixed(2) over 200,000 seeded numbers of every size a chart has", () => {
    let seed = 0x9e3779b9;
    const next = () => {
      seed ^= seed << 13;
      seed ^= seed >>> 17;
      seed ^= seed << 5;
      return (seed >>> 0) / 2 ** 32;
    };
    const wrong: number[] = [];
    for (let i = 0; i < 200_000; i++) {
      // Magnitudes from a thousandth to ten million, and exact hundredths and half-hundredths.
      const kind = i % 3;
      const size = 10 ** (next() * 10 - 3);
      const x = kind === 0 ? size : kind === 1 ? Math.round(size * 100) / 100 : (Math.round(size * 200) + 1) / 200;
      const signed = next() < 0.5 ? -x : x;
      if (written(signed) !== signed.toFixed(2)) wrong.push(signed);
    }
    expect(wrong).toEqual([]);
  });
});

describe("interpolation into a kept shape", () => {
  const a = ring(0.1, 0.7, 50, 80);
  const b = ring(1.3, 2.9, 60, 120);
  it.each([0, 0.3, 0.875, 1])("at %s gives lerpShape's numbers, whether out is new, from or to", (t) => {
    const expected = { ...a };
    const mix = (x: number, y: number) => x + (y - x) * t;
    for (const k of ["startAngle", "endAngle", "innerRadius", "outerRadius"] as const) expected[k] = mix(a[k], b[k]);
    expect(lerpShape(a, b, t)).toEqual(expected);
    expect(lerpShapeInto(ring(9, 9, 9, 9), a, b, t)).toEqual(expected);
    expect(lerpShapeInto({ ...a }, a, b, t)).toEqual(expected);
    const to = { ...b };
    expect(lerpShapeInto(to, a, to, t)).toEqual(expected);
  });
});

describe("drawn angles", () => {
  it.each([
    // 1 px gap along the middle radius: 1/m split over both ends.
    { what: "a wide arc gives up 1 px", shape: ring(1, 2, 50, 100), inset: 1 / 75 / 2 },
    // A sliver gives at most 30 % of its angle to the gap.
    { what: "a sliver gives at most 30 %", shape: ring(1, 1.001, 50, 100), inset: (0.001 * 0.3) / 2 },
    { what: "the centre disc keeps its angles", shape: ring(0, 2, 0, 30), inset: 0 },
  ])("$what", ({ shape, inset }) => {
    const [a0, a1] = drawnAngles(shape);
    expect(a0 - shape.startAngle).toBeCloseTo(inset, 12);
    expect(shape.endAngle - a1).toBeCloseTo(inset, 12);
  });
});

describe("stroke width", () => {
  it.each([
    { thickness: 10, width: "9.00" },
    { thickness: 1.5, width: "0.50" },
    { thickness: 1.2, width: "0.50" },
    { thickness: 1.51, width: "0.51" },
    { thickness: 0, width: "0.50" },
  ])("a ring $thickness px thick is stroked $width px wide", ({ thickness, width }) => {
    expect(strokeWidth(ring(0, 1, 100, 100 + thickness))).toBe(width);
  });
});

describe("label fit", () => {
  const name = "Documents"; // a capital and 8 lower-case letters
  // Summed one character after another, as the estimate adds them up.
  const needed = [UPPER_WIDTH, ...Array<number>(8).fill(CHAR_WIDTH)].reduce((sum, w) => sum + w, 0);
  // An arc whose length along the middle radius (64 px, so exact) is `length` px.
  const ofLength = (length: number) => ring(0, length / 64, 48, 80);
  it.each([
    { what: "exactly the estimate", length: needed, depth: 1, fits: false },
    { what: "just over the estimate", length: needed + 0.01, depth: 1, fits: true },
    { what: "just under the estimate", length: needed - 0.01, depth: 2, fits: false },
    { what: "the centre, however wide", length: 1000, depth: 0, fits: false },
  ])("$what: shown = $fits", ({ length, depth, fits }) => {
    expect(labelFits(ofLength(length), depth, name)).toBe(fits);
  });

  it("counts characters, not UTF-16 units", () => {
    const emoji = "📁📁"; // 2 characters, 4 code units
    expect(labelFits(ofLength(2 * CHAR_WIDTH + 0.01), 1, emoji)).toBe(true);
  });

  // Capitals and figures are wider than the lower-case average, and Han,
  // kana and Hangul take a whole em: each class is weighed on its own.
  it.each([
    { name: "documents", width: 9 * CHAR_WIDTH },
    { name: "IMG_0002.CR3", width: 5 * UPPER_WIDTH + 5 * DIGIT_WIDTH + 2 * CHAR_WIDTH },
    { name: "その他のファイル", width: 8 * WIDE_WIDTH },
    { name: "사진 2024", width: 2 * WIDE_WIDTH + CHAR_WIDTH + 4 * DIGIT_WIDTH },
    { name: "写真_ＡＢ", width: 2 * WIDE_WIDTH + CHAR_WIDTH + 2 * WIDE_WIDTH },
    { name: "Библиотека", width: UPPER_WIDTH + 9 * CHAR_WIDTH },
    { name: "٣ مستندات", width: DIGIT_WIDTH + 8 * CHAR_WIDTH },
  ])("$name is estimated by its characters' classes", ({ name, width }) => {
    expect(labelWidth(name)).toBeCloseTo(width, 9);
  });

  it.each([
    // 79 px of text on a 74 px arc, and 88 px on 84 px, were drawn before.
    { name: "IMG_0002.CR3", arc: 74 },
    { name: "その他のファイル", arc: 84 },
  ])("$name does not fit a $arc px arc", ({ name, arc }) => {
    expect(labelFits(ofLength(arc), 1, name)).toBe(false);
  });
});

describe("movement", () => {
  it.each([
    { what: "radius change", to: ring(1, 2, 50.04, 100), moved: 0.04 },
    // An angle change is weighed by the new outer radius.
    { what: "angle change", to: ring(1.001, 2, 50, 100), moved: 0.1 },
    { what: "angle change on a grown ring", to: ring(1, 2.001, 50.01, 200.01), moved: 100.01 },
  ])("$what", ({ to, moved }) => {
    expect(movement(ring(1, 2, 50, 100), to)).toBeCloseTo(moved, 6);
  });
});
