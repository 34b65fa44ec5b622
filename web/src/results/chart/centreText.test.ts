import { describe, expect, it } from "vitest";
import {
  CENTRE_NAME_HALF_HEIGHT,
  CENTRE_NAME_SHIFT,
  CENTRE_NAME_SIZE,
  CENTRE_TEXT_PADDING,
  centreNameRoom,
  chordWidth,
  ELLIPSIS,
  fitFromStart,
} from "./centreText";

/** One unit per UTF-16 code unit. */
const units = (s: string) => s.length;
/** "W" is three units wide, everything else one. */
const wide = (s: string) => Array.from(s).reduce((w, c) => w + (c === "W" ? 3 : 1), 0);

describe("fitFromStart", () => {
  it.each([
    { what: "a text that fits stays whole", text: "/home/user", room: 10, measure: units, want: "/home/user" },
    { what: "a long path keeps its end", text: "/home/user/projects", room: 9, measure: units, want: `${ELLIPSIS}projects` },
    { what: "one unit short drops one more character", text: "/home/user/projects", room: 8, measure: units, want: `${ELLIPSIS}rojects` },
    { what: "only the ellipsis has room", text: "/home/user", room: 1, measure: units, want: ELLIPSIS },
    { what: "no room at all", text: "/home/user", room: 0.5, measure: units, want: "" },
    { what: "an empty name", text: "", room: 0, measure: units, want: "" },
    // Dropping one wide letter frees more than dropping one narrow one.
    { what: "wide letters are measured, not counted", text: "WWWabc", room: 7, measure: wide, want: `${ELLIPSIS}Wabc` },
    { what: "a cut never splits an accent from its letter", text: "cafe\u0301s", room: 3, measure: units, want: `${ELLIPSIS}s` },
    { what: "a cut never splits an emoji sequence", text: "x👩‍💻y", room: 6, measure: units, want: `${ELLIPSIS}y` },
  ])("$what", ({ text, room, measure, want }) => {
    const got = fitFromStart(text, room, measure);
    expect(got).toBe(want);
    if (got !== "") expect(measure(got)).toBeLessThanOrEqual(room);
  });

  it("measures what is drawn: the wrapped candidate", () => {
    const wrap = (s: string) => `[${s}]`;
    // Ten characters fit bare, but the brackets take two units of the room.
    expect(fitFromStart("0123456789", 10, units)).toBe("0123456789");
    expect(fitFromStart("0123456789", 10, units, wrap)).toBe(`${ELLIPSIS}3456789`);
  });

  it("cuts as little as possible of a long path", () => {
    const path = `/${"segment/".repeat(30)}target`;
    for (const room of [20, 57, 130]) {
      const got = fitFromStart(path, room, units);
      expect(got.startsWith(ELLIPSIS) && path.endsWith(got.slice(1))).toBe(true);
      expect(units(got)).toBe(room);
    }
  });
});

describe("room of the centre name", () => {
  it.each([
    { radius: 10, distance: 0, want: 20 },
    { radius: 10, distance: 6, want: 16 },
    { radius: 10, distance: -6, want: 16 },
    { radius: 10, distance: 10, want: 0 },
    { radius: 10, distance: 12, want: 0 },
    { radius: 0, distance: 0, want: 0 },
  ])("chord of radius $radius at $distance is $want", ({ radius, distance, want }) => {
    expect(chordWidth(radius, distance)).toBeCloseTo(want, 9);
  });

  // The name line spans these heights above the middle.
  const top = CENTRE_NAME_SIZE * (CENTRE_NAME_SHIFT + CENTRE_NAME_HALF_HEIGHT);
  const bottom = CENTRE_NAME_SIZE * (CENTRE_NAME_SHIFT - CENTRE_NAME_HALF_HEIGHT);

  it.each([20, 40, 75, 140, 400])("a line of that width stays inside a disc of radius %d", (radius) => {
    const room = centreNameRoom(radius);
    expect(room).toBeGreaterThan(0);
    // Every corner of the line's box, with the padding, is inside the disc.
    const half = room / 2 + CENTRE_TEXT_PADDING;
    for (const y of [top, bottom]) expect(Math.hypot(half, y)).toBeLessThanOrEqual(radius + 1e-9);
    // And the top corners touch it: no room is given away.
    expect(Math.hypot(half, top)).toBeCloseTo(radius, 6);
  });

  it("is narrower than the disc's width across its middle, and none when the disc is too small", () => {
    expect(centreNameRoom(100)).toBeLessThan(2 * 100 - 2 * CENTRE_TEXT_PADDING);
    expect(centreNameRoom(top)).toBe(0);
    expect(centreNameRoom(top + 1)).toBe(0);
    expect(centreNameRoom(0)).toBe(0);
  });
});
