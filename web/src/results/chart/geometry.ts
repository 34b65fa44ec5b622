// Pure geometry of the sunburst's arcs. Every arc is drawn as a thick stroke
// along its middle circle, so neighbouring arcs are separated by leaving a
// little of each arc's angle and thickness undrawn.

export interface Shape {
  startAngle: number;
  endAngle: number;
  innerRadius: number;
  outerRadius: number;
}

/** Gap between neighbouring arcs, along the middle radius (px). */
export const ARC_GAP = 1;
/** Largest share of an arc's angle given to its gaps. */
export const MAX_GAP_SHARE = 0.3;
/** Gap between rings (px): the stroke is the ring's thickness minus this. */
export const RING_GAP = 1;
export const MIN_STROKE = 0.5;
export const LABEL_FONT_SIZE = 11;
export const LABEL_TRACKING = 0;
/** Estimated width of one label character: 0.55 em plus the tracking. */
export const CHAR_WIDTH = LABEL_FONT_SIZE * 0.55 + LABEL_TRACKING;
// Average advances in the chart font (Geist, weight 400), measured once in
// Chromium: capitals 0.657 em and figures 0.583 em, well above the 0.55 em
// that serves lower case and punctuation.
export const UPPER_WIDTH = LABEL_FONT_SIZE * 0.66 + LABEL_TRACKING;
export const DIGIT_WIDTH = LABEL_FONT_SIZE * 0.59 + LABEL_TRACKING;
/** Han, kana, Hangul and full-width forms take a whole em: counted as two characters. */
export const WIDE_WIDTH = 2 * CHAR_WIDTH;
const WIDE = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}\u3000-\u303f\uff01-\uff60\uffe0-\uffe6]/u;
const UPPER = /\p{Lu}/u;
const DIGIT = /\p{Nd}/u;

function charWidth(ch: string): number {
  const code = ch.codePointAt(0)!;
  if (code < 0x80) {
    if (code >= 0x41 && code <= 0x5a) return UPPER_WIDTH;
    if (code >= 0x30 && code <= 0x39) return DIGIT_WIDTH;
    return CHAR_WIDTH;
  }
  if (WIDE.test(ch)) return WIDE_WIDTH;
  if (UPPER.test(ch)) return UPPER_WIDTH;
  if (DIGIT.test(ch)) return DIGIT_WIDTH;
  return CHAR_WIDTH;
}

/** Estimated width of a label (px), weighing each character by its class; nothing is measured. */
export function labelWidth(name: string): number {
  let width = 0;
  for (const ch of name) width += charWidth(ch);
  return width;
}
export const MARKED_OPACITY = 0.45;
export const HATCH_ID = "marked-hatch";
export const DATA_DURATION = 490;
export const MAX_MOVERS = 1500;
/** Movement (px) at or below which an arc is redrawn without animation. */
export const MOVE_EPSILON = 0.05;
export const FADE_DURATION = 300;
export const HIGHLIGHT_LIFT = 7;
export const HIGHLIGHT_DURATION = 160;

export function shapeOf(a: Shape): Shape {
  return {
    startAngle: a.startAngle,
    endAngle: a.endAngle,
    innerRadius: a.innerRadius,
    outerRadius: a.outerRadius,
  };
}

export function middleRadius(s: Shape): number {
  return (s.innerRadius + s.outerRadius) / 2;
}

// What each end of a ring arc gives up: a 1 px gap (capped at 30 %).
function gapInset(s: Shape, m: number): number {
  return s.innerRadius > 0 && m > 0 ? Math.min(ARC_GAP / m, (s.endAngle - s.startAngle) * MAX_GAP_SHARE) / 2 : 0;
}

/** The angles actually drawn: ring arcs give up a 1 px gap (capped at 30 %). */
export function drawnAngles(s: Shape): [number, number] {
  const inset = gapInset(s, middleRadius(s));
  return [s.startAngle + inset, s.endAngle - inset];
}

/** True when the angle lies in the lower half, where labels would read upside down. */
export function isLowerHalf(theta: number): boolean {
  return theta > Math.PI / 2 && theta < (3 * Math.PI) / 2;
}

// The path text is written as character codes into reused lists and made
// a string once: the numbers' own strings and the pieces joined from them
// were eight strings and a dozen joins per moving arc per frame, all
// garbage by the next one. The codes go into one long list; the string is
// made from a list of exactly the text's length, kept for each length, as
// emptying a list gives its storage back in some engines.
const codes: number[] = new Array<number>(256).fill(0);
let length = 0;
const exact: number[][] = [];

// Past the list's end (a number toFixed wrote long) the list grows.
function put(code: number): void {
  codes[length++] = code;
}

function putText(text: string): void {
  for (let i = 0; i < text.length; i++) put(text.charCodeAt(i));
}

function putWhole(n: number): void {
  let unit = 1;
  while (unit * 10 <= n) unit *= 10;
  for (; unit >= 1; unit /= 10) {
    const digit = Math.floor(n / unit);
    put(48 + digit);
    n -= digit * unit;
  }
}

