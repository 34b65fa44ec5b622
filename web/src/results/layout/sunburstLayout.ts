import { hierarchy, partition } from "d3-hierarchy";
import type { HierarchyRectangularNode } from "d3-hierarchy";
import { scaleSqrt } from "d3-scale";
import { angleScale } from "../../ui/chart";
import type { ProcessedNode, SunburstArc } from "./ProcessedNode";

// Arcs thinner or shorter than this are not drawn, nor anything below them:
// it bounds the number of SVG elements by the chart's size, not the tree's.
const MIN_ARC_PX = 1.5;

/**
 * Bytes an unreadable folder is drawn with under the current folder: a
 * sliver of at most 1/120 of it, and all of them together at most 3 %.
 */
export function unreadablePlaceholderSize(current: ProcessedNode): number {
  if (current.displaySize === 0) return 1;
  let count = 0;
  const stack: ProcessedNode[] = [current];
  while (stack.length > 0) {
    const node = stack.pop()!;
    if (node.ignored) continue;
    if (node.unreadable) count += 1;
    for (const child of node.children) stack.push(child);
  }
  const sliver = current.displaySize / 120;
  return count === 0 ? sliver : Math.min(sliver, (current.displaySize * 0.03) / count);
}

function byFullPath(a: ProcessedNode, b: ProcessedNode): number {
  // Code-unit order: U+0000 puts the groups before every real child.
  return a.fullPath < b.fullPath ? -1 : a.fullPath > b.fullPath ? 1 : 0;
}

/**
 * The sunburst of `current` within `radius` px: kept arcs in breadth-first
 * order, the current folder first. Empty until the chart area is measured.
 */
export function sunburstLayout(current: ProcessedNode | null, radius: number): SunburstArc[] {
  if (current === null || !(radius > 0)) return [];
  const placeholder = unreadablePlaceholderSize(current);

  const root = hierarchy(current, (node) =>
    node.children.length > 0 ? [...node.children].sort(byFullPath) : undefined,
  ).sum((node) => (node.ignored ? 0 : node.unreadable ? placeholder : node.self_size));
  const laidOut: HierarchyRectangularNode<ProcessedNode> = partition<ProcessedNode>()(root);

  const radial = scaleSqrt().domain([0, 1]).range([0, radius]);
  const kept = new Set<HierarchyRectangularNode<ProcessedNode>>();
  const arcs: SunburstArc[] = [];
  // each() walks breadth first, so a parent is decided before its children.
  laidOut.each((node) => {
    const innerRadius = radial(node.y0);
    const outerRadius = radial(node.y1);
    const startAngle = angleScale(node.x0);
    const endAngle = angleScale(node.x1);
    if (node.parent !== null) {
      if (!kept.has(node.parent)) return;
      if (outerRadius - innerRadius < MIN_ARC_PX) return;
      if ((endAngle - startAngle) * outerRadius < MIN_ARC_PX) return;
    }
    kept.add(node);
    arcs.push({ data: node.data, innerRadius, outerRadius, startAngle, endAngle, depth: node.depth });
  });
  return arcs;
}
