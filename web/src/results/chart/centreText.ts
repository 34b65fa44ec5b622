// The folder name in the centre disc. A deep scan root is a long path, and a
// disc is narrower above its middle than across it, so the name is cut to
// the room its own line has, keeping the end: the folder's own name.

export const ELLIPSIS = "…";
/** Font size of the centre name (px). */
export const CENTRE_NAME_SIZE = 12;
/** The name's middle sits this many em above the disc's middle. */
export const CENTRE_NAME_SHIFT = 0.7;
/** Half the height of the name's line box around its middle, in em: the font's ascent reaches this far. */
export const CENTRE_NAME_HALF_HEIGHT = 0.75;
/** Room kept free between the text and the disc's edge on each side (px). */
export const CENTRE_TEXT_PADDING = 6;

/** Width of a circle of radius r along a horizontal line `distance` from its middle. */
export function chordWidth(radius: number, distance: number): number {
  if (!(radius > Math.abs(distance))) return 0;
  return 2 * Math.sqrt(radius * radius - distance * distance);
}

/**
 * Width the centre name may take in a disc of that radius: the chord at the
 * name line's edge farthest from the middle (its top), less the padding.
 */
export function centreNameRoom(discRadius: number): number {
  const farEdge = CENTRE_NAME_SIZE * (CENTRE_NAME_SHIFT + CENTRE_NAME_HALF_HEIGHT);
  return Math.max(0, chordWidth(discRadius, farEdge) - 2 * CENTRE_TEXT_PADDING);
}

const segmenter = typeof Intl !== "undefined" && "Segmenter" in Intl ? new Intl.Segmenter(undefined, { granularity: "grapheme" }) : null;

/** User-perceived characters, so a cut never splits an accent or an emoji. */
function graphemes(text: string): string[] {
  return segmenter ? Array.from(segmenter.segment(text), (s) => s.segment) : Array.from(text);
}

/**
 * The longest end of `text` that fits `room` behind an ellipsis, or the whole
 * text when it fits; "" when not even the ellipsis fits. `measure` answers
 * the drawn width of a candidate (as `wrap` will draw it).
 */
export function fitFromStart(
  text: string,
  room: number,
  measure: (candidate: string) => number,
  wrap: (candidate: string) => string = (s) => s,
): string {
  if (measure(wrap(text)) <= room) return text;
  const chars = graphemes(text);
  const cut = (k: number) => ELLIPSIS + chars.slice(k).join("");
  // The fewest characters dropped that make it fit: dropping more never widens it.
  let lo = 1;
  let hi = chars.length;
  if (measure(wrap(cut(hi))) > room) return "";
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (measure(wrap(cut(mid))) <= room) hi = mid;
    else lo = mid + 1;
  }
  return cut(lo);
}
