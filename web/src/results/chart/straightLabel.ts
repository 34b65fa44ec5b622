// Straight labels for names whose letters join. WebKitGTK lays text along a
// path one glyph at a time, so a cursive script (Arabic and its kin) comes
// out in isolated letter forms there. Such a name is drawn as straight text
// turned to the arc's tangent at its middle instead, upright in both halves
// like the path labels, and shown only when the straight line stays inside
// the ring.
import {
  drawnAngles,
  isLowerHalf,
  LABEL_FONT_SIZE,
  labelFits,
  labelWidth,
  middleRadius,
  type Shape,
  strokeWidth,
} from "./geometry";

// Scripts whose letters connect to their neighbours.
const JOINING =
  /[\p{Script=Arabic}\p{Script=Syriac}\p{Script=Nko}\p{Script=Mongolian}\p{Script=Adlam}\p{Script=Hanifi_Rohingya}\p{Script=Mandaic}\p{Script=Manichaean}\p{Script=Psalter_Pahlavi}\p{Script=Sogdian}\p{Script=Old_Uyghur}\p{Script=Phags_Pa}\p{Script=Chorasmian}]/u;

/** Whether a name must be shaped across its glyphs, which text along a path breaks. */
export function needsStraightLabel(name: string): boolean {
  return JOINING.test(name);
}

/**
 * How far the ends of a straight label of the estimated width stand out
 * from the circle it touches at its middle: the sagitta L²/8m.
 */
export function labelSagitta(s: Shape, name: string): number {
  const m = middleRadius(s);
  if (m <= 0) return Infinity;
  const l = labelWidth(name);
  return (l * l) / (8 * m);
}

/**
 * The path labels' fit, and the straight line with its font height within
 * the drawn ring, so the label's ends don't spill onto the next ring.
 */
export function straightLabelFits(s: Shape, depth: number, name: string): boolean {
  return labelFits(s, depth, name) && labelSagitta(s, name) + LABEL_FONT_SIZE <= Number(strokeWidth(s));
}

/**
 * Places a straight label (anchored at its middle on both axes) at the
 * middle of the drawn arc, along its tangent and upright. Its middle sits
 * half the sagitta inside the middle circle, so that the line from its
 * middle to its ends is centred on the ring.
 */
export function straightLabelTransform(s: Shape, name: string): string {
  const [a0, a1] = drawnAngles(s);
  const mid = (a0 + a1) / 2;
  const r = middleRadius(s) - Math.min(labelSagitta(s, name), middleRadius(s)) / 2;
  const x = r * Math.sin(mid);
  const y = -r * Math.cos(mid);
  // The tangent of a clockwise arc at angle θ points θ from the x axis;
  // turned half a turn more in the lower half, where it would read upside down.
  let deg = (mid * 180) / Math.PI;
  if (isLowerHalf(mid)) deg -= 180;
  return `translate(${x.toFixed(2)},${y.toFixed(2)}) rotate(${deg.toFixed(2)})`;
}

/** Whether a label fits as it is drawn: straight for a joining script, else along the arc. */
export function labelShown(s: Shape, depth: number, name: string): boolean {
  return needsStraightLabel(name) ? straightLabelFits(s, depth, name) : labelFits(s, depth, name);
}
