import { describe, expect, it } from "vitest";
import { drawnAngles, LABEL_FONT_SIZE, labelWidth, middleRadius, strokeWidth } from "./geometry";
import { labelSagitta, needsStraightLabel, straightLabelFits, straightLabelTransform } from "./straightLabel";
import { HALVES, ring } from "./testShapes";


describe("names drawn straight", () => {
  it.each([
    { script: "Arabic (the other-files group)", name: "ملفات أخرى", straight: true },
    { script: "Arabic after Latin", name: "photos-صور", straight: true },
    { script: "Persian", name: "عکس‌ها", straight: true },
    { script: "Syriac", name: "ܫܠܡܐ", straight: true },
    { script: "N'Ko", name: "ߒߞߏ", straight: true },
    { script: "Mongolian", name: "ᠮᠣᠩᠭᠣᠯ", straight: true },
    { script: "Adlam", name: "𞤀𞤣𞤤𞤢𞤥", straight: true },
    { script: "Hanifi Rohingya", name: "𐴌𐴟𐴇𐴥𐴝𐴚", straight: true },
    { script: "Mandaic", name: "ࡌࡀࡍࡃࡀࡉࡀ", straight: true },
    { script: "Latin", name: "Documents", straight: false },
    { script: "Cyrillic", name: "Библиотека", straight: false },
    { script: "Japanese", name: "その他のファイル", straight: false },
    { script: "Hebrew (no joining)", name: "תמונות", straight: false },
    { script: "nothing", name: "", straight: false },
  ])("$script: $straight", ({ name, straight }) => {
    expect(needsStraightLabel(name)).toBe(straight);
  });
});

/** Reads "translate(x,y) rotate(deg)" back into numbers. */
function parse(t: string): { x: number; y: number; deg: number } {
  const m = /^translate\((-?[\d.]+),(-?[\d.]+)\) rotate\((-?[\d.]+)\)$/.exec(t);
  if (!m) throw new Error(`unexpected transform ${t}`);
  return { x: Number(m[1]), y: Number(m[2]), deg: Number(m[3]) };
}

describe("straight label placement", () => {
  const name = "مستندات";
  it.each([...HALVES, { where: "a full ring, at 6 o'clock", shape: ring(0, 2 * Math.PI, 40, 80), lower: true }])("$where: on the tangent at the middle, upright, the line centred on the ring", ({ shape, lower }) => {
    const { x, y, deg } = parse(straightLabelTransform(shape, name));
    const [a0, a1] = drawnAngles(shape);
    const mid = (a0 + a1) / 2;
    const m = middleRadius(shape);
    const s = labelSagitta(shape, name);
    // Its middle sits on the middle angle, half the sagitta inside the middle circle.
    expect(Math.hypot(x, y)).toBeCloseTo(m - s / 2, 1);
    expect(Math.atan2(x, -y)).toBeCloseTo(mid > Math.PI ? mid - 2 * Math.PI : mid, 2);
    // The reading direction is the tangent: clockwise in the upper half, as
    // the path labels run, and against the clock in the lower half.
    const rad = (deg * Math.PI) / 180;
    const along = [Math.cos(rad), Math.sin(rad)];
    expect(along[0] * x + along[1] * y).toBeCloseTo(0, 1);
    const clockwise = [Math.cos(mid), Math.sin(mid)];
    expect(along[0] * clockwise[0] + along[1] * clockwise[1]).toBeCloseTo(lower ? -1 : 1, 3);
    // Upright: the text's own "down" never points up the screen.
    expect(Math.cos(rad)).toBeGreaterThanOrEqual(-1e-9);
  });

  it("keeps every corner of a fitting label inside the drawn ring", () => {
    for (const shape of [ring(0.3, 1.3, 60, 90), ring(2.0, 3.5, 100, 125), ring(0, 2 * Math.PI, 30, 60)]) {
      expect(straightLabelFits(shape, 1, name)).toBe(true);
      const { x, y, deg } = parse(straightLabelTransform(shape, name));
      const rad = (deg * Math.PI) / 180;
      const half = labelWidth(name) / 2;
      const m = middleRadius(shape);
      const band = Number(strokeWidth(shape)) / 2;
      for (const [u, v] of [[-half, -LABEL_FONT_SIZE / 2], [half, -LABEL_FONT_SIZE / 2], [-half, LABEL_FONT_SIZE / 2], [half, LABEL_FONT_SIZE / 2]]) {
        const cx = x + u * Math.cos(rad) - v * Math.sin(rad);
        const cy = y + u * Math.sin(rad) + v * Math.cos(rad);
        const r = Math.hypot(cx, cy);
        expect(r).toBeGreaterThanOrEqual(m - band - 0.05);
        expect(r).toBeLessThanOrEqual(m + band + 0.05);
      }
    }
  });
});

describe("straight label fit", () => {
  const name = "مستندات"; // 7 letters, 42.35 px by the estimate
  it.each([
    { what: "a long arc on a thick ring", shape: ring(0, 1, 60, 90), depth: 1, fits: true },
    // Long enough along the arc, but the ring is thinner than the font.
    { what: "a ring thinner than the font", shape: ring(0, 1, 80, 90), depth: 1, fits: false },
    // 47 px of arc at radius 15: the straight line's ends rise 15 px.
    { what: "a tight curve whose chord leaves the ring", shape: ring(0, Math.PI, 5, 25), depth: 2, fits: false },
    { what: "an arc too short", shape: ring(0, 0.5, 60, 90), depth: 1, fits: false },
    { what: "the centre", shape: ring(0, 2 * Math.PI, 0, 60), depth: 0, fits: false },
  ])("$what: shown = $fits", ({ shape, depth, fits }) => {
    expect(straightLabelFits(shape, depth, name)).toBe(fits);
  });
});