/**
 * Writes x.toFixed(2): hundredths rounded to nearest, a tie away from zero,
 * "-" for any x below zero (so "-0.00" for a hair below it). Far from a
 * tie, the rounding of |x| * 100 cannot change the answer below a million;
 * elsewhere (near a tie, large, not finite) toFixed writes it.
 */
export function putFixed2(x: number): void {
  const ax = Math.abs(x);
  const y = ax * 100;
  const whole = Math.floor(y);
  const fraction = y - whole;
  if (!(ax < 1e6) || Math.abs(fraction - 0.5) < 1e-6) {
    putText(x.toFixed(2));
    return;
  }
  const n = fraction > 0.5 ? whole + 1 : whole;
  if (x < 0) put(45);
  const units = Math.floor(n / 100);
  const cents = n - units * 100;
  putWhole(units);
  put(46);
  put(48 + Math.floor(cents / 10));
  put(48 + (cents % 10));
}

/** Starts a text of character codes; takeText makes the string. */
export function startText(): void {
  length = 0;
}

export function takeText(): string {
  let out = exact[length];
  if (!out) {
    out = new Array<number>(length).fill(0);
    exact[length] = out;
  }
  for (let i = 0; i < length; i++) out[i] = codes[i];
  return String.fromCharCode.apply(null, out);
}

/**
 * Path along the middle circle of the shape. In the lower half it runs from
 * the end angle back to the start so that text along it stays upright. Two
 * arc segments through the middle point let a full circle keep the
 * large-arc flag at 0. Points and radius are in hundredths of a pixel: far
 * below what anti-aliasing shows, and every moving arc's path is parsed
 * again each frame, so shorter text is cheaper.
 */
export function centreLinePath(s: Shape): string {
  // drawnAngles without its array: this runs per moving arc per frame.
  const m = middleRadius(s);
  const inset = gapInset(s, m);
  const a0 = s.startAngle + inset;
  const a1 = s.endAngle - inset;
  const mid = (a0 + a1) / 2;
  const lower = isLowerHalf(mid);
  const from = lower ? a1 : a0;
  const to = lower ? a0 : a1;
  // " 0 0 0 " or " 0 0 1 ": no rotation, small arc, the sweep.
  const sweep = lower ? 48 : 49;
  startText();
  put(77); // M
  putPoint(m, from);
  putArcTo(m, sweep, mid);
  putArcTo(m, sweep, to);
  return takeText();
}

function putPoint(m: number, theta: number): void {
  putFixed2(m * Math.sin(theta));
  put(44); // ,
  putFixed2(-m * Math.cos(theta));
}

/** "Ar,r 0 0 s x,y": an arc of radius m, no rotation, the small arc, the given sweep flag. */
function putArcTo(m: number, sweep: number, theta: number): void {
  put(65); // A
  putFixed2(m);
  put(44);
  putFixed2(m);
  // " 0 0 s "
  put(32);
  put(48);
  put(32);
  put(48);
  put(32);
  put(sweep);
  put(32);
  putPoint(m, theta);
}

/** The stroke width as a number, before it is written as text. */
export function strokeWidthValue(s: Shape): number {
  return Math.max(MIN_STROKE, s.outerRadius - s.innerRadius - RING_GAP);
}

export function strokeWidth(s: Shape): string {
  return strokeWidthValue(s).toFixed(2);
}

/** Whether the label is estimated to fit along the arc. */
export function labelFits(s: Shape, depth: number, name: string): boolean {
  if (depth <= 0) return false;
  const length = (s.endAngle - s.startAngle) * middleRadius(s);
  return length > labelWidth(name);
}

/** How far the shape moves (px); angle changes are weighed by the new outer radius. */
export function movement(from: Shape, to: Shape): number {
  return Math.max(
    Math.abs(to.innerRadius - from.innerRadius),
    Math.abs(to.outerRadius - from.outerRadius),
    Math.abs(to.startAngle - from.startAngle) * to.outerRadius,
    Math.abs(to.endAngle - from.endAngle) * to.outerRadius,
  );
}

export function lerpShape(from: Shape, to: Shape, t: number): Shape {
  return lerpShapeInto({ startAngle: 0, endAngle: 0, innerRadius: 0, outerRadius: 0 }, from, to, t);
}

/** lerpShape into a shape the caller keeps, so a frame makes no new objects; out may be from or to. */
export function lerpShapeInto(out: Shape, from: Shape, to: Shape, t: number): Shape {
  const s0 = from.startAngle;
  const e0 = from.endAngle;
  const i0 = from.innerRadius;
  const o0 = from.outerRadius;
  out.startAngle = s0 + (to.startAngle - s0) * t;
  out.endAngle = e0 + (to.endAngle - e0) * t;
  out.innerRadius = i0 + (to.innerRadius - i0) * t;
  out.outerRadius = o0 + (to.outerRadius - o0) * t;
  return out;
}

/** Copies a shape's numbers into one the caller keeps. */
export function copyShape(out: Shape, s: Shape): Shape {
  out.startAngle = s.startAngle;
  out.endAngle = s.endAngle;
  out.innerRadius = s.innerRadius;
  out.outerRadius = s.outerRadius;
  return out;
}
