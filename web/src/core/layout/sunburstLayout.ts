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
  const ownValue = (node: ProcessedNode) => (node.ignored ? 0 : node.unreadable ? placeholder : node.self_size);

  // Subtree totals and the number of levels below the current folder.
  const totals = new Map<ProcessedNode, number>();
  let height = 0;
  const sumUp = (node: ProcessedNode, depth: number): number => {
    if (depth > height) height = depth;
    let total = ownValue(node);
    for (const child of node.children) total += sumUp(child, depth + 1);
    totals.set(node, total);
    return total;
  };
  sumUp(current, 0);

  // Only folders whose arc can be kept are opened up for the partition; the
  // others stay leaves carrying their whole subtree's value, so every
  // sibling keeps its angle and the bands their thickness, but the work
  // follows the drawn arcs rather than the tree. The exact keep rule is
  // applied below; this one is a little looser so it never drops more.
  const bands = height + 1;
  const radial = scaleSqrt().domain([0, 1]).range([0, radius]);
  const slack = 1e-6;
  const mayKeep = (depth: number, fraction: number) => {
    if (depth === 0) return true;
    const outer = radial((depth + 1) / bands);
    return outer - radial(depth / bands) >= MIN_ARC_PX - slack && 2 * Math.PI * fraction * outer >= MIN_ARC_PX - slack;
  };
  const place = new Map<ProcessedNode, { depth: number; fraction: number }>([[current, { depth: 0, fraction: 1 }]]);
  const opened = new Set<ProcessedNode>();
  const root = hierarchy(current, (node) => {
    const at = place.get(node)!;
    if (node.children.length === 0 || !mayKeep(at.depth, at.fraction)) return undefined;
    opened.add(node);
    const total = totals.get(node)!;
    for (const child of node.children) {
      const fraction = total > 0 ? (at.fraction * totals.get(child)!) / total : 0;
      place.set(child, { depth: at.depth + 1, fraction });
    }
    return node.children.length > 1 ? [...node.children].sort(byFullPath) : node.children;
  }).sum((node) => (opened.has(node) ? ownValue(node) : totals.get(node)!));
  // The opened part is shallower than the tree: scale it so each level
  // still spans 1 / (height + 1) of the radius.
  const laidOut: HierarchyRectangularNode<ProcessedNode> = partition<ProcessedNode>().size([
    1,
    (root.height + 1) / bands,
  ])(root);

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
