// Shapes for the chart's geometry tests.
import type { Shape } from "./geometry";

export function ring(startAngle: number, endAngle: number, innerRadius = 50, outerRadius = 100): Shape {
  return { startAngle, endAngle, innerRadius, outerRadius };
}

/** An arc in each quarter and at the edges between the halves; labels in the lower half are turned. */
export const HALVES = [
  { where: "upper right", shape: ring(0.2, 1.0), lower: false },
  { where: "lower right", shape: ring(Math.PI * 0.6, Math.PI * 0.9), lower: true },
  { where: "lower left", shape: ring(Math.PI * 1.1, Math.PI * 1.4), lower: true },
  { where: "upper left", shape: ring(Math.PI * 1.6, Math.PI * 1.9), lower: false },
  // The middle angle exactly at three or nine o'clock is not "strictly" lower.
  { where: "middle at 3 o'clock", shape: ring(Math.PI / 2 - 0.3, Math.PI / 2 + 0.3), lower: false },
  { where: "middle at 9 o'clock", shape: ring(1.5 * Math.PI - 0.3, 1.5 * Math.PI + 0.3), lower: false },
];
